/* Names resolved for a record on the logger thread: application names from the application
 * registry, classifier and score names from the classifier dictionary. */
#include <cstring>

#include "flowlog/flowlog_internal.h"
#include "flowlog/flowlog_names.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_errno.h"

namespace {

struct app_walk {
    uint16_t base_app_id;
    uint16_t app_id;
    bool base_found;
    bool app_found;
    nv_flowlog_names *names;
};

void copy_name(char *out, size_t out_bytes, const char *in, size_t in_bytes) {
    size_t n = strnlen(in, in_bytes < out_bytes ? in_bytes : out_bytes - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

int flowlog_copy_app_name(uint16_t id, const char *name, void *context) {
    auto *walk = static_cast<app_walk *>(context);
    if (!walk->base_found && id == walk->base_app_id) {
        copy_name(walk->names->base_app, sizeof walk->names->base_app, name, NV_APP_NAME_BYTES);
        walk->base_found = true;
    }
    if (!walk->app_found && id == walk->app_id) {
        copy_name(walk->names->app, sizeof walk->names->app, name, NV_APP_NAME_BYTES);
        nv_app_registry_iter_category_copy(id, walk->names->app_category);
        nv_app_registry_iter_vendor_copy(id, walk->names->app_vendor);
        walk->app_found = true;
    }
    return walk->base_found && walk->app_found ? 0 : 1;
}

} /* namespace */

void flowlog_init_names(nv_flowlog_names *names) {
    std::memset(names, 0, sizeof *names);
    std::strcpy(names->base_app, "unknown");
    std::strcpy(names->app, "unknown");
}

int nv_flowlog_copy_app_names(uint16_t base_app_id, uint16_t app_id, nv_flowlog_names *names) {
    if (names == nullptr) return -NV_EINVAL;
    std::strcpy(names->base_app, "unknown");
    std::strcpy(names->app, "unknown");
    names->app_category[0] = '\0';
    names->app_vendor[0] = '\0';
    app_walk walk{base_app_id, app_id, false, false, names};
    return nv_app_registry_iter_copy(flowlog_copy_app_name, &walk);
}

void flowlog_apply_policy_names(nv_flowlog_names *names, const nv_dictionary_record_names *dict,
                                const uint16_t *classifier_values, const nv_flowlog_score_pair *score_pairs) {
    names->classifier_count = 0;
    names->classifier_unresolved = 0;
    names->score_count = 0;
    if (classifier_values != nullptr && dict->classifiers_resolved) {
        for (uint8_t slot = 0; slot < NV_FLOWLOG_CLASSIFIERS; ++slot) {
            if (classifier_values[slot] == 0) continue;
            nv_flowlog_classifier_name &c = names->classifiers[names->classifier_count++];
            c.slot = slot;
            c.value_index = static_cast<uint16_t>(classifier_values[slot] - 1);
            copy_name(c.name, sizeof c.name, dict->classifiers[slot].name, sizeof dict->classifiers[slot].name);
            copy_name(c.value, sizeof c.value, dict->classifiers[slot].value, sizeof dict->classifiers[slot].value);
        }
    }
    if (score_pairs != nullptr && dict->scores_resolved) {
        for (uint8_t slot = 0; slot < NV_FLOWLOG_SCORES; ++slot) {
            if (score_pairs[slot].rating == 0) continue;
            nv_flowlog_score_name &s = names->scores[names->score_count++];
            s.slot = slot;
            s.rating = score_pairs[slot].rating;
            s.term_index = score_pairs[slot].term;
            copy_name(s.name, sizeof s.name, dict->score_names[slot], sizeof dict->score_names[slot]);
            copy_name(s.term, sizeof s.term, dict->level_names[slot], sizeof dict->level_names[slot]);
        }
    }
    copy_name(names->classifier_revision, sizeof names->classifier_revision, dict->revision, sizeof dict->revision);
}

int flowlog_lookup_policy_names(uint32_t generation, const uint16_t *classifier_values,
                                const nv_flowlog_score_pair *score_pairs, nv_flowlog_names *names,
                                bool mark_unresolved) {
    uint16_t values[NV_FLOWLOG_CLASSIFIERS] = {};
    nv_flow_score pairs[NV_FLOWLOG_SCORES] = {};
    if (classifier_values != nullptr) std::memcpy(values, classifier_values, sizeof values);
    for (int i = 0; score_pairs != nullptr && i < NV_FLOWLOG_SCORES; ++i)
        pairs[i] = nv_flow_score{score_pairs[i].rating, score_pairs[i].term};
    nv_dictionary_record_names dict;
    const int resolved = nv_classifier_dictionary_lookup_record(generation, values, pairs, &dict);
    flowlog_apply_policy_names(names, &dict, classifier_values, score_pairs);
    if (mark_unresolved && classifier_values != nullptr && !dict.classifiers_resolved) names->classifier_unresolved = 1;
    return resolved;
}

void nv_flowlog_name_policy(uint32_t classifier_generation, const uint16_t *classifier_values,
                            const nv_flowlog_score_pair *score_pairs, nv_flowlog_names *names) {
    if (names == nullptr) return;
    flowlog_lookup_policy_names(classifier_generation, classifier_values, score_pairs, names, true);
}

const char *nv_backend_log_type_str(uint8_t type) {
    switch (type) {
    case NV_FLOWLOG_NEW: return "NEW";
    case NV_FLOWLOG_UPDATE: return "UPDATE";
    case NV_FLOWLOG_END: return "END";
    default: return "???";
    }
}

const char *nv_backend_end_reason_str(uint8_t reason) {
    switch (reason) {
    case NV_FLOWLOG_END_TCP_FIN: return "tcp_fin";
    case NV_FLOWLOG_END_TCP_RST: return "tcp_rst";
    case NV_FLOWLOG_END_TIMEOUT: return "timeout";
    case NV_FLOWLOG_END_EVICTED: return "evicted";
    case NV_FLOWLOG_END_SHUTDOWN: return "shutdown";
    default: return "unknown";
    }
}
