#pragma once

// The live tree's level forms as SQL functions, so history queries group exactly as the live
// tree does: nv_live_category(text) and nv_live_classifiers(text), deterministic, one UTF-8
// argument (NULL counts as the empty text), text results.

struct sqlite3;

namespace kit {

// SQLITE_OK, or the SQLite error code of the first registration that failed.
int registerLiveLevelFunctions(sqlite3 *db);

} // namespace kit
