// The tables and records pass: the string pool header, each typed table's header, then
// every record's own fields. The first table holding a finding ends the pass.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "verify/nvpolicy_verify_state.h"

namespace nvp {

namespace {

// One record under check: the first failing field is offered and ends the record.
struct Rec {
    State &s;
    uint32_t section;
    uint32_t index;
    const uint8_t *r;

    bool bad(const char *field, uint32_t offset, const char *format, ...) __attribute__((format(printf, 4, 5))) {
        char message[NVP_MESSAGE_MAX + 1];
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
        offer_record(s, NVP_RECORD_RANGE, section, index, field, offset, "%s", message);
        return true;
    }
    bool nonzero(uint32_t offset, uint32_t bytes) const { return !all_zero(r + offset, bytes, nullptr); }
};

struct HeaderFinding {
    int code;
    const char *field;
    uint32_t offset;
    char message[64];
};

bool pool_header(State &s) {
    Section &p = s.sec[NVP_SEC_STRING_POOL];
    auto fail = [&](const char *field, uint32_t offset, const char *message) {
        offer(s, NVP_TABLE_HEADER, NVP_SEC_STRING_POOL, "STRING_POOL", -1, field, p.offset + offset, "%s", message);
        return false;
    };
    if (p.size < NVP_POOL_HEADER_BYTES) return fail("magic", NVP_P_MAGIC, "pool payload is shorter than its header");
    const uint8_t *h = p.payload;
    if (memcmp(h, "NVP1", 4) != 0) return fail("magic", NVP_P_MAGIC, "magic is not NVP1");
    if (u16(h, NVP_P_POOL_VERSION) != 1) return fail("pool_version", NVP_P_POOL_VERSION, "pool_version is not 1");
    if (u16(h, NVP_P_HEADER_BYTES) != NVP_POOL_HEADER_BYTES)
        return fail("header_bytes", NVP_P_HEADER_BYTES, "header_bytes is not 32");
    if (u16(h, NVP_P_REF_BYTES) != NVP_POOL_REF_BYTES) return fail("ref_bytes", NVP_P_REF_BYTES, "ref_bytes is not 8");
    if (u16(h, NVP_P_POOL_FLAGS) != 0) return fail("pool_flags", NVP_P_POOL_FLAGS, "pool_flags is nonzero");
    if (u32(h, NVP_P_REFS_OFFSET) != NVP_POOL_HEADER_BYTES)
        return fail("refs_offset", NVP_P_REFS_OFFSET, "refs_offset is not 32");
    uint32_t strings = u32(h, NVP_P_STRING_COUNT);
    uint32_t data_offset = u32(h, NVP_P_DATA_OFFSET);
    if (strings > NVP_POOL_MAX_STRINGS ||
        data_offset != NVP_POOL_HEADER_BYTES + static_cast<uint64_t>(NVP_POOL_REF_BYTES) * strings)
        return fail("data_offset", NVP_P_DATA_OFFSET, "data_offset is not canonical");
    uint32_t data_bytes = u32(h, NVP_P_DATA_BYTES);
    if (p.size != static_cast<uint64_t>(data_offset) + data_bytes)
        return fail("data_bytes", NVP_P_DATA_BYTES, "data area does not exactly fill the section");
    if (u32(h, NVP_P_RESERVED) != 0) return fail("reserved", NVP_P_RESERVED, "reserved is nonzero");
    s.string_count = strings;
    s.refs = h + NVP_POOL_HEADER_BYTES;
    s.strings = h + data_offset;
    s.data_bytes = data_bytes;
    return true;
}

// The first failing check of a typed table's header, or false when it is sound.
bool table_header(const State &s, uint32_t code, HeaderFinding *f) {
    const Section &t = s.sec[code];
    auto fail = [&](int fault, const char *field, uint32_t offset, const char *format, uint32_t arg = 0) {
        f->code = fault;
        f->field = field;
        f->offset = offset;
        snprintf(f->message, sizeof f->message, format, arg);
        return true;
    };
    if (t.size < NVP_TABLE_HEADER_BYTES)
        return fail(NVP_TABLE_HEADER, "magic", NVP_T_MAGIC, "table payload is shorter than its header");
    const uint8_t *h = t.payload;
    uint32_t width = nvp_record_bytes(code, s.version);
    uint32_t records = u32(h, NVP_T_RECORD_COUNT);
    if (memcmp(h, "NVT1", 4) != 0) return fail(NVP_TABLE_HEADER, "magic", NVP_T_MAGIC, "magic is not NVT1");
    if (u16(h, NVP_T_TABLE_VERSION) != 1)
        return fail(NVP_TABLE_HEADER, "table_version", NVP_T_TABLE_VERSION, "table_version is not 1");
    if (u16(h, NVP_T_HEADER_BYTES) != NVP_TABLE_HEADER_BYTES)
        return fail(NVP_TABLE_HEADER, "header_bytes", NVP_T_HEADER_BYTES, "header_bytes is not 32");
    if (u16(h, NVP_T_RECORD_BYTES) != width)
        return fail(NVP_TABLE_HEADER, "record_bytes", NVP_T_RECORD_BYTES, "record_bytes is not %u", width);
    if (u16(h, NVP_T_TABLE_FLAGS) != 0)
        return fail(NVP_TABLE_HEADER, "table_flags", NVP_T_TABLE_FLAGS, "table_flags is nonzero");
    uint32_t at_least_one = code == NVP_SEC_CLASSIFIERS ? NVP_MAX_CLASSIFIERS
                            : code == NVP_SEC_MAPS     ? NVP_MAX_MAPS
                            : code == NVP_SEC_SCORES   ? NVP_MAX_SCORES
                                                       : 0;
    if (at_least_one && (records < 1 || records > at_least_one))
        return fail(NVP_TABLE_HEADER, "record_count", NVP_T_RECORD_COUNT, "record_count is outside 1..%u", at_least_one);
    uint32_t cap = code == NVP_SEC_CLASSIFIER_VALUES ? NVP_MAX_CLASSIFIER_VALUES
                   : code == NVP_SEC_SCORE_TERMS     ? NVP_MAX_SCORE_TERMS
                                                     : 0;
    if (cap && records > cap) return fail(NVP_TABLE_HEADER, "record_count", NVP_T_RECORD_COUNT, "record_count exceeds %u", cap);
    uint32_t range_cap = code == NVP_SEC_APPS       ? NVP_MAX_APPS
                         : code == NVP_SEC_RELABELS ? NVP_MAX_RELABELS
                         : code == NVP_SEC_CHAINS   ? NVP_MAX_CHAINS
                         : code == NVP_SEC_RULES    ? NVP_MAX_RULES
                         : code == NVP_SEC_SHAPERS  ? NVP_MAX_SHAPERS
                                                    : 0;
    if (range_cap && records > range_cap)
        return fail(NVP_RECORD_RANGE, "record_count", NVP_T_RECORD_COUNT, "record_count exceeds %u", range_cap);
    if (u32(h, NVP_T_RECORDS_OFFSET) != NVP_TABLE_HEADER_BYTES)
        return fail(NVP_TABLE_HEADER, "records_offset", NVP_T_RECORDS_OFFSET, "records_offset is not 32");
    uint64_t bytes = static_cast<uint64_t>(records) * width;
    if (bytes > UINT32_MAX || u32(h, NVP_T_RECORDS_BYTES) != bytes)
        return fail(NVP_TABLE_HEADER, "records_bytes", NVP_T_RECORDS_BYTES,
                    "records_bytes does not equal record_count * record_bytes");
    if (t.size != NVP_TABLE_HEADER_BYTES + bytes)
        return fail(NVP_TABLE_HEADER, "records_bytes", NVP_T_RECORDS_BYTES, "records do not exactly fill the section");
    if (!all_zero(h + NVP_T_RESERVED, 8, nullptr))
        return fail(NVP_TABLE_HEADER, "reserved", NVP_T_RESERVED, "reserved is nonzero");
    return false;
}

bool check_app(Rec &x) {
    uint16_t id = u16(x.r, NVP_APP_APP_ID);
    if (id < NVP_CUSTOMER_ID_FIRST || id > NVP_CUSTOMER_ID_LAST)
        return x.bad("app_id", NVP_APP_APP_ID, "app_id is outside the customer range");
    if (u16(x.r, NVP_APP_FLAGS) != 0) return x.bad("flags", NVP_APP_FLAGS, "flags is nonzero");
    return false;
}

bool check_relabel(Rec &x) {
    int32_t priority = i32(x.r, NVP_RELABEL_PRIORITY_I32);
    if (priority < INT16_MIN || priority > INT16_MAX)
        return x.bad("priority_i32", NVP_RELABEL_PRIORITY_I32, "priority does not fit signed 16-bit");
    uint32_t replaced = u32(x.r, NVP_RELABEL_REPLACED_VALUE_COUNT);
    if (replaced < 1 || replaced > NVP_MAX_REPLACED_VALUES)
        return x.bad("replaced_value_count", NVP_RELABEL_REPLACED_VALUE_COUNT, "replaced_value_count is outside 1..1024");
    if (u32(x.r, NVP_RELABEL_FLAGS) > NVP_RELABEL_FLAG_REPLACES_DNS)
        return x.bad("flags", NVP_RELABEL_FLAGS, "unknown relabel flag bit");
    if (x.nonzero(NVP_RELABEL_RESERVED, 4)) return x.bad("reserved", NVP_RELABEL_RESERVED, "reserved is nonzero");
    return false;
}

bool check_chain(Rec &x) {
    uint8_t mode = u8(x.r, NVP_CHAIN_MODE);
    if (mode != NVP_CHAIN_MODE_FIRST_MATCH && mode != NVP_CHAIN_MODE_MATCH_ALL)
        return x.bad("mode", NVP_CHAIN_MODE, "unknown chain mode");
    if (x.nonzero(NVP_CHAIN_RESERVED_09, 3)) return x.bad("reserved_09", NVP_CHAIN_RESERVED_09, "reserved_09 is nonzero");
    if (u32(x.r, NVP_CHAIN_RULE_COUNT) == 0 && u32(x.r, NVP_CHAIN_RULE_START) != 0)
        return x.bad("rule_start", NVP_CHAIN_RULE_START, "empty range must start at zero");
    if (x.nonzero(NVP_CHAIN_RESERVED_20, 4)) return x.bad("reserved_20", NVP_CHAIN_RESERVED_20, "reserved_20 is nonzero");
    return false;
}

bool check_rule(Rec &x) {
    uint8_t action = u8(x.r, NVP_RULE_ACTION);
    bool shape_known = x.s.version >= 4;
    if (action != NVP_RULE_ACTION_OBSERVE && action != NVP_RULE_ACTION_DROP &&
        !(shape_known && action == NVP_RULE_ACTION_SHAPE))
        return x.bad("action", NVP_RULE_ACTION, "unknown rule action");
    if (u8(x.r, NVP_RULE_FLAGS) > NVP_RULE_FLAG_ENABLED) return x.bad("flags", NVP_RULE_FLAGS, "unknown rule flag bit");
    uint16_t shaper = u16(x.r, NVP_RULE_SHAPER_INDEX_PLUS1);
    if (shape_known) {
        if (action == NVP_RULE_ACTION_SHAPE && shaper == 0)
            return x.bad("shaper_index_plus1", NVP_RULE_SHAPER_INDEX_PLUS1, "a SHAPE rule must name a shaper");
        if (action != NVP_RULE_ACTION_SHAPE && shaper != 0)
            return x.bad("shaper_index_plus1", NVP_RULE_SHAPER_INDEX_PLUS1, "only a SHAPE rule may name a shaper");
    } else if (shaper != 0) {
        return x.bad("reserved_14", NVP_RULE_SHAPER_INDEX_PLUS1, "reserved_14 is nonzero");
    }
    if (u32(x.r, NVP_RULE_CONDITION_COUNT) == 0)
        return x.bad("condition_count", NVP_RULE_CONDITION_COUNT, "rule condition_count is zero");
    return false;
}

bool check_condition(Rec &x) {
    uint8_t kind = u8(x.r, NVP_COND_KIND);
    if (kind < NVP_COND_AND || kind > NVP_COND_LEAF) return x.bad("kind", NVP_COND_KIND, "unknown condition kind");
    if (kind != NVP_COND_LEAF) {
        if (u8(x.r, NVP_COND_FIELD) != 0) return x.bad("field", NVP_COND_FIELD, "branch field is nonzero");
        if (u8(x.r, NVP_COND_OP) != 0) return x.bad("op", NVP_COND_OP, "branch op is nonzero");
        if (u8(x.r, NVP_COND_FLAGS) != 0) return x.bad("flags", NVP_COND_FLAGS, "flags is nonzero");
        if (u32(x.r, NVP_COND_CHILD_COUNT) < 2)
            return x.bad("child_count", NVP_COND_CHILD_COUNT, "branch has fewer than two children");
        if (u32(x.r, NVP_COND_VALUE_START) != 0) return x.bad("value_start", NVP_COND_VALUE_START, "branch has values");
        if (u32(x.r, NVP_COND_VALUE_COUNT) != 0) return x.bad("value_count", NVP_COND_VALUE_COUNT, "branch has values");
    } else {
        uint8_t field = u8(x.r, NVP_COND_FIELD);
        uint8_t op = u8(x.r, NVP_COND_OP);
        if (field == 0 || field > x.s.rules->highest_field) return x.bad("field", NVP_COND_FIELD, "unknown field");
        if (op == 0 || op > x.s.rules->highest_op) return x.bad("op", NVP_COND_OP, "unknown operator");
        if (field == NVP_FIELD_CLASSIFIER && op != NVP_OP_EQ && op != NVP_OP_NE)
            return x.bad("op", NVP_COND_OP, "a classifier read allows only EQ and NE");
        if (u8(x.r, NVP_COND_FLAGS) != 0) return x.bad("flags", NVP_COND_FLAGS, "flags is nonzero");
        if (u32(x.r, NVP_COND_FIRST_CHILD) != 0) return x.bad("first_child", NVP_COND_FIRST_CHILD, "leaf has children");
        if (u32(x.r, NVP_COND_CHILD_COUNT) != 0) return x.bad("child_count", NVP_COND_CHILD_COUNT, "leaf has children");
        uint32_t values = u32(x.r, NVP_COND_VALUE_COUNT);
        if (values < 1 || values > NVP_MAX_LEAF_VALUES)
            return x.bad("value_count", NVP_COND_VALUE_COUNT, "value_count is outside 1..1024");
    }
    if (x.nonzero(NVP_COND_RESERVED, 4)) return x.bad("reserved", NVP_COND_RESERVED, "reserved is nonzero");
    return false;
}

// Whether any of the prefix's bits past `bits` is set.
bool host_bits(const uint8_t *prefix, uint32_t bytes, uint32_t bits) {
    for (uint32_t i = 0; i < bytes; ++i) {
        uint32_t keep = bits >= 8 * (i + 1) ? 8 : bits > 8 * i ? bits - 8 * i : 0;
        uint8_t mask = static_cast<uint8_t>(0xFF00u >> keep);
        if (prefix[i] & ~mask & 0xFF) return true;
    }
    return false;
}

bool check_value(Rec &x) {
    uint8_t kind = u8(x.r, NVP_VALUE_KIND);
    if (kind == 0 || kind > x.s.rules->highest_value_kind) return x.bad("kind", NVP_VALUE_KIND, "unknown value kind");
    if (u8(x.r, NVP_VALUE_FLAGS) != 0) return x.bad("flags", NVP_VALUE_FLAGS, "flags is nonzero");
    if (u16(x.r, NVP_VALUE_RESERVED_02) != 0) return x.bad("reserved_02", NVP_VALUE_RESERVED_02, "reserved_02 is nonzero");

    // The payload findings compete by offset within the record.
    bool found = false;
    const uint8_t *payload = x.r + NVP_VALUE_PAYLOAD;
    uint8_t prefix_length = u8(x.r, NVP_VALUE_AUXILIARY);
    switch (kind) {
        case NVP_VK_CUSTOMER_APP_ID: {
            uint16_t id = u16(payload, 0);
            if (id < NVP_CUSTOMER_ID_FIRST || id > NVP_CUSTOMER_ID_LAST)
                found = x.bad("payload.app_id", NVP_VALUE_PAYLOAD, "customer app ID is outside the header range");
            break;
        }
        case NVP_VK_IPV4_CIDR:
            if (prefix_length > 32)
                found = x.bad("auxiliary.prefix_length", NVP_VALUE_AUXILIARY, "IPv4 prefix length exceeds 32");
            if (host_bits(payload, 4, prefix_length > 32 ? 32 : prefix_length))
                found = x.bad("payload.masked_prefix", NVP_VALUE_PAYLOAD, "IPv4 CIDR has host bits set");
            break;
        case NVP_VK_IPV6_CIDR:
            if (prefix_length > 128)
                found = x.bad("auxiliary.prefix_length", NVP_VALUE_AUXILIARY, "IPv6 prefix length exceeds 128");
            if (host_bits(payload, 16, prefix_length > 128 ? 128 : prefix_length))
                found = x.bad("payload.masked_prefix", NVP_VALUE_PAYLOAD, "IPv6 CIDR has host bits set");
            break;
        case NVP_VK_PROTOCOL:
            if (u16(payload, 0) > 255)
                found = x.bad("payload.iana_protocol", NVP_VALUE_PAYLOAD, "protocol exceeds 255");
            break;
        default: break;
    }
    if (kind == NVP_VK_CLASSIFIER_VALUE) {
        if (x.nonzero(NVP_VALUE_PAYLOAD + 4, 12))
            found = x.bad("payload", NVP_VALUE_PAYLOAD + 4, "unused CLASSIFIER_VALUE byte is nonzero");
        if (x.nonzero(NVP_VALUE_AUXILIARY, 4))
            found = x.bad("auxiliary", NVP_VALUE_AUXILIARY, "unused CLASSIFIER_VALUE byte is nonzero");
        return found;
    }
    uint32_t used = 4;
    if (kind == NVP_VK_CUSTOMER_APP_ID || kind == NVP_VK_PORT || kind == NVP_VK_PROTOCOL) used = 2;
    if (kind == NVP_VK_MAC) used = 6;
    if (kind == NVP_VK_IPV6_ADDRESS || kind == NVP_VK_IPV6_CIDR) used = 16;
    if (used < NVP_VALUE_PAYLOAD_BYTES && x.nonzero(NVP_VALUE_PAYLOAD + used, NVP_VALUE_PAYLOAD_BYTES - used))
        found = x.bad("payload", NVP_VALUE_PAYLOAD + used, "unused payload byte is nonzero");
    uint32_t aux = (kind == NVP_VK_IPV4_CIDR || kind == NVP_VK_IPV6_CIDR) ? 1 : 0;
    if (x.nonzero(NVP_VALUE_AUXILIARY + aux, 4 - aux))
        found = x.bad("auxiliary", NVP_VALUE_AUXILIARY + aux, "unused auxiliary byte is nonzero");
    return found;
}

bool check_schedule(Rec &x) {
    uint8_t days = u8(x.r, NVP_SCHED_DAY_MASK);
    if (days == 0 || (days & 0x80)) return x.bad("day_mask", NVP_SCHED_DAY_MASK, "day mask is empty or sets bit 7");
    if (u8(x.r, NVP_SCHED_RESERVED_01) != 0) return x.bad("reserved_01", NVP_SCHED_RESERVED_01, "reserved_01 is nonzero");
    if (u16(x.r, NVP_SCHED_START_MINUTES) > NVP_SCHED_MINUTE_MAX)
        return x.bad("start_minutes", NVP_SCHED_START_MINUTES, "start_minutes exceeds 1439");
    if (u16(x.r, NVP_SCHED_END_MINUTES) > NVP_SCHED_MINUTE_MAX)
        return x.bad("end_minutes", NVP_SCHED_END_MINUTES, "end_minutes exceeds 1439");
    int16_t offset = static_cast<int16_t>(u16(x.r, NVP_SCHED_UTC_OFFSET_MINUTES_I16));
    if (offset % 60 != 0 || offset < -NVP_SCHED_UTC_OFFSET_MAX || offset > NVP_SCHED_UTC_OFFSET_MAX)
        return x.bad("utc_offset_minutes_i16", NVP_SCHED_UTC_OFFSET_MINUTES_I16, "UTC offset is not an allowed whole hour");
    if (x.nonzero(NVP_SCHED_RESERVED_08, 8)) return x.bad("reserved_08", NVP_SCHED_RESERVED_08, "reserved_08 is nonzero");
    return false;
}

bool check_shaper(Rec &x) {
    uint32_t up = u32(x.r, NVP_SHAPER_UP_KBIT);
    uint32_t down = u32(x.r, NVP_SHAPER_DOWN_KBIT);
    if (up != 0 && up < NVP_SHAPER_MIN_KBIT) return x.bad("up_kbit", NVP_SHAPER_UP_KBIT, "up_kbit is below 64");
    if (down != 0 && down < NVP_SHAPER_MIN_KBIT) return x.bad("down_kbit", NVP_SHAPER_DOWN_KBIT, "down_kbit is below 64");
    if (up == 0 && down == 0)
        return x.bad("up_kbit", NVP_SHAPER_UP_KBIT, "shaper leaves both directions unlimited");
    uint8_t per = u8(x.r, NVP_SHAPER_PER_MASK);
    if (per > (NVP_SHAPER_PER_SUBSCRIBER | NVP_SHAPER_PER_APP) && per != NVP_SHAPER_PER_FLOW)
        return x.bad("per_mask", NVP_SHAPER_PER_MASK, "invalid per_mask");
    if (u8(x.r, NVP_SHAPER_FLAGS) != 0) return x.bad("flags", NVP_SHAPER_FLAGS, "flags is nonzero");
    if (x.nonzero(NVP_SHAPER_RESERVED, 14)) return x.bad("reserved", NVP_SHAPER_RESERVED, "reserved is nonzero");
    return false;
}

bool check_classifier(Rec &x) {
    uint8_t mode = u8(x.r, NVP_CLASSIFIER_MODE);
    if (mode != NVP_CLASSIFIER_MODE_FIRST && mode != NVP_CLASSIFIER_MODE_LATEST)
        return x.bad("mode", NVP_CLASSIFIER_MODE, "unknown classifier mode");
    if (u8(x.r, NVP_CLASSIFIER_FLAGS) != 0) return x.bad("flags", NVP_CLASSIFIER_FLAGS, "flags is nonzero");
    uint16_t values = u16(x.r, NVP_CLASSIFIER_VALUE_COUNT);
    if (values < 1 || values > NVP_MAX_VALUES_PER_CLASSIFIER)
        return x.bad("value_count", NVP_CLASSIFIER_VALUE_COUNT, "value_count is outside 1..256");
    if (x.nonzero(NVP_CLASSIFIER_RESERVED, 4)) return x.bad("reserved", NVP_CLASSIFIER_RESERVED, "reserved is nonzero");
    return false;
}

bool check_classifier_value(Rec &x) {
    if (u32(x.r, NVP_CVALUE_CONDITION_COUNT) == 0)
        return x.bad("condition_count", NVP_CVALUE_CONDITION_COUNT, "classifier value condition_count is zero");
    if (u32(x.r, NVP_CVALUE_CONDITION_ROOT) != u32(x.r, NVP_CVALUE_CONDITION_START))
        return x.bad("condition_root", NVP_CVALUE_CONDITION_ROOT, "condition_root does not equal condition_start");
    if (x.nonzero(NVP_CVALUE_RESERVED, 4)) return x.bad("reserved", NVP_CVALUE_RESERVED, "reserved is nonzero");
    return false;
}

bool check_map(Rec &x) {
    uint8_t key = u8(x.r, NVP_MAP_KEY_KIND);
    if (key < NVP_MAP_KEY_IP || key > NVP_MAP_KEY_URL) return x.bad("key_kind", NVP_MAP_KEY_KIND, "unknown map key kind");
    if (x.nonzero(NVP_MAP_RESERVED, 3)) return x.bad("reserved", NVP_MAP_RESERVED, "reserved is nonzero");
    if (u32(x.r, NVP_MAP_CAPACITY) == 0) return x.bad("capacity", NVP_MAP_CAPACITY, "map capacity is zero");
    return false;
}

// The bytes one tracked key of score `r` needs, when its term range lies in a sound SCORE_TERMS.
bool score_cell(const State &s, const uint8_t *r, uint64_t *bytes) {
    const Section &terms = s.sec[NVP_SEC_SCORE_TERMS];
    if (!terms.present || !terms.sound) return false;
    uint64_t start = u32(r, NVP_SCORE_TERM_START);
    uint64_t n = u16(r, NVP_SCORE_TERM_COUNT);
    if (start + n > terms.count) return false;
    uint32_t window = u32(r, NVP_SCORE_WINDOW_SECONDS);
    *bytes = 0;
    for (uint64_t t = start; t < start + n; ++t) {
        const uint8_t *term = record(s, NVP_SEC_SCORE_TERMS, static_cast<uint32_t>(t));
        *bytes += nvp_score_term_cell_bytes(u8(term, NVP_TERM_MEASURE), window, u32(term, NVP_TERM_WINDOW_SECONDS),
                                            u16(term, NVP_TERM_DISTINCT_LIMIT));
    }
    return true;
}

bool check_score(Rec &x) {
    uint8_t lo = u8(x.r, NVP_SCORE_SCALE_MIN);
    uint8_t hi = u8(x.r, NVP_SCORE_SCALE_MAX);
    if (!(1 <= lo && lo < hi && hi <= NVP_SCORE_SCALE_TOP)) {
        if (lo == 0 || lo > 9)
            return x.bad("scale_min", NVP_SCORE_SCALE_MIN, "scale is outside 1 <= scale_min < scale_max <= 10");
        return x.bad("scale_max", NVP_SCORE_SCALE_MAX, "scale is outside 1 <= scale_min < scale_max <= 10");
    }
    uint32_t bands = u8(x.r, NVP_SCORE_BAND_COUNT);
    if (bands != static_cast<uint32_t>(hi - lo + 1))
        return x.bad("band_count", NVP_SCORE_BAND_COUNT, "band_count is not scale_max - scale_min + 1");
    if (u8(x.r, NVP_SCORE_EVICTION) != NVP_SCORE_EVICTION_LRU_SAMPLE_K)
        return x.bad("eviction", NVP_SCORE_EVICTION, "eviction is not LRU_SAMPLE_K");
    uint32_t window = u32(x.r, NVP_SCORE_WINDOW_SECONDS);
    if (window % 60 != 0 || window < NVP_SCORE_WINDOW_MIN || window > NVP_SCORE_WINDOW_MAX)
        return x.bad("window_seconds", NVP_SCORE_WINDOW_SECONDS, "window_seconds is not a whole minute in 60..604800");
    uint32_t capacity = u32(x.r, NVP_SCORE_CAPACITY);
    if ((capacity & (capacity - 1)) != 0 || capacity < NVP_SCORE_CAPACITY_MIN || capacity > NVP_SCORE_CAPACITY_MAX)
        return x.bad("capacity", NVP_SCORE_CAPACITY, "capacity is not a power of two in 256..65536");
    uint8_t per = u8(x.r, NVP_SCORE_PER_FIELD);
    uint8_t key_type;
    uint16_t key_bytes;
    if (!nvp_scope_key(per, &key_type, &key_bytes))
        return x.bad("per_field", NVP_SCORE_PER_FIELD, "per_field is not a scope field");
    if (u8(x.r, NVP_SCORE_PER_KEY_TYPE) != key_type)
        return x.bad("per_key_type", NVP_SCORE_PER_KEY_TYPE, "per_key_type is not the scope field's key type");
    if (u16(x.r, NVP_SCORE_PER_KEY_BYTES) != key_bytes)
        return x.bad("per_key_bytes", NVP_SCORE_PER_KEY_BYTES, "per_key_bytes is not the scope field's key width");
    uint16_t terms = u16(x.r, NVP_SCORE_TERM_COUNT);
    if (terms < 1 || terms > NVP_MAX_TERMS_PER_SCORE)
        return x.bad("term_count", NVP_SCORE_TERM_COUNT, "term_count is outside 1..8");
    uint64_t cell;
    if (score_cell(x.s, x.r, &cell) && cell > NVP_MAX_SCORE_CELL_BYTES)
        return x.bad("term_start", NVP_SCORE_TERM_START, "score cell is %llu bytes, maximum is 8192",
                     static_cast<unsigned long long>(cell));
    if (u16(x.r, NVP_SCORE_RESERVED_30) != 0) return x.bad("reserved_30", NVP_SCORE_RESERVED_30, "reserved_30 is nonzero");
    const uint32_t threshold = NVP_SCORE_BAND_THRESHOLD;
    if (u32(x.r, threshold) != 0) return x.bad("band_threshold", threshold, "the best band's threshold is not zero");
    for (uint32_t i = 1; i < bands; ++i)
        if (u32(x.r, threshold + 4 * i) <= u32(x.r, threshold + 4 * (i - 1)))
            return x.bad("band_threshold", threshold + 4 * i, "band thresholds are not strictly increasing");
    for (uint32_t i = bands; i < NVP_SCORE_BAND_SLOTS; ++i)
        if (u32(x.r, threshold + 4 * i) != 0)
            return x.bad("band_threshold", threshold + 4 * i, "unused band_threshold slot is nonzero");
    const uint32_t rating = NVP_SCORE_BAND_RATING;
    bool rising = u8(x.r, rating + 1) > u8(x.r, rating);
    for (uint32_t i = 0; i < bands; ++i) {
        uint8_t v = u8(x.r, rating + i);
        bool ordered = i == 0 || (rising ? v > u8(x.r, rating + i - 1) : v < u8(x.r, rating + i - 1));
        if (v < lo || v > hi || !ordered)
            return x.bad("band_rating", rating + i, "band ratings do not cover the scale in strictly monotonic order");
    }
    for (uint32_t i = bands; i < NVP_SCORE_BAND_SLOTS; ++i)
        if (u8(x.r, rating + i) != 0) return x.bad("band_rating", rating + i, "unused band_rating slot is nonzero");
    if (x.nonzero(NVP_SCORE_RESERVED_82, 14)) return x.bad("reserved_82", NVP_SCORE_RESERVED_82, "reserved_82 is nonzero");
    return false;
}

bool check_score_term(Rec &x) {
    uint8_t measure = u8(x.r, NVP_TERM_MEASURE);
    if (measure < NVP_MEASURE_COUNT || measure > NVP_MEASURE_DISTINCT)
        return x.bad("measure", NVP_TERM_MEASURE, "measure is outside 1..3");
    uint8_t distinct_field = u8(x.r, NVP_TERM_DISTINCT_FIELD);
    uint16_t limit = u16(x.r, NVP_TERM_DISTINCT_LIMIT);
    if (measure == NVP_MEASURE_DISTINCT) {
        if (!nvp_scope_key(distinct_field, nullptr, nullptr))
            return x.bad("distinct_field", NVP_TERM_DISTINCT_FIELD, "distinct_field is not a scope field");
        if (limit < 1 || limit > NVP_TERM_DISTINCT_LIMIT_MAX)
            return x.bad("distinct_limit", NVP_TERM_DISTINCT_LIMIT, "distinct_limit is outside 1..128");
    } else {
        if (distinct_field != 0)
            return x.bad("distinct_field", NVP_TERM_DISTINCT_FIELD, "distinct_field is nonzero for another measure");
        if (limit != 0)
            return x.bad("distinct_limit", NVP_TERM_DISTINCT_LIMIT, "distinct_limit is nonzero for another measure");
    }
    uint32_t window = u32(x.r, NVP_TERM_WINDOW_SECONDS);
    if (measure != NVP_MEASURE_WINDOWS) {
        if (window != 0)
            return x.bad("window_seconds", NVP_TERM_WINDOW_SECONDS, "window_seconds is nonzero for another measure");
    } else {
        uint32_t score = u32(x.r, NVP_TERM_SCORE_INDEX);
        if (score < count(x.s, NVP_SEC_SCORES)) {
            uint32_t total = u32(record(x.s, NVP_SEC_SCORES, score), NVP_SCORE_WINDOW_SECONDS);
            if (window == 0 || total % window != 0 || total / window < 1 || total / window > NVP_TERM_WINDOWS_MAX)
                return x.bad("window_seconds", NVP_TERM_WINDOW_SECONDS,
                             "window_seconds does not divide the score window into 1..512 windows");
        }
    }
    if (u32(x.r, NVP_TERM_WEIGHT) == 0) return x.bad("weight", NVP_TERM_WEIGHT, "weight is zero");
    if (u32(x.r, NVP_TERM_MAX) == 0) return x.bad("max", NVP_TERM_MAX, "max is zero");
    if (u32(x.r, NVP_TERM_CONDITION_COUNT) == 0)
        return x.bad("condition_count", NVP_TERM_CONDITION_COUNT, "score term condition_count is zero");
    if (u32(x.r, NVP_TERM_CONDITION_ROOT) != u32(x.r, NVP_TERM_CONDITION_START))
        return x.bad("condition_root", NVP_TERM_CONDITION_ROOT, "condition_root does not equal condition_start");
    if (x.nonzero(NVP_TERM_RESERVED, 8)) return x.bad("reserved", NVP_TERM_RESERVED, "reserved is nonzero");
    return false;
}

using Checker = bool (*)(Rec &);

const Checker kCheckers[NVP_SEC_LAST + 1] = {
    nullptr,         nullptr,          check_app,    check_relabel,          check_chain,
    check_rule,      check_condition,  check_value,  check_schedule,         check_shaper,
    check_classifier, check_classifier_value, check_map, check_score,        check_score_term,
};

// Leaves on flow.classifier owned by a relabel, classifier value or score term.
void classifier_reads(State &s) {
    mark_owners(s);
    uint32_t conditions = count(s, NVP_SEC_CONDITIONS);
    for_each_owner(s, [&](const Owner &o) {
        if (o.section == NVP_SEC_RULES || !owner_marked(s, o)) return;
        if (o.section == NVP_SEC_SCORE_TERMS && s.version < 9) return;
        const char *message = o.section == NVP_SEC_SCORE_TERMS ? "a score term cannot read a classifier"
                                                                : "a classifier read is valid only in RULES conditions";
        for (uint32_t c = o.start; c < o.start + o.count && c < conditions; ++c) {
            const uint8_t *r = record(s, NVP_SEC_CONDITIONS, c);
            if (u8(r, NVP_COND_KIND) == NVP_COND_LEAF && u8(r, NVP_COND_FIELD) == NVP_FIELD_CLASSIFIER)
                offer_record(s, NVP_RECORD_RANGE, NVP_SEC_CONDITIONS, c, "field", NVP_COND_FIELD, "%s", message);
        }
    });
}

// flow.classifier leaves hold classifier values only, and classifier values sit only there.
void classifier_values_paired(State &s) {
    uint32_t values = count(s, NVP_SEC_VALUES);
    for (uint32_t c = 0; c < count(s, NVP_SEC_CONDITIONS); ++c) {
        const uint8_t *leaf = record(s, NVP_SEC_CONDITIONS, c);
        if (u8(leaf, NVP_COND_KIND) != NVP_COND_LEAF) continue;
        uint64_t start = u32(leaf, NVP_COND_VALUE_START);
        uint64_t n = u32(leaf, NVP_COND_VALUE_COUNT);
        if (start + n > values) continue;
        bool classifier_field = u8(leaf, NVP_COND_FIELD) == NVP_FIELD_CLASSIFIER;
        for (uint64_t v = start; v < start + n; ++v) {
            bool classifier_kind = u8(record(s, NVP_SEC_VALUES, static_cast<uint32_t>(v)), NVP_VALUE_KIND) ==
                                   NVP_VK_CLASSIFIER_VALUE;
            if (classifier_field != classifier_kind)
                offer_record(s, NVP_RECORD_RANGE, NVP_SEC_VALUES, static_cast<uint32_t>(v), "kind", NVP_VALUE_KIND,
                             "field 17 and value kind 13 occur only together");
        }
    }
}

}  // namespace

bool tables_pass(State &s) {
    if (!pool_header(s)) return true;

    HeaderFinding findings[NVP_SEC_LAST + 1];
    bool header_bad[NVP_SEC_LAST + 1] = {};
    for (uint32_t code = NVP_SEC_APPS; code <= s.rules->last_code; ++code) {
        Section &t = s.sec[code];
        if (!t.present) continue;
        header_bad[code] = table_header(s, code, &findings[code]);
        if (header_bad[code]) continue;
        t.sound = true;
        t.width = nvp_record_bytes(code, s.version);
        t.count = u32(t.payload, NVP_T_RECORD_COUNT);
    }
    // A table whose header fails keeps no records, so later readers see it as empty.
    for (uint32_t code = NVP_SEC_APPS; code <= s.rules->last_code; ++code) {
        Section &t = s.sec[code];
        if (!t.present) continue;
        if (header_bad[code]) {
            const HeaderFinding &f = findings[code];
            offer(s, f.code, code, nv_nvpolicy_section_name(code), -1, f.field, t.offset + f.offset, "%s", f.message);
            return true;
        }
        for (uint32_t i = 0; i < t.count; ++i) {
            Rec x{s, code, i, record(s, code, i)};
            if (kCheckers[code](x)) break;
        }
        if (code == NVP_SEC_CONDITIONS && s.version >= 6) classifier_reads(s);
        if (code == NVP_SEC_VALUES && s.version >= 6) classifier_values_paired(s);
        if (s.fault.held) return true;
    }
    return false;
}

}  // namespace nvp
