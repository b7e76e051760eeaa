#pragma once

/* Resolving names beside a record on the logger thread. */

#include <cstdint>

#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_flowlog_record.h"

/* Base and application name "unknown", everything else empty. */
void flowlog_init_names(nv_flowlog_names *names);
/* Fills the classifier and score entries and the revision from a dictionary lookup; values
 * or pairs may be null to leave that part out. */
void flowlog_apply_policy_names(nv_flowlog_names *names, const nv_dictionary_record_names *dict,
                                const uint16_t *classifier_values, const nv_flowlog_score_pair *score_pairs);
/* Looks up and applies; the dictionary's result (1 when everything set resolved). With
 * mark_unresolved, classifiers that were given and could not be resolved set
 * classifier_unresolved. */
int flowlog_lookup_policy_names(uint32_t generation, const uint16_t *classifier_values,
                                const nv_flowlog_score_pair *score_pairs, nv_flowlog_names *names,
                                bool mark_unresolved);
