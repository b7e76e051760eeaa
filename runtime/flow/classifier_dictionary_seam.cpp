/*
 * Record lookups in the classifier dictionary. This runtime publishes no dictionary
 * generation, so anything set resolves nothing, and a record with nothing set counts as
 * resolved.
 */
#include <cstring>

#include "nv/nv_classifier_dictionary.h"

int nv_classifier_dictionary_lookup_record(uint32_t, const uint16_t classifier_values[8],
                                           const nv_flow_score score_pairs[4], nv_dictionary_record_names *out) {
    if (out == nullptr) return 0;
    std::memset(out, 0, sizeof *out);
    bool classifiers_set = false, scores_set = false;
    for (int i = 0; classifier_values != nullptr && i < 8; ++i) classifiers_set |= classifier_values[i] != 0;
    for (int i = 0; score_pairs != nullptr && i < 4; ++i)
        scores_set |= score_pairs[i].score != 0 || score_pairs[i].level != 0;
    out->classifiers_resolved = classifiers_set ? 0 : 1;
    out->scores_resolved = scores_set ? 0 : 1;
    return classifiers_set || scores_set ? 0 : 1;
}
