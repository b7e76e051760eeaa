// The strings and canonical pass: string references, the pool's own form, canonical
// strings, and the order and uniqueness of records.
#include <string.h>

#include <utility>

#include "signatures/pools.h"
#include "verify/nvpolicy_verify_state.h"

namespace nvp {

namespace {

struct StringField {
    uint32_t section;
    const char *field;
    uint32_t offset;
};

// Every string-id field of the tables, in table and offset order; VALUES payloads apart.
const StringField kStringFields[] = {
    {NVP_SEC_APPS, "name_str_id", NVP_APP_NAME_STR_ID},
    {NVP_SEC_APPS, "slug_str_id", NVP_APP_SLUG_STR_ID},
    {NVP_SEC_APPS, "category_str_id", NVP_APP_CATEGORY_STR_ID},
    {NVP_SEC_RELABELS, "name_str_id", NVP_RELABEL_NAME_STR_ID},
    {NVP_SEC_CHAINS, "name_str_id", NVP_CHAIN_NAME_STR_ID},
    {NVP_SEC_RULES, "name_str_id", NVP_RULE_NAME_STR_ID},
    {NVP_SEC_SHAPERS, "name_str_id", NVP_SHAPER_NAME_STR_ID},
    {NVP_SEC_CLASSIFIERS, "name_str_id", NVP_CLASSIFIER_NAME_STR_ID},
    {NVP_SEC_CLASSIFIER_VALUES, "name_str_id", NVP_CVALUE_NAME_STR_ID},
    {NVP_SEC_MAPS, "name_str_id", NVP_MAP_NAME_STR_ID},
    {NVP_SEC_MAPS, "file_str_id", NVP_MAP_FILE_STR_ID},
    {NVP_SEC_SCORES, "name_str_id", NVP_SCORE_NAME_STR_ID},
    {NVP_SEC_SCORES, "title_str_id", NVP_SCORE_TITLE_STR_ID},
    {NVP_SEC_SCORE_TERMS, "name_str_id", NVP_TERM_NAME_STR_ID},
    {NVP_SEC_SCORE_TERMS, "label_str_id", NVP_TERM_LABEL_STR_ID},
};

// Tables whose name_str_id follows the name rule.
const uint32_t kNamed[] = {NVP_SEC_RELABELS, NVP_SEC_CHAINS,     NVP_SEC_RULES,           NVP_SEC_SHAPERS,
                           NVP_SEC_CLASSIFIERS, NVP_SEC_CLASSIFIER_VALUES, NVP_SEC_SCORES, NVP_SEC_SCORE_TERMS};

bool string_kind(uint8_t kind) {
    return kind == NVP_VK_APP_SLUG || kind == NVP_VK_HOSTNAME || kind == NVP_VK_TEXT || kind == NVP_VK_CATEGORY_SLUG;
}

void mark(State &s, uint32_t id) { s.referenced[id / 64] |= uint64_t{1} << (id % 64); }
bool marked(const State &s, uint32_t id) { return (s.referenced[id / 64] >> (id % 64)) & 1; }

void reference(State &s, uint32_t section, uint32_t i, const char *field, uint32_t offset) {
    uint32_t id = u32(record(s, section, i), offset);
    if (id == 0 || id > s.string_count)
        offer_record(s, NVP_STRING_REF, section, i, field, offset, "string reference is null or out of range");
    else
        mark(s, id);
}

void references(State &s) {
    memset(s.referenced, 0, sizeof s.referenced);
    for (uint32_t section = NVP_SEC_APPS; section <= s.rules->last_code; ++section) {
        for (uint32_t i = 0; i < count(s, section); ++i) {
            for (const StringField &f : kStringFields)
                if (f.section == section) reference(s, section, i, f.field, f.offset);
            if (section == NVP_SEC_VALUES && string_kind(u8(record(s, section, i), NVP_VALUE_KIND)))
                reference(s, section, i, "payload.str_id", NVP_VALUE_PAYLOAD);
        }
    }
}

uint64_t ref_offset(const State &s, uint32_t index, uint32_t field) {
    return s.sec[NVP_SEC_STRING_POOL].offset + NVP_POOL_HEADER_BYTES + uint64_t{NVP_POOL_REF_BYTES} * index + field;
}

void pool_fault(State &s, int code, uint32_t index, const char *field, uint32_t field_offset, const char *message) {
    offer(s, code, NVP_SEC_STRING_POOL, "STRING_POOL", index, field, ref_offset(s, index, field_offset), "%s", message);
}

bool less(const uint8_t *a, uint32_t an, const uint8_t *b, uint32_t bn) {
    int c = memcmp(a, b, an < bn ? an : bn);
    return c < 0 || (c == 0 && an < bn);
}

void unreferenced(State &s) {
    for (uint32_t id = 1; id <= s.string_count; ++id) {
        if (marked(s, id)) continue;
        pool_fault(s, NVP_RECORD_CANONICAL, id - 1, "data_relative_offset", NVP_REF_DATA_RELATIVE_OFFSET,
                   "pooled string is not referenced");
        return;
    }
}

// The pool's references and strings; false when a reference breaks the dense layout, after
// which no string may be read.
bool pool(State &s) {
    uint64_t running = 0;
    const uint8_t *previous = nullptr;
    uint32_t previous_length = 0;
    for (uint32_t i = 0; i < s.string_count; ++i) {
        const uint8_t *ref = s.refs + uint64_t{NVP_POOL_REF_BYTES} * i;
        uint32_t offset = u32(ref, NVP_REF_DATA_RELATIVE_OFFSET);
        uint32_t length = u32(ref, NVP_REF_LENGTH);
        if (offset != running || uint64_t{offset} + length + 1 > s.data_bytes) {
            pool_fault(s, NVP_STRING_REF, i, "data_relative_offset", NVP_REF_DATA_RELATIVE_OFFSET,
                       "string reference is not dense or is out of range");
            return false;
        }
        const uint8_t *text = s.strings + offset;
        if (text[length] != 0)
            pool_fault(s, NVP_STRING_REF, i, "length", NVP_REF_LENGTH, "string is not followed by one zero byte");
        if (memchr(text, 0, length) || !nrc_abi9_utf8(text, length))
            pool_fault(s, NVP_STRING_REF, i, "length", NVP_REF_LENGTH, "string is invalid UTF-8 or contains U+0000");
        if (previous && !less(previous, previous_length, text, length))
            pool_fault(s, NVP_RECORD_CANONICAL, i - 1, "data_relative_offset", NVP_REF_DATA_RELATIVE_OFFSET,
                       "strings are not strictly bytewise sorted");
        previous = text;
        previous_length = length;
        running += uint64_t{length} + 1;
    }
    if (running != s.data_bytes)
        offer(s, NVP_TABLE_HEADER, NVP_SEC_STRING_POOL, "STRING_POOL", -1, "data_bytes",
              s.sec[NVP_SEC_STRING_POOL].offset + NVP_P_DATA_BYTES, "string references do not densely cover the data area");
    return true;
}

bool slug_byte(uint8_t c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return !first && (c == '.' || c == '_' || c == '-');
}

bool is_name(const uint8_t *p, uint32_t n) {
    if (n < 1 || n > NVP_NAME_MAX) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] == '\n' || p[i] == '\r' || p[i] == '"' || p[i] == '\\') return false;
    return true;
}

