// Reading the engine vocabulary file, with the type errors worded as the engine's own
// decoder words them.
#pragma once

#include "cli/policy_compile.h"
#include "cli/source_files.h"

namespace nrc::cli {

bool load_vocabulary(SourceContext *ctx, const char *path, nrc_vocabulary *vocabulary);
// A deep copy of a caller's vocabulary into the arena, apps sorted.
bool copy_vocabulary(SourceContext *ctx, const nrc_vocabulary *from, nrc_vocabulary *to);
// Sorts apps by id, then slug, name and category bytes.
void sort_vocabulary_apps(nrc_policy_live_app *apps, uint64_t count);

}  // namespace nrc::cli
