#pragma once

#include <cstdint>
#include <string>

#include "nv/nv_history.h"

struct cJSON;

nv_history_result hresult_error(const char *code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
nv_history_result hresult_answer(cJSON *answer);

/* Opens the store root and the source directory (read-only, directory, no link following).
 * 1: opened (*fd set); 0: the root or the source directory does not exist; -1: another failure. */
int hopen_source(const char *root, const char *source, int *fd);

/* An unsigned decimal JSON number written exactly (not through a double). */
cJSON *hjson_u64(uint64_t v);
bool hjson_add_u64(cJSON *obj, const char *name, uint64_t v);

/* Appends the bytes cJSON's compact printer gives for the same value, for answers written as
 * text (long series) rather than as one node per value. */
void hjson_append_u64(std::string &out, uint64_t v);
void hjson_append_string(std::string &out, const char *text);

/* Reads the cancel byte another thread may set. */
inline bool hcancelled(const uint8_t *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0; }