bool is_title(const uint8_t *p, uint32_t n) {
    if (n < 1 || n > NVP_TITLE_MAX) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] == 0x7F) return false;
    return true;
}

bool is_slug(const uint8_t *p, uint32_t n) {
    if (n < 1 || n > NVP_APP_SLUG_MAX) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!slug_byte(p[i], i == 0)) return false;
    return true;
}

bool is_map_name(const uint8_t *p, uint32_t n) {
    if (n < 1 || n > NVP_MAP_NAME_MAX) return false;
    for (uint32_t i = 0; i < n; ++i) {
        bool ok = (p[i] >= 'a' && p[i] <= 'z') || p[i] == '_' || (i > 0 && p[i] >= '0' && p[i] <= '9');
        if (!ok) return false;
    }
    return true;
}

bool is_relative_path(const uint8_t *p, uint32_t n) {
    if (n == 0 || p[0] == '/') return false;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        if (i < n && p[i] != '/') continue;
        uint32_t len = i - start;
        if (len == 0 || (len == 2 && p[start] == '.' && p[start + 1] == '.')) return false;
        start = i + 1;
    }
    return true;
}

// Checks the string named by a field of record i with `ok`; out-of-range ids are skipped.
template <typename Ok>
void canonical(State &s, uint32_t section, uint32_t i, const char *field, uint32_t offset, Ok ok, const char *message) {
    uint32_t length;
    const uint8_t *text = string_of(s, u32(record(s, section, i), offset), &length);
    if (text && !ok(text, length)) offer_record(s, NVP_RECORD_CANONICAL, section, i, field, offset, "%s", message);
}

