// Shared by the kit's tests and benchmark: private temp folders, a text model of a table,
// writing and reading it with the kit, and running the independent readers under node.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

const char *physical_name(int t);

const char *logical_name(int l);

std::vector<column_view> views_of(const std::vector<column> &cols);

carquet_schema *make_schema(const std::vector<column> &cols);

// Writes one column's cells [from, to) with a single batch call; returns the kit's status.
int32_t write_column(carquet_writer *w, int col, const column &c, const std::vector<row> &rows, size_t from, size_t to);

// Writes the table, ending a row group every rows_per_group rows (0: one group).
int32_t write_table(const std::string &path, const table &t, const carquet_writer_options &opts,
                    size_t rows_per_group = 0, std::string *message = nullptr);

struct read_result {
    int32_t status = CARQUET_OK;
    std::string message;
    std::vector<column_view> columns;
    std::map<std::string, std::string> kv;
    std::vector<row> rows;
    std::vector<int64_t> group_rows;
};

// Reads the chosen columns (all when empty) of every row group with the kit, in batches.
read_result read_table(const std::string &path, std::vector<std::string> only = {}, int64_t batch = 4096);

std::string tools_dir();

bool tools_present();

// Runs the oracle script with node; HOME points at a private folder. Returns the exit status
// and stdout; stderr goes to *err when given.
int run_oracle(const std::vector<std::string> &args, std::string &out, std::string *err = nullptr);

// Times DuckDB's COPY of src to dst with the given COPY options; fills milliseconds and the
// bytes DuckDB wrote, or returns false with the oracle's error text.
bool duckdb_time_copy(const std::string &src, const std::string &dst, const std::string &options, double &ms,
                      double &bytes, std::string &err);

}  // namespace pqtest
