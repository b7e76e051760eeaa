// Shared by the kit's tests and benchmark: private temp folders, a text model of a table,
// writing and reading it with the kit, and running the independent readers under node.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "parquet_kit.h"
#include "support/temp_dir.h"

namespace pqtest {

using nvtest::temp_dir;

struct column {
    std::string name;
    carquet_physical_type type;
    carquet_logical_type logical;
    carquet_repetition repetition;
    bool operator==(const column &) const = default;
};

using cell = std::optional<std::string>;
using row = std::vector<cell>;

// A table in text form: integers as decimal text, timestamps as epoch milliseconds.
struct table {
    std::vector<column> columns;
    std::map<std::string, std::string> kv;
    std::vector<row> rows;
};

// Column descriptions as the readers report them, for comparison across readers.
struct column_view {
    std::string name, physical, logical, repetition;
    bool operator==(const column_view &) const = default;
    friend void PrintTo(const column_view &c, std::ostream *os) {
        *os << c.name << ":" << c.physical << "/" << c.logical << "/" << c.repetition;
    }
};

inline const char *physical_name(int t) {
    switch (t) {
    case CARQUET_TYPE_INT32: return "INT32";
    case CARQUET_TYPE_INT64: return "INT64";
    case CARQUET_TYPE_BYTE_ARRAY: return "BYTE_ARRAY";
    case CARQUET_TYPE_FLOAT: return "FLOAT";
    case CARQUET_TYPE_DOUBLE: return "DOUBLE";
    default: return "OTHER";
    }
}

inline const char *logical_name(int l) {
    switch (l) {
    case CARQUET_LOGICAL_NONE: return "NONE";
    case CARQUET_LOGICAL_STRING: return "STRING";
    case CARQUET_LOGICAL_JSON: return "JSON";
    case CARQUET_LOGICAL_TIMESTAMP_MILLIS: return "TIMESTAMP_MILLIS_UTC";
    case CARQUET_LOGICAL_UINT64: return "UINT64";
    default: return "OTHER";
    }
}

inline std::vector<column_view> views_of(const std::vector<column> &cols) {
    std::vector<column_view> v;
    for (const auto &c : cols)
        v.push_back({c.name, physical_name(c.type), logical_name(c.logical),
                     c.repetition == CARQUET_OPTIONAL ? "OPTIONAL" : "REQUIRED"});
    return v;
}

inline carquet_schema *make_schema(const std::vector<column> &cols) {
    carquet_schema *s = carquet_schema_create(nullptr);
    for (const auto &c : cols)
        if (carquet_schema_add_column(s, c.name.c_str(), c.type, c.logical, c.repetition, 0, CARQUET_SCHEMA_ROOT) < 0) {
            carquet_schema_free(s);
            return nullptr;
        }
    return s;
}

// Writes one column's cells [from, to) with a single batch call; returns the kit's status.
inline int32_t write_column(carquet_writer *w, int col, const column &c, const std::vector<row> &rows, size_t from,
                            size_t to) {
    std::vector<int16_t> defs;
    std::vector<int32_t> i32;
    std::vector<int64_t> i64;
    std::vector<carquet_byte_array> ba;
    for (size_t r = from; r < to; ++r) {
        const cell &v = rows[r][col];
        defs.push_back(v ? 1 : 0);
        if (!v) continue;
        if (c.type == CARQUET_TYPE_INT32) i32.push_back(static_cast<int32_t>(std::stoll(*v)));
        else if (c.type == CARQUET_TYPE_INT64)
            i64.push_back(c.logical == CARQUET_LOGICAL_UINT64 ? static_cast<int64_t>(std::stoull(*v)) : std::stoll(*v));
        else ba.push_back({reinterpret_cast<const uint8_t *>(v->data()), static_cast<int32_t>(v->size())});
    }
    const void *values = c.type == CARQUET_TYPE_INT32   ? static_cast<const void *>(i32.data())
                         : c.type == CARQUET_TYPE_INT64 ? static_cast<const void *>(i64.data())
                                                        : static_cast<const void *>(ba.data());
    return carquet_writer_write_batch(w, col, values, static_cast<int64_t>(to - from),
                                      c.repetition == CARQUET_OPTIONAL ? defs.data() : nullptr, nullptr);
}

// Writes the table, ending a row group every rows_per_group rows (0: one group).
inline int32_t write_table(const std::string &path, const table &t, const carquet_writer_options &opts,
                           size_t rows_per_group = 0, std::string *message = nullptr) {
    carquet_schema *s = make_schema(t.columns);
    if (!s) return CARQUET_ERROR_INVALID_ARGUMENT;
    carquet_error err{};
    carquet_writer *w = carquet_writer_create_file(path.c_str(), s, &opts, &err);
    carquet_schema_free(s);
    if (!w) {
        if (message) *message = err.message;
        return err.status;
    }
    const size_t step = rows_per_group ? rows_per_group : std::max<size_t>(t.rows.size(), 1);
    for (size_t from = 0; from < t.rows.size(); from += step) {
        const size_t to = std::min(t.rows.size(), from + step);
        for (size_t c = 0; c < t.columns.size(); ++c) {
            if (int32_t st = write_column(w, static_cast<int>(c), t.columns[c], t.rows, from, to); st != CARQUET_OK) {
                if (message) *message = carquet_writer_last_error(w);
                carquet_writer_abort(w);
                return st;
            }
        }
        if (int32_t st = carquet_writer_new_row_group(w); st != CARQUET_OK) {
            carquet_writer_abort(w);
            return st;
        }
    }
    for (const auto &[k, v] : t.kv) carquet_writer_add_metadata(w, k.c_str(), v.c_str());
    return carquet_writer_close(w);
}

struct read_result {
    int32_t status = CARQUET_OK;
    std::string message;
    std::vector<column_view> columns;
    std::map<std::string, std::string> kv;
    std::vector<row> rows;
    std::vector<int64_t> group_rows;
};

// Reads the chosen columns (all when empty) of every row group with the kit, in batches.
inline read_result read_table(const std::string &path, std::vector<std::string> only = {}, int64_t batch = 4096) {
    read_result out;
    carquet_error err{};
    carquet_reader *r = carquet_reader_open_file(path.c_str(), nullptr, &err);
    if (!r) {
        out.status = err.status;
        out.message = err.message;
        return out;
    }
    const carquet_schema *s = carquet_reader_schema(r);
    std::vector<int> cols;
    if (only.empty())
        for (int i = 0; i < carquet_schema_num_columns(s); ++i) cols.push_back(i);
    else
        for (const auto &n : only) cols.push_back(carquet_schema_find_column(s, n.c_str()));
    for (int c : cols)
        out.columns.push_back({carquet_schema_column_name(s, c), physical_name(carquet_schema_column_type(s, c)),
                               logical_name(carquet_schema_column_logical_type(s, c)),
                               carquet_schema_column_repetition(s, c) == CARQUET_OPTIONAL ? "OPTIONAL" : "REQUIRED"});
    for (int i = 0; i < carquet_reader_num_metadata(r); ++i) {
        const char *k, *v;
        carquet_reader_metadata(r, i, &k, &v);
        out.kv[k] = v ? v : "";
    }
    const int groups = carquet_reader_num_row_groups(r);
    for (int g = 0; g < groups && out.status == CARQUET_OK; ++g) {
        carquet_row_group_metadata md{};
        carquet_reader_row_group_metadata(r, g, &md);
        out.group_rows.push_back(md.num_rows);
        const size_t base = out.rows.size();
        out.rows.resize(base + static_cast<size_t>(md.num_rows), row(cols.size()));
        for (size_t ci = 0; ci < cols.size() && out.status == CARQUET_OK; ++ci) {
            const int c = cols[ci];
            const int type = carquet_schema_column_type(s, c);
            const bool is_unsigned = carquet_schema_column_logical_type(s, c) == CARQUET_LOGICAL_UINT64;
            carquet_column_reader *cr = carquet_reader_get_column(r, g, c, &err);
            if (!cr) {
                out.status = err.status;
                out.message = err.message;
                break;
            }
            std::vector<int16_t> defs(batch);
            std::vector<int64_t> i64(batch);
            std::vector<int32_t> i32(batch);
            std::vector<carquet_byte_array> ba(batch);
            size_t at = base;
            for (;;) {
                int64_t nv = 0;
                void *buf = type == CARQUET_TYPE_INT32 ? static_cast<void *>(i32.data())
                            : type == CARQUET_TYPE_INT64 ? static_cast<void *>(i64.data())
                                                         : static_cast<void *>(ba.data());
                const int64_t n = carquet_column_read_batch(cr, buf, batch, defs.data(), nullptr, &nv);
                if (n < 0) {
                    out.status = static_cast<int32_t>(n);
                    out.message = carquet_column_reader_last_error(cr);
                    break;
                }
                if (n == 0) break;
                int64_t v = 0;
                for (int64_t i = 0; i < n; ++i, ++at) {
                    if (at >= out.rows.size()) {
                        out.status = CARQUET_ERROR_CORRUPT;
                        out.message = "more values than rows";
                        break;
                    }
                    const bool present = carquet_schema_column_repetition(s, c) != CARQUET_OPTIONAL || defs[i] == 1;
                    if (!present) continue;
                    if (type == CARQUET_TYPE_INT32) out.rows[at][ci] = std::to_string(i32[v]);
                    else if (type == CARQUET_TYPE_INT64)
                        out.rows[at][ci] = is_unsigned ? std::to_string(static_cast<uint64_t>(i64[v])) : std::to_string(i64[v]);
                    else out.rows[at][ci] = std::string(reinterpret_cast<const char *>(ba[v].data), ba[v].length);
                    ++v;
                }
                if (v != nv && out.status == CARQUET_OK) {
                    out.status = CARQUET_ERROR_CORRUPT;
                    out.message = "present values disagree with the count";
                }
                if (out.status != CARQUET_OK) break;
            }
            carquet_column_reader_free(cr);
        }
    }
    carquet_reader_close(r);
    return out;
}

inline std::string tools_dir() {
    const char *env = std::getenv("NV_TOOLS_DIR");
    return env && *env ? env : NV_PARQUET_TOOLS_DIR;
}

inline bool tools_present() {
    const std::string t = tools_dir();
    return std::filesystem::exists(t + "/node_modules/@duckdb/node-api") &&
           std::filesystem::exists(t + "/node_modules/hyparquet") &&
           std::filesystem::exists(t + "/node_modules/hyparquet-compressors");
}

// Runs the oracle script with node; HOME points at a private folder. Returns the exit status
// and stdout; stderr goes to *err when given.
inline int run_oracle(const std::vector<std::string> &args, std::string &out, std::string *err = nullptr) {
    temp_dir home;
    std::string errfile = home.file("stderr");
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        const int ef = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (ef >= 0) dup2(ef, 2);
        close(pipefd[0]);
        close(pipefd[1]);
        setenv("HOME", home.path().c_str(), 1);
        std::vector<std::string> all = {"node", NV_PARQUET_ORACLE, args.at(0), tools_dir()};
        all.insert(all.end(), args.begin() + 1, args.end());
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("node", argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (err) {
        std::string e;
        if (FILE *f = std::fopen(errfile.c_str(), "rb")) {
            while ((n = static_cast<ssize_t>(std::fread(buf, 1, sizeof buf, f))) > 0) e.append(buf, static_cast<size_t>(n));
            std::fclose(f);
        }
        *err = e;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Times DuckDB's COPY of src to dst with the given COPY options; fills milliseconds and the
// bytes DuckDB wrote, or returns false with the oracle's error text.
inline bool duckdb_time_copy(const std::string &src, const std::string &dst, const std::string &options, double &ms,
                             double &bytes, std::string &err) {
    std::string out;
    if (run_oracle({"time-copy", src, dst, options}, out, &err) != 0) return false;
    cJSON *j = cJSON_Parse(out.c_str());
    ms = cJSON_GetNumberValue(cJSON_GetObjectItem(j, "ms"));
    bytes = cJSON_GetNumberValue(cJSON_GetObjectItem(j, "bytes"));
    cJSON_Delete(j);
    return true;
}

}  // namespace pqtest