void canonical_strings(State &s) {
    const char *app = "string does not meet the field's canonical constraints";
    auto name_or_category = [](uint32_t max) {
        return [max](const uint8_t *, uint32_t n) { return n >= 1 && n <= max; };
    };
    for (uint32_t i = 0; i < count(s, NVP_SEC_APPS); ++i) {
        canonical(s, NVP_SEC_APPS, i, "name_str_id", NVP_APP_NAME_STR_ID, name_or_category(NVP_APP_NAME_MAX), app);
        canonical(s, NVP_SEC_APPS, i, "slug_str_id", NVP_APP_SLUG_STR_ID, is_slug, app);
        canonical(s, NVP_SEC_APPS, i, "category_str_id", NVP_APP_CATEGORY_STR_ID,
                  name_or_category(NVP_APP_CATEGORY_MAX), app);
    }
    for (uint32_t section : kNamed)
        for (uint32_t i = 0; i < count(s, section); ++i)
            canonical(s, section, i, "name_str_id", 0, is_name, "name does not meet canonical constraints");
    if (s.version >= 9) {
        const char *message = "title or label does not meet canonical constraints";
        for (uint32_t i = 0; i < count(s, NVP_SEC_SCORES); ++i)
            canonical(s, NVP_SEC_SCORES, i, "title_str_id", NVP_SCORE_TITLE_STR_ID, is_title, message);
        for (uint32_t i = 0; i < count(s, NVP_SEC_SCORE_TERMS); ++i)
            canonical(s, NVP_SEC_SCORE_TERMS, i, "label_str_id", NVP_TERM_LABEL_STR_ID, is_title, message);
    }
    for (uint32_t i = 0; i < count(s, NVP_SEC_VALUES); ++i) {
        uint8_t kind = u8(record(s, NVP_SEC_VALUES, i), NVP_VALUE_KIND);
        if (!string_kind(kind)) continue;
        bool empty_refused = kind == NVP_VK_APP_SLUG || kind == NVP_VK_CATEGORY_SLUG || s.version < 5;
        uint32_t max = kind == NVP_VK_HOSTNAME ? uint32_t{NVP_HOSTNAME_MAX} : UINT32_MAX;
        canonical(
            s, NVP_SEC_VALUES, i, "payload.str_id", NVP_VALUE_PAYLOAD,
            [&](const uint8_t *, uint32_t n) { return !(n == 0 && empty_refused) && n <= max; },
            "value string length is invalid");
    }
    if (s.version >= 8) {
        for (uint32_t i = 0; i < count(s, NVP_SEC_MAPS); ++i) {
            canonical(s, NVP_SEC_MAPS, i, "name_str_id", NVP_MAP_NAME_STR_ID, is_map_name,
                      "map name is not a lowercase identifier of 1..31 bytes");
            canonical(s, NVP_SEC_MAPS, i, "file_str_id", NVP_MAP_FILE_STR_ID, is_relative_path,
                      "map file is not a nonempty relative path without empty or .. segments");
        }
    }
}

void canon(State &s, uint32_t section, uint32_t i, const char *field, uint32_t offset, const char *message) {
    offer_record(s, NVP_RECORD_CANONICAL, section, i, field, offset, "%s", message);
}

// Every pair of records (i, j > i) of a table.
template <typename F>
void pairs(const State &s, uint32_t section, F f) {
    uint32_t n = count(s, section);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j) f(i, record(s, section, i), j, record(s, section, j));
}

// A table sorted by name: each name after the previous one's, no name twice.
void sorted_names(State &s, uint32_t section, const char *message) {
    for (uint32_t i = 1; i < count(s, section); ++i)
        if (u32(record(s, section, i), 0) < u32(record(s, section, i - 1), 0))
            canon(s, section, i - 1, "name_str_id", 0, message);
    pairs(s, section, [&](uint32_t, const uint8_t *a, uint32_t j, const uint8_t *b) {
        if (u32(a, 0) == u32(b, 0)) canon(s, section, j, "name_str_id", 0, "duplicate name");
    });
}

