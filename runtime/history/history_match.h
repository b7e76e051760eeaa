#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_file_reader.h"
#include "nv/nv_history.h"

/* The conditions of a query compiled for one table: one entry per distinct key, holding the
 * alternatives of that key. Different keys must all match. */
struct hmatch_key {
    uint32_t key = 0;
    int column = -1; /* table position; -1 when the table lacks the key's column */
    bool numeric = false;
    std::vector<std::string> values;
    std::vector<int64_t> numbers;
};

struct hmatcher {
    std::vector<hmatch_key> keys;
    /* Compiles the query's conditions for a table of the given kind. */
    void compile(const nv_history_query &query, uint32_t kind);
    /* The table positions the conditions read. */
    void columns(std::vector<int> &out) const;
    /* All keys match the row; `skip_key` (when non-zero) is left out of the test. */
    bool matches(const hfile_table &table, size_t row, uint32_t skip_key = 0) const;
};

/* Table position of a named column in a table of the given kind, or -1. */
int hcolumn_index(uint32_t kind, const char *name);
/* The column a key reads in a table of the given kind, or -1. */
int hkey_column(uint32_t key, uint32_t kind);
/* Text of a row's column as a group key: text as is (null as empty), numbers in decimal written
 * into digits. The view lives as long as the table and digits. */
std::string_view hcolumn_text(const hfile_table &table, int column, size_t row, char (&digits)[24]);
