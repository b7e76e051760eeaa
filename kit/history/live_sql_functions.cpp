#include "history/live_sql_functions.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "traffic/live_snapshot.h"

namespace kit {

namespace {

template <std::string (*Shorten)(std::string_view)>
void liveLevelFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
    std::string_view text;
    if (sqlite3_value_type(arguments[0]) != SQLITE_NULL) {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(arguments[0]));
        if (!bytes) {
            sqlite3_result_error_nomem(context);
            return;
        }
        text = std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(arguments[0])));
    }
    try {
        const std::string result = Shorten(text);
        sqlite3_result_text64(context, result.data(), result.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

} // namespace

int registerLiveLevelFunctions(sqlite3 *db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function_v2(db, "nv_live_category", 1, flags, nullptr,
                                        liveLevelFunction<&LiveLevel::category>, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_create_function_v2(db, "nv_live_classifiers", 1, flags, nullptr,
                                      liveLevelFunction<&LiveLevel::classifiers>, nullptr, nullptr, nullptr);
}

} // namespace kit