// Names unique among records that share the owner field at `owner`.
void unique_within(State &s, uint32_t section, uint32_t owner, const char *message) {
    pairs(s, section, [&](uint32_t, const uint8_t *a, uint32_t j, const uint8_t *b) {
        if (u32(a, 0) == u32(b, 0) && u32(a, owner) == u32(b, owner)) canon(s, section, j, "name_str_id", 0, message);
    });
}

// Whether each record's key is above the previous record's: then no later record sorts
// before an earlier one, and no two share a key.
template <typename Key>
bool ascending(const State &s, uint32_t section, Key key) {
    for (uint32_t i = 1; i < count(s, section); ++i)
        if (!(key(record(s, section, i - 1)) < key(record(s, section, i)))) return false;
    return true;
}

// Whether no two records share the string id at `field`.
bool unique_ids(State &s, uint32_t section, uint32_t field) {
    bool unique = true;
    uint32_t n = count(s, section);
    for (uint32_t i = 0; i < n && unique; ++i) {
        uint32_t id = u32(record(s, section, i), field);
        if (id >= NVP_MAX_STRING_IDS) continue;
        if ((s.scratch[id / 64] >> (id % 64)) & 1) unique = false;
        s.scratch[id / 64] |= uint64_t{1} << (id % 64);
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = u32(record(s, section, i), field);
        if (id < NVP_MAX_STRING_IDS) s.scratch[id / 64] &= ~(uint64_t{1} << (id % 64));
    }
    return unique;
}

