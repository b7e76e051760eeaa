#include "flowlog/backends/row_text.h"

#include <charconv>
#include <cstring>

#include "base/utf8.h"

void render_record_texts(const nv_flowlog_record *record, const nv_flowlog_names *names, rendered_record *out) {
    if (nv_flowlog_record_groups_json(record, &out->groups[0][0], out->group_len) != 0)
        for (int &length : out->group_len) length = -1;
    if (nv_backend_classifiers_pairs(names, out->classifiers, sizeof out->classifiers) < 0) out->classifiers[0] = '\0';
    if (nv_backend_scores_pairs(names, out->scores, sizeof out->scores) < 0) out->scores[0] = '\0';
    flowlog_format_timestamp(record->log_ts, out->timestamp);
    flowlog_format_flow_id(record->flow_id, out->flow_id);
    flowlog_format_addresses(record, out->src, out->dst);
    flowlog_format_mac(record->subscriber_mac, out->mac);
}

void row_append_repaired(std::string &row, const char *text, size_t max_length) {
    utf8_repair_each(text, strnlen(text, max_length),
                     [&](const char *piece, size_t length) { row.append(piece, length); });
}

void row_append_u64(std::string &row, uint64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    row.append(digits, result.ptr);
}
