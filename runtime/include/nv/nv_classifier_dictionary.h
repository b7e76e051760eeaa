/* Names of classifier values and scores, kept for the four newest dictionary generations. */
#ifndef NV_CLASSIFIER_DICTIONARY_H
#define NV_CLASSIFIER_DICTIONARY_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_flow.h"

NV_EXTERN_C_BEGIN

typedef struct nv_dictionary_classifier_pair {
    char name[32];
    char value[32];
} nv_dictionary_classifier_pair;

/* What a record lookup resolved; every part it could not resolve is zeroed. */
typedef struct nv_dictionary_record_names {
    char revision[17];
    uint8_t classifiers_resolved;
    uint8_t scores_resolved;
    nv_dictionary_classifier_pair classifiers[8];
    char score_names[4][32];
    char level_names[4][32];
} nv_dictionary_record_names;

/* Resolves the eight classifier values (0 none, else value + 1) and four (score, level)
 * pairs in the given generation: 1 when everything set resolved, else 0. */
NV_API int nv_classifier_dictionary_lookup_record(uint32_t generation, const uint16_t classifier_values[8],
                                                  const nv_flow_score score_pairs[4], nv_dictionary_record_names *out);

NV_EXTERN_C_END

#endif