// The pairwise checks below find every order and duplicate fault; a table that is strictly
// ascending with unique names has none, which a linear scan shows, so they run only when it
// does not.
void order(State &s) {
    memset(s.scratch, 0, sizeof s.scratch);
    bool apps_canonical = ascending(s, NVP_SEC_APPS, [](const uint8_t *r) { return u16(r, NVP_APP_APP_ID); }) &&
                          unique_ids(s, NVP_SEC_APPS, NVP_APP_NAME_STR_ID) &&
                          unique_ids(s, NVP_SEC_APPS, NVP_APP_SLUG_STR_ID);
    bool relabels_canonical =
        ascending(s, NVP_SEC_RELABELS,
                  [](const uint8_t *r) {
                      return std::make_pair(-int64_t{i32(r, NVP_RELABEL_PRIORITY_I32)}, u32(r, NVP_RELABEL_NAME_STR_ID));
                  }) &&
        unique_ids(s, NVP_SEC_RELABELS, NVP_RELABEL_NAME_STR_ID);
    bool chains_canonical =
        ascending(s, NVP_SEC_CHAINS, [](const uint8_t *r) { return i32(r, NVP_CHAIN_POSITION_I32); }) &&
        unique_ids(s, NVP_SEC_CHAINS, NVP_CHAIN_NAME_STR_ID);
    bool rules_canonical =
        ascending(s, NVP_SEC_RULES,
                  [](const uint8_t *r) {
                      return std::make_pair(u32(r, NVP_RULE_CHAIN_INDEX), i32(r, NVP_RULE_POSITION_I32));
                  }) &&
        unique_ids(s, NVP_SEC_RULES, NVP_RULE_NAME_STR_ID);

    if (!apps_canonical) pairs(s, NVP_SEC_APPS, [&](uint32_t i, const uint8_t *a, uint32_t j, const uint8_t *b) {
        uint16_t ia = u16(a, NVP_APP_APP_ID), ib = u16(b, NVP_APP_APP_ID);
        if (ib < ia) canon(s, NVP_SEC_APPS, i, "app_id", NVP_APP_APP_ID, "apps are not sorted by app_id");
        if (ib == ia) canon(s, NVP_SEC_APPS, j, "app_id", NVP_APP_APP_ID, "duplicate app_id");
        if (u32(a, NVP_APP_NAME_STR_ID) == u32(b, NVP_APP_NAME_STR_ID))
            canon(s, NVP_SEC_APPS, j, "name_str_id", NVP_APP_NAME_STR_ID, "duplicate app name");
        if (u32(a, NVP_APP_SLUG_STR_ID) == u32(b, NVP_APP_SLUG_STR_ID))
            canon(s, NVP_SEC_APPS, j, "slug_str_id", NVP_APP_SLUG_STR_ID, "duplicate app slug");
    });
    if (!relabels_canonical) pairs(s, NVP_SEC_RELABELS, [&](uint32_t i, const uint8_t *a, uint32_t j, const uint8_t *b) {
        int32_t pa = i32(a, NVP_RELABEL_PRIORITY_I32), pb = i32(b, NVP_RELABEL_PRIORITY_I32);
        uint32_t na = u32(a, NVP_RELABEL_NAME_STR_ID), nb = u32(b, NVP_RELABEL_NAME_STR_ID);
        if (pb > pa)
            canon(s, NVP_SEC_RELABELS, i, "priority_i32", NVP_RELABEL_PRIORITY_I32,
                  "relabels are not in descending priority order");
        if (pb == pa && nb < na)
            canon(s, NVP_SEC_RELABELS, i, "name_str_id", NVP_RELABEL_NAME_STR_ID,
                  "equal-priority relabels are not in name order");
        if (na == nb) canon(s, NVP_SEC_RELABELS, j, "name_str_id", NVP_RELABEL_NAME_STR_ID, "duplicate name");
    });
    if (!chains_canonical) pairs(s, NVP_SEC_CHAINS, [&](uint32_t i, const uint8_t *a, uint32_t j, const uint8_t *b) {
        int32_t pa = i32(a, NVP_CHAIN_POSITION_I32), pb = i32(b, NVP_CHAIN_POSITION_I32);
        if (pb < pa) canon(s, NVP_SEC_CHAINS, i, "position_i32", NVP_CHAIN_POSITION_I32, "chains are not sorted by position");
        if (pb == pa) canon(s, NVP_SEC_CHAINS, j, "position_i32", NVP_CHAIN_POSITION_I32, "duplicate chain position");
        if (u32(a, NVP_CHAIN_NAME_STR_ID) == u32(b, NVP_CHAIN_NAME_STR_ID))
            canon(s, NVP_SEC_CHAINS, j, "name_str_id", NVP_CHAIN_NAME_STR_ID, "duplicate name");
    });
    if (!rules_canonical) pairs(s, NVP_SEC_RULES, [&](uint32_t i, const uint8_t *a, uint32_t j, const uint8_t *b) {
        uint32_t ca = u32(a, NVP_RULE_CHAIN_INDEX), cb = u32(b, NVP_RULE_CHAIN_INDEX);
        int32_t pa = i32(a, NVP_RULE_POSITION_I32), pb = i32(b, NVP_RULE_POSITION_I32);
        if (cb < ca) canon(s, NVP_SEC_RULES, i, "chain_index", NVP_RULE_CHAIN_INDEX, "rules are not grouped in chain order");
        if (cb == ca && pb < pa)
            canon(s, NVP_SEC_RULES, i, "position_i32", NVP_RULE_POSITION_I32,
                  "rules are not in position order within a chain");
        if (cb == ca && pb == pa)
            canon(s, NVP_SEC_RULES, j, "position_i32", NVP_RULE_POSITION_I32, "duplicate position within chain");
        if (u32(a, NVP_RULE_NAME_STR_ID) == u32(b, NVP_RULE_NAME_STR_ID))
            canon(s, NVP_SEC_RULES, j, "name_str_id", NVP_RULE_NAME_STR_ID, "duplicate name");
    });
    if (s.version >= 4) sorted_names(s, NVP_SEC_SHAPERS, "shapers are not sorted by name bytes");
    if (s.version >= 6) {
        sorted_names(s, NVP_SEC_CLASSIFIERS, "classifiers are not sorted by name bytes");
        unique_within(s, NVP_SEC_CLASSIFIER_VALUES, NVP_CVALUE_CLASSIFIER_INDEX,
                      "duplicate value name within one classifier");
    }
    if (s.version >= 8)
        pairs(s, NVP_SEC_MAPS, [&](uint32_t, const uint8_t *a, uint32_t j, const uint8_t *b) {
            if (u32(a, NVP_MAP_NAME_STR_ID) == u32(b, NVP_MAP_NAME_STR_ID))
                canon(s, NVP_SEC_MAPS, j, "name_str_id", NVP_MAP_NAME_STR_ID, "duplicate name");
        });
    if (s.version >= 9) {
        sorted_names(s, NVP_SEC_SCORES, "scores are not sorted by name bytes");
        unique_within(s, NVP_SEC_SCORE_TERMS, NVP_TERM_SCORE_INDEX, "duplicate term name within one score");
    }
}

}  // namespace

bool strings_pass(State &s) {
    references(s);
    if (!pool(s)) {
        unreferenced(s);
        return true;
    }
    unreferenced(s);
    canonical_strings(s);
    order(s);
    return s.fault.held;
}

}  // namespace nvp
