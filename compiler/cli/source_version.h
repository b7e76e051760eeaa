// The leading version directive of a NorRuby source ("norruby 1.4"), the language
// versions this compiler accepts, and how versions compare.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frontend/diag.h"

extern "C" {

typedef struct nrc_policy_source_version_info {
    const char *language;  // static: "norruby", "nvpolicy" or "norscript"
    char *version;         // owned: MAJOR.MINOR as written
} nrc_policy_source_version_info;

// The static list "1.2", "1.3", "1.4"; count (optional) receives 3.
const char *const *nrc_policy_supported_source_versions(size_t *count);
// The canonical list entry equal to text, or null.
const char *nrc_policy_supported_source_version(const char *text);
int nrc_policy_compare_language_version(const char *text);

// Reads the directive of one source. Diagnostics name `name` ("" when null) at 1:1 with
// codes HEADER_INVALID, NOT_NVPOLICY or E_INTERNAL. out must be empty.
bool nrc_policy_source_version(const char *name, const char *bytes, uint64_t length,
                               nrc_policy_source_version_info *out, nrc_diag *diag);
void nrc_policy_source_version_clear(nrc_policy_source_version_info *info);

}  // extern "C"

namespace nrc::cli {
// Negative, zero or positive as MAJOR.MINOR a sorts before, equal to or after b.
int compare_versions(const char *a, const char *b);
}  // namespace nrc::cli
