/* Names of classifier values and scores, kept for the four newest dictionary generations. */
#ifndef NV_CLASSIFIER_DICTIONARY_H
#define NV_CLASSIFIER_DICTIONARY_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_flow.h"

NV_EXTERN_C_BEGIN

/* A text as a plug-in hands it over: not necessarily NUL-terminated. */
typedef struct nv_dictionary_text {
    const char *text;
    uint32_t length;
} nv_dictionary_text;

typedef struct nv_dictionary_classifier {
    nv_dictionary_text name;
    const nv_dictionary_text *values; /* value i (from 1) is element i - 1 */
    uint32_t value_count;             /* 1 to 256 */
} nv_dictionary_classifier;

typedef struct nv_dictionary_score {
    nv_dictionary_text name;
    const nv_dictionary_text *levels; /* level l (from 1) is element l - 1 */
    uint32_t level_count;             /* 1 to 8 */
} nv_dictionary_score;

/* What a plug-in publishes; the runtime copies it. Names are 1 to 31 bytes of UTF-8 without a
 * zero byte; the revision is 16 lower-case hexadecimal digits. */
typedef struct nv_classifier_dictionary {
    char revision[17];
    uint32_t classifier_count; /* 0 to 8 */
    nv_dictionary_classifier classifiers[8];
    uint64_t score_count; /* 0 to 4 */
    nv_dictionary_score scores[4];
} nv_classifier_dictionary;

typedef struct nv_classifier_value_name {
    char revision[17];
    char classifier[32];
    char value[32];
} nv_classifier_value_name;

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

/* Stores a new generation, replacing the oldest of the four kept: 0 and the generation in
 * *generation, -NV_EINVAL for an invalid dictionary, -NV_EOVERFLOW when generation numbers are used up. */
NV_API int nv_classifier_dictionary_publish(const nv_classifier_dictionary *dictionary, uint32_t *generation);
/* The newest generation; 0 before the first publication. */
NV_API uint32_t nv_classifier_dictionary_latest_generation(void);
/* 1 and the names of value (from 1) of classifier index (0 to 7) in generation, else 0. */
NV_API int nv_classifier_dictionary_lookup(uint32_t generation, uint32_t classifier_index, uint32_t value,
                                           nv_classifier_value_name *out);
/* Sets the number the next publication takes. */
NV_API void nv_classifier_dictionary_set_next_generation_for_test(uint32_t generation);

/* Resolves the eight classifier values (0 none, else value + 1) and four (score, level)
 * pairs in the given generation: 1 when everything set resolved, else 0. */
NV_API int nv_classifier_dictionary_lookup_record(uint32_t generation, const uint16_t classifier_values[8],
                                                  const nv_flow_score score_pairs[4], nv_dictionary_record_names *out);

NV_EXTERN_C_END

#endif
