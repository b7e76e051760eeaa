#pragma once

/* The SQLite back end as the tests drive it: an instance made from configuration text, and a
 * separate read-only connection that sees what other processes would see. */

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nv/nv_flowlog_backend.h"

namespace sqltest {

/* An instance of the sqlite type from a JSON object; null when creation failed. */
class backend {
public:
    explicit backend(const std::string &config) {
        nv_backend_register_builtins();
        cJSON *doc = cJSON_Parse(config.c_str());
        EXPECT_NE(doc, nullptr) << config;
        b_ = doc != nullptr ? nv_backend_create_type("sqlite", doc) : nullptr;
        cJSON_Delete(doc);
    }
    ~backend() { close(); }
    backend(const backend &) = delete;
    backend &operator=(const backend &) = delete;

    explicit operator bool() const { return b_ != nullptr; }
    int write(const nv_flowlog_record &r, const nv_flowlog_names &n) { return nv_backend_write(b_, &r, &n); }
    int flush() { return nv_backend_flush(b_); }
    nv_backend_stats stats() const {
        nv_backend_stats s{};
        nv_backend_get_stats(b_, &s);
        return s;
    }
    std::string last_error() const {
        int32_t code = 0;
        char message[192] = "";
        bool advised = false;
        if (nv_backend_last_error(b_, &code, message, sizeof message, &advised) != 0) return "";
        return std::to_string(code) + " " + message;
    }
    void close() {
        if (b_ != nullptr) nv_backend_destroy(b_);
        b_ = nullptr;
    }
    nv_flowlog_backend *get() { return b_; }

private:
    nv_flowlog_backend *b_ = nullptr;
};

/* Rows of a query on a read-only connection, each cell as text ("NULL" for null). */
inline std::vector<std::vector<std::string>> rows(const std::string &path, const std::string &sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                row.push_back(t != nullptr ? std::string(t, size_t(sqlite3_column_bytes(stmt, i))) : "NULL");
            }
            out.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

/* The single cell of a one-row, one-column query ("<none>" when there is no row). */
inline std::string cell(const std::string &path, const std::string &sql) {
    const auto r = rows(path, sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

/* Runs SQL on a read-write connection (fixtures: older layouts, changed objects). */
inline void exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

/* Standard output of a shell command. */
inline std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

} /* namespace sqltest */
