/* Matching of table rows against filter conditions. */
#include "history/history_match.h"

#include <charconv>
#include <cstring>

#include "history/history_keys.h"

namespace {

bool equal_nocase(std::string_view a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

/* The value must cover whole '/'-separated segments of the category, in order. */
bool category_matches(std::string_view category, const std::string &value) {
    if (value.empty()) return false;
    for (size_t at = category.find(value); at != std::string_view::npos; at = category.find(value, at + 1)) {
        const size_t end = at + value.size();
        const bool starts = at == 0 || category[at - 1] == '/';
        const bool ends = end == category.size() || category[end] == '/';
        if (starts && ends) return true;
    }
    return false;
}

} /* namespace */

int hcolumn_index(uint32_t kind, const char *name) {
    size_t n = 0;
    const nv_parquet_column *cols = hfile_columns(kind, &n);
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(cols[i].name, name) == 0) return int(i);
    return -1;
}

int hkey_column(uint32_t key, uint32_t kind) {
    const history_key_info *info = history_key(key);
    if (!info) return -1;
    const char *col = kind == NV_PARQUET_KIND_USAGE ? info->usage_column : info->flows_column;
    return col ? hcolumn_index(kind, col) : -1;
}

std::string_view hcolumn_text(const hfile_table &table, int column, size_t row, char (&digits)[24]) {
    if (table.columns[column].text) return table.str(column, row);
    return std::string_view(digits,
                            size_t(std::to_chars(digits, digits + sizeof digits, table.num(column, row)).ptr - digits));
}

void hmatcher::compile(const nv_history_query &query, uint32_t kind) {
    keys.clear();
    size_t n = 0;
    const nv_parquet_column *cols = hfile_columns(kind, &n);
    for (uint32_t i = 0; i < query.condition_count && i < NV_HISTORY_MAX_CONDITIONS; ++i) {
        const nv_history_condition &c = query.conditions[i];
        hmatch_key *entry = nullptr;
        for (auto &k : keys)
            if (k.key == c.key) entry = &k;
        if (!entry) {
            keys.push_back({});
            entry = &keys.back();
            entry->key = c.key;
            entry->column = hkey_column(c.key, kind);
            entry->numeric = entry->column >= 0 && !nv_parquet_kind_layout(cols[entry->column].kind).byte_array;
        }
        entry->values.emplace_back(c.value);
        entry->numbers.push_back(std::strtoll(c.value, nullptr, 10));
    }
}

void hmatcher::columns(std::vector<int> &out) const {
    for (const auto &k : keys)
        if (k.column >= 0) out.push_back(k.column);
}

bool hmatcher::matches(const hfile_table &table, size_t row, uint32_t skip_key) const {
    for (const auto &k : keys) {
        if (skip_key && k.key == skip_key) continue;
        if (k.column < 0 || !table.has(k.column)) return false;
        bool any = false;
        if (k.numeric) {
            const int64_t v = table.num(k.column, row);
            for (int64_t n : k.numbers)
                if (n == v) any = true;
        } else {
            const std::string_view v = table.str(k.column, row);
            for (const auto &want : k.values) {
                switch (k.key) {
                case NV_HISTORY_KEY_SUBSCRIBER:
                case NV_HISTORY_KEY_HOST:
                case NV_HISTORY_KEY_PROTO: any = equal_nocase(v, want); break;
                case NV_HISTORY_KEY_CATEGORY: any = category_matches(v, want); break;
                default: any = v == want;
                }
                if (any) break;
            }
        }
        if (!any) return false;
    }
    return true;
}
