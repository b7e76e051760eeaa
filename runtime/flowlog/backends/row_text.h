#pragma once

/*
 * What the delimited text back ends (CSV, TOON) print of one record, rendered once per record,
 * and the appends they build a row with. Text that came from the network is repaired to UTF-8
 * on the way out, so a reader with a strict decoder never refuses a row.
 */

#include <cstddef>
#include <cstdint>
#include <string>

#include "flowlog/record_text.h"
#include "nv/nv_flowlog_json.h"
#include "nv/nv_flowlog_record.h"

struct rendered_record {
    char groups[NV_FLOWLOG_GROUP_COUNT][NV_FLOWLOG_GROUP_BYTES];
    int group_len[NV_FLOWLOG_GROUP_COUNT];
    char classifiers[4096];
    char scores[4096];
    char timestamp[kFlowlogTimestampBytes];
    char flow_id[kFlowlogFlowIdBytes];
    char src[kFlowlogAddressBytes];
    char dst[kFlowlogAddressBytes];
    char mac[kFlowlogMacBytes];

    /* Group index 1 to 6; "{}" when the group could not be rendered. */
    const char *group(int index) const { return group_len[index - 1] < 0 ? "{}" : groups[index - 1]; }
};

void render_record_texts(const nv_flowlog_record *record, const nv_flowlog_names *names, rendered_record *out);

/* Appends the text (up to its terminator, at most max_length bytes) with every ill-formed
 * UTF-8 sequence replaced by U+FFFD. */
void row_append_repaired(std::string &row, const char *text, size_t max_length);

void row_append_u64(std::string &row, uint64_t value);
