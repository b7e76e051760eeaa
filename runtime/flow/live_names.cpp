/* Classifier and score names of a live record, in the dictionary generation it was tagged with. */
#include <cstring>

#include "flow/live_table_internal.h"
#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_errno.h"

int nv_live_classifier_names(const nv_live_record *record, nv_classifier_names *out) {
    if (record == nullptr || out == nullptr) return -NV_EINVAL;
    std::memset(out, 0, sizeof *out);
    nv_dictionary_record_names names;
    const int resolved =
        nv_classifier_dictionary_lookup_record(record->classifier_generation, record->classifiers, nullptr, &names);
    std::memcpy(out->revision, names.revision, sizeof out->revision);
    out->revision[sizeof out->revision - 1] = '\0';
    if (resolved == 0 || names.classifiers_resolved == 0) return -NV_ENOENT;
    for (uint32_t i = 0; i < NV_FLOW_CLASSIFIERS; ++i) {
        std::memcpy(out->classifiers[i].name, names.classifiers[i].name, NV_LIVE_NAME_BYTES);
        std::memcpy(out->classifiers[i].value, names.classifiers[i].value, NV_LIVE_NAME_BYTES);
    }
    return 0;
}

int nv_live_score_names(const nv_live_record *record, nv_score_names *out) {
    if (record == nullptr || out == nullptr) return -NV_EINVAL;
    std::memset(out, 0, sizeof *out);
    nv_dictionary_record_names names;
    const int resolved =
        nv_classifier_dictionary_lookup_record(record->classifier_generation, nullptr, record->scores, &names);
    if (resolved == 0 || names.scores_resolved == 0) return -NV_ENOENT;
    std::memcpy(out->scores, names.score_names, sizeof out->scores);
    std::memcpy(out->levels, names.level_names, sizeof out->levels);
    return 0;
}
