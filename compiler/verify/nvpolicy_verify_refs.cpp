// The cross-reference pass: ownership partitions of conditions, values, rules, classifier
// values and score terms; condition tree shape; field, operator and value compatibility;
// references between tables.
#include <string.h>

#include "verify/nvpolicy_verify_state.h"

namespace nvp {

namespace {

struct OwnerFields {
    uint32_t start;
    uint32_t count;
};

OwnerFields owner_fields(uint32_t section) {
    switch (section) {
        case NVP_SEC_RELABELS: return {NVP_RELABEL_CONDITION_START, NVP_RELABEL_CONDITION_COUNT};
        case NVP_SEC_RULES: return {NVP_RULE_CONDITION_START, NVP_RULE_CONDITION_COUNT};
        case NVP_SEC_CLASSIFIER_VALUES: return {NVP_CVALUE_CONDITION_START, NVP_CVALUE_CONDITION_COUNT};
        default: return {NVP_TERM_CONDITION_START, NVP_TERM_CONDITION_COUNT};
    }
}

bool root_right(const State &s, const Owner &o) {
    const uint8_t *r = record(s, o.section, o.index);
    switch (o.section) {
        case NVP_SEC_RELABELS: return u32(r, NVP_RELABEL_CONDITION_ROOT_PLUS1) == uint64_t{o.start} + 1;
        case NVP_SEC_RULES: return u32(r, NVP_RULE_CONDITION_ROOT) == o.start;
        case NVP_SEC_CLASSIFIER_VALUES: return u32(r, NVP_CVALUE_CONDITION_ROOT) == o.start;
        default: return u32(r, NVP_TERM_CONDITION_ROOT) == o.start;
    }
}

bool *mark_of(State &s, const Owner &o) {
    switch (o.section) {
        case NVP_SEC_RELABELS: return &s.relabel_owner[o.index];
        case NVP_SEC_RULES: return &s.rule_owner[o.index];
        case NVP_SEC_CLASSIFIER_VALUES: return &s.cvalue_owner[o.index];
        default: return &s.term_owner[o.index];
    }
}

void cross(State &s, uint32_t section, uint32_t i, const char *field, uint32_t offset, const char *message) {
    offer_record(s, NVP_CROSS_REFERENCE, section, i, field, offset, "%s", message);
}

void condition_ranges(State &s) {
    uint64_t position = 0;
    uint32_t conditions = count(s, NVP_SEC_CONDITIONS);
    for_each_owner(s, [&](const Owner &o) {
        OwnerFields f = owner_fields(o.section);
        if (o.start != position)
            cross(s, o.section, o.index, "condition_start", f.start, "condition ranges are not a dense ownership partition");
        if (o.section == NVP_SEC_RELABELS && !root_right(s, o))
            cross(s, o.section, o.index, "condition_root_plus1", NVP_RELABEL_CONDITION_ROOT_PLUS1,
                  "condition root is not condition_start + 1");
        if (uint64_t{o.start} + o.count > conditions)
            cross(s, o.section, o.index, "condition_count", f.count, "condition range is out of bounds");
        if (o.section == NVP_SEC_RULES && !root_right(s, o))
            cross(s, o.section, o.index, "condition_root", NVP_RULE_CONDITION_ROOT,
                  "condition_root does not equal condition_start");
        position += o.count;
    });
    for (uint32_t i = 0; i < count(s, NVP_SEC_RELABELS); ++i) {
        const uint8_t *r = record(s, NVP_SEC_RELABELS, i);
        if (u32(r, NVP_RELABEL_CONDITION_COUNT) != 0) continue;
        if (u32(r, NVP_RELABEL_CONDITION_START) != 0)
            cross(s, NVP_SEC_RELABELS, i, "condition_start", NVP_RELABEL_CONDITION_START,
                  "absent condition has nonzero start");
        if (u32(r, NVP_RELABEL_CONDITION_ROOT_PLUS1) != 0)
            cross(s, NVP_SEC_RELABELS, i, "condition_root_plus1", NVP_RELABEL_CONDITION_ROOT_PLUS1,
                  "absent condition has nonzero root");
    }
    if (position != conditions)
        offer_table(s, NVP_CROSS_REFERENCE, NVP_SEC_CONDITIONS, "condition records are not completely owned");
}

// Walks the leaves of a well-formed owner in record order, advancing the value position.
void leaf_values(State &s, const Owner &o, uint64_t *position) {
    uint32_t values = count(s, NVP_SEC_VALUES);
    for (uint32_t c = o.start; c < o.start + o.count; ++c) {
        const uint8_t *leaf = record(s, NVP_SEC_CONDITIONS, c);
        if (u8(leaf, NVP_COND_KIND) != NVP_COND_LEAF) continue;
        uint32_t start = u32(leaf, NVP_COND_VALUE_START);
        uint32_t n = u32(leaf, NVP_COND_VALUE_COUNT);
        if (start != *position)
            cross(s, NVP_SEC_CONDITIONS, c, "value_start", NVP_COND_VALUE_START, "leaf values are not densely owned");
        if (uint64_t{start} + n > values)
            cross(s, NVP_SEC_CONDITIONS, c, "value_count", NVP_COND_VALUE_COUNT, "leaf values are out of bounds");
        *position += n;
    }
}

bool seen(State &s, uint32_t id) { return (s.scratch[id / 64] >> (id % 64)) & 1; }
void set_seen(State &s, uint32_t id, bool on) {
    if (on)
        s.scratch[id / 64] |= uint64_t{1} << (id % 64);
    else
        s.scratch[id / 64] &= ~(uint64_t{1} << (id % 64));
}

void relabel_values(State &s, uint32_t i, uint64_t *position) {
    const uint8_t *r = record(s, NVP_SEC_RELABELS, i);
    uint32_t values = count(s, NVP_SEC_VALUES);
    uint32_t start = u32(r, NVP_RELABEL_REPLACED_VALUE_START);
    uint32_t n = u32(r, NVP_RELABEL_REPLACED_VALUE_COUNT);
    uint32_t target = u32(r, NVP_RELABEL_TARGET_VALUE_INDEX);
    if (start != *position)
        cross(s, NVP_SEC_RELABELS, i, "replaced_value_start", NVP_RELABEL_REPLACED_VALUE_START,
              "value ranges are not a dense ownership partition");
    bool inside = uint64_t{start} + n <= values;
    if (!inside)
        cross(s, NVP_SEC_RELABELS, i, "replaced_value_count", NVP_RELABEL_REPLACED_VALUE_COUNT,
              "replaced values are out of bounds");
    if (target != uint64_t{start} + n || target >= values)
        cross(s, NVP_SEC_RELABELS, i, "target_value_index", NVP_RELABEL_TARGET_VALUE_INDEX,
              "target is not the singleton after replaced values");
    if (inside) {
        bool dns = false;
        for (uint32_t v = start; v < start + n; ++v) {
            const uint8_t *value = record(s, NVP_SEC_VALUES, v);
            if (u8(value, NVP_VALUE_KIND) != NVP_VK_APP_SLUG) {
                cross(s, NVP_SEC_VALUES, v, "kind", NVP_VALUE_KIND, "relabel replaced value is not APP_SLUG");
                continue;
            }
            uint32_t id = u32(value, NVP_VALUE_PAYLOAD);
            if (seen(s, id))
                cross(s, NVP_SEC_VALUES, v, "payload.str_id", NVP_VALUE_PAYLOAD,
                      "relabel replaced values contain a duplicate slug");
            set_seen(s, id, true);
            uint32_t length;
            const uint8_t *slug = string_of(s, id, &length);
            if (slug && length == 3 && memcmp(slug, "dns", 3) == 0) dns = true;
        }
        for (uint32_t v = start; v < start + n; ++v) {
            const uint8_t *value = record(s, NVP_SEC_VALUES, v);
            if (u8(value, NVP_VALUE_KIND) == NVP_VK_APP_SLUG) set_seen(s, u32(value, NVP_VALUE_PAYLOAD), false);
        }
        if (dns && !(u32(r, NVP_RELABEL_FLAGS) & NVP_RELABEL_FLAG_REPLACES_DNS))
            cross(s, NVP_SEC_RELABELS, i, "flags", NVP_RELABEL_FLAGS, "a relabel replacing dns must set REPLACES_DNS");
    }
    if (target < values) {
        uint8_t kind = u8(record(s, NVP_SEC_VALUES, target), NVP_VALUE_KIND);
        if (kind != NVP_VK_APP_SLUG && kind != NVP_VK_CUSTOMER_APP_ID)
            cross(s, NVP_SEC_VALUES, target, "kind", NVP_VALUE_KIND, "relabel target is not APP_SLUG or CUSTOMER_APP_ID");
    }
    *position += uint64_t{n} + 1;
}

void value_ranges(State &s) {
    memset(s.scratch, 0, sizeof s.scratch);
    uint64_t position = 0;
    for (uint32_t i = 0; i < count(s, NVP_SEC_RELABELS); ++i) {
        relabel_values(s, i, &position);
        const uint8_t *r = record(s, NVP_SEC_RELABELS, i);
        Owner o{NVP_SEC_RELABELS, i, u32(r, NVP_RELABEL_CONDITION_START), u32(r, NVP_RELABEL_CONDITION_COUNT)};
        if (o.count != 0 && owner_marked(s, o)) leaf_values(s, o, &position);
    }
    for_each_owner(s, [&](const Owner &o) {
        if (o.section != NVP_SEC_RELABELS && owner_marked(s, o)) leaf_values(s, o, &position);
    });
    if (position != count(s, NVP_SEC_VALUES))
        offer_table(s, NVP_CROSS_REFERENCE, NVP_SEC_VALUES, "value records are not completely owned");
}

void chain_ranges(State &s) {
    uint64_t position = 0;
    uint32_t chains = count(s, NVP_SEC_CHAINS);
    uint32_t rules = count(s, NVP_SEC_RULES);
    for (uint32_t c = 0; c < chains; ++c) {
        const uint8_t *chain = record(s, NVP_SEC_CHAINS, c);
        uint32_t start = u32(chain, NVP_CHAIN_RULE_START);
        uint32_t n = u32(chain, NVP_CHAIN_RULE_COUNT);
        if (n == 0) continue;
        if (start != position)
            cross(s, NVP_SEC_CHAINS, c, "rule_start", NVP_CHAIN_RULE_START, "rule ranges are not a dense ownership partition");
        if (uint64_t{start} + n > rules) {
            cross(s, NVP_SEC_CHAINS, c, "rule_count", NVP_CHAIN_RULE_COUNT, "rule range is out of bounds");
        } else {
            for (uint32_t r = start; r < start + n; ++r)
                if (u32(record(s, NVP_SEC_RULES, r), NVP_RULE_CHAIN_INDEX) != c)
                    cross(s, NVP_SEC_RULES, r, "chain_index", NVP_RULE_CHAIN_INDEX,
                          "chain_index disagrees with owning chain range");
        }
        position += n;
    }
    if (position != rules) offer_table(s, NVP_CROSS_REFERENCE, NVP_SEC_RULES, "rule records are not completely owned");
    for (uint32_t r = 0; r < rules; ++r)
        if (u32(record(s, NVP_SEC_RULES, r), NVP_RULE_CHAIN_INDEX) >= chains)
            cross(s, NVP_SEC_RULES, r, "chain_index", NVP_RULE_CHAIN_INDEX, "chain_index is out of range");
}

// One owner's tree, laid out breadth first with every node reachable.
void tree(State &s, const Owner &o) {
    uint64_t end = uint64_t{o.start} + o.count;
    uint64_t next = uint64_t{o.start} + 1;
    uint64_t level_end = next;
    uint32_t depth = 1;
    uint32_t leaves = 0;
    for (uint64_t n = o.start; n < next; ++n) {
        if (n == level_end) {
            ++depth;
            level_end = next;
        }
        uint32_t c = static_cast<uint32_t>(n);
        const uint8_t *node = record(s, NVP_SEC_CONDITIONS, c);
        uint8_t kind = u8(node, NVP_COND_KIND);
        if (kind == NVP_COND_LEAF) {
            ++leaves;
            continue;
        }
        uint32_t first = u32(node, NVP_COND_FIRST_CHILD);
        uint32_t children = u32(node, NVP_COND_CHILD_COUNT);
        if (first != next) {
            cross(s, NVP_SEC_CONDITIONS, c, "first_child", NVP_COND_FIRST_CHILD,
                  "child range is not the canonical breadth-first allocation");
            return;
        }
        if (uint64_t{first} + children > end) {
            cross(s, NVP_SEC_CONDITIONS, c, "child_count", NVP_COND_CHILD_COUNT, "child range leaves its owner");
            return;
        }
        for (uint32_t child = first; child < first + children; ++child)
            if (u8(record(s, NVP_SEC_CONDITIONS, child), NVP_COND_KIND) == kind)
                offer_record(s, NVP_RECORD_CANONICAL, NVP_SEC_CONDITIONS, child, "kind", NVP_COND_KIND,
                             "associative child was not flattened");
        next += children;
    }
    if (next != end) offer_table(s, NVP_CROSS_REFERENCE, NVP_SEC_CONDITIONS, "condition tree is not fully reachable");
    if (leaves > NVP_MAX_TREE_LEAVES)
        offer_record(s, NVP_RECORD_RANGE, NVP_SEC_CONDITIONS, o.start, "kind", NVP_COND_KIND,
                     "owner exceeds compiled leaf limit");
    if (depth > NVP_MAX_TREE_DEPTH)
        offer_record(s, NVP_RECORD_RANGE, NVP_SEC_CONDITIONS, o.start, "kind", NVP_COND_KIND,
                     "owner exceeds compiled depth limit");
}

constexpr uint32_t bit(uint32_t kind) { return 1u << kind; }

// The value kinds a field accepts under an operator; 0 when the operator does not suit it.
uint32_t accepted_kinds(uint32_t field, uint32_t op) {
    bool equality = op == NVP_OP_EQ || op == NVP_OP_NE;
    bool ordered = op >= NVP_OP_EQ && op <= NVP_OP_LE;
    bool map = op == NVP_OP_MAP_HAS || op == NVP_OP_MAP_NOT_HAS;
    switch (field) {
        case NVP_FIELD_APP:
        case NVP_FIELD_BASE_APP: return equality ? bit(NVP_VK_APP_SLUG) | bit(NVP_VK_CUSTOMER_APP_ID) : 0;
        case NVP_FIELD_SRC_IP:
        case NVP_FIELD_DST_IP:
            if (equality) return bit(NVP_VK_IPV4_ADDRESS) | bit(NVP_VK_IPV6_ADDRESS);
            if (op == NVP_OP_CIDR) return bit(NVP_VK_IPV4_CIDR) | bit(NVP_VK_IPV6_CIDR);
            return map ? bit(NVP_VK_MAP_REF) : 0;
        case NVP_FIELD_SRC_PORT:
        case NVP_FIELD_DST_PORT: return ordered ? bit(NVP_VK_PORT) : 0;
        case NVP_FIELD_PROTO: return ordered ? bit(NVP_VK_PROTOCOL) : 0;
        case NVP_FIELD_HOSTNAME:
            if (equality || op == NVP_OP_CONTAINS || op == NVP_OP_PREFIX || op == NVP_OP_SUFFIX) return bit(NVP_VK_HOSTNAME);
            return map ? bit(NVP_VK_MAP_REF) : 0;
        case NVP_FIELD_SUBSCRIBER_ID:
            if (equality) return bit(NVP_VK_MAC);
            return map ? bit(NVP_VK_MAP_REF) : 0;
        case NVP_FIELD_SNI:
            return equality || op == NVP_OP_CONTAINS || op == NVP_OP_SUFFIX || op == NVP_OP_DOMAIN ? bit(NVP_VK_TEXT) : 0;
        case NVP_FIELD_JA4: return equality || op == NVP_OP_PREFIX ? bit(NVP_VK_TEXT) : 0;
        case NVP_FIELD_GEO_ENDPOINT:
        case NVP_FIELD_GEO_COUNTRY:
        case NVP_FIELD_GEO_CONTINENT:
        case NVP_FIELD_APP_VENDOR: return equality ? bit(NVP_VK_TEXT) : 0;
        case NVP_FIELD_GEO_AS_NUMBER:
        case NVP_FIELD_GEO_DB_BUILD: return ordered ? bit(NVP_VK_U32) : 0;
        case NVP_FIELD_CLASSIFIER: return equality ? bit(NVP_VK_CLASSIFIER_VALUE) : 0;
        case NVP_FIELD_APP_CATEGORY: return equality ? bit(NVP_VK_CATEGORY_SLUG) : 0;
        default: return 0;
    }
}

uint8_t map_key_for(uint32_t field) {
    switch (field) {
        case NVP_FIELD_SRC_IP:
        case NVP_FIELD_DST_IP: return NVP_MAP_KEY_IP;
        case NVP_FIELD_HOSTNAME: return NVP_MAP_KEY_URL;
        case NVP_FIELD_SUBSCRIBER_ID: return NVP_MAP_KEY_MAC;
        default: return 0;
    }
}

bool only_dots(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != '.') return false;
    return true;
}

void leaf_compatibility(State &s, const Owner &o, uint32_t c) {
    const uint8_t *leaf = record(s, NVP_SEC_CONDITIONS, c);
    uint32_t field = u8(leaf, NVP_COND_FIELD);
    uint32_t op = u8(leaf, NVP_COND_OP);
    uint32_t start = u32(leaf, NVP_COND_VALUE_START);
    uint32_t n = u32(leaf, NVP_COND_VALUE_COUNT);
    if (o.section == NVP_SEC_RELABELS &&
        (field == NVP_FIELD_APP || field == NVP_FIELD_APP_CATEGORY || field == NVP_FIELD_APP_VENDOR))
        cross(s, NVP_SEC_CONDITIONS, c, "field", NVP_COND_FIELD, "relabel remainder field is not allowed");
    if (s.version < 5 && o.section != NVP_SEC_RELABELS && (field == NVP_FIELD_SNI || field == NVP_FIELD_JA4))
        cross(s, NVP_SEC_CONDITIONS, c, "field", NVP_COND_FIELD, "policy rule field is not allowed");
    uint32_t kinds = accepted_kinds(field, op);
    if (kinds == 0) {
        cross(s, NVP_SEC_CONDITIONS, c, "op", NVP_COND_OP, "operator is not allowed for field");
        return;
    }
    bool map = op == NVP_OP_MAP_HAS || op == NVP_OP_MAP_NOT_HAS;
    if ((field == NVP_FIELD_GEO_DB_BUILD || (op >= NVP_OP_GT && op <= NVP_OP_LE)) && n != 1)
        cross(s, NVP_SEC_CONDITIONS, c, "value_count", NVP_COND_VALUE_COUNT,
              "comparison operator requires exactly one value");
    if (map && n != 1)
        cross(s, NVP_SEC_CONDITIONS, c, "value_count", NVP_COND_VALUE_COUNT, "a map read requires exactly one value");
    if (uint64_t{start} + n > count(s, NVP_SEC_VALUES)) return;

    bool scalar_equality = (op == NVP_OP_EQ || op == NVP_OP_NE) && n == 1;
    bool classifier_seen = false;
    uint32_t classifier = 0;
    for (uint32_t v = start; v < start + n; ++v) {
        const uint8_t *value = record(s, NVP_SEC_VALUES, v);
        uint8_t kind = u8(value, NVP_VALUE_KIND);
        if (kinds & bit(kind)) {
            for (uint32_t w = start; w < v; ++w) {
                if (memcmp(value, record(s, NVP_SEC_VALUES, w), NVP_VALUES_BYTES) == 0) {
                    cross(s, NVP_SEC_VALUES, v, "kind", NVP_VALUE_KIND, "leaf contains a duplicate value");
                    break;
                }
            }
            uint32_t length = 0;
            const uint8_t *text = nullptr;
            if (kind == NVP_VK_HOSTNAME || kind == NVP_VK_TEXT) text = string_of(s, u32(value, NVP_VALUE_PAYLOAD), &length);
            if (text && s.version >= 5 && length == 0 && !scalar_equality)
                offer_record(s, NVP_RECORD_CANONICAL, NVP_SEC_VALUES, v, "payload.str_id", NVP_VALUE_PAYLOAD,
                             "empty literal requires scalar EQ or NE");
            if (text && op == NVP_OP_DOMAIN && only_dots(text, length))
                cross(s, NVP_SEC_VALUES, v, "payload.str_id", NVP_VALUE_PAYLOAD,
                      "DOMAIN literal is empty after removing trailing dots");
        } else if (field != NVP_FIELD_CLASSIFIER && kind != NVP_VK_CLASSIFIER_VALUE) {
            cross(s, NVP_SEC_VALUES, v, "kind", NVP_VALUE_KIND, "value kind is incompatible with field and operator");
        }
        if (field == NVP_FIELD_CLASSIFIER && kind == NVP_VK_CLASSIFIER_VALUE) {
            uint32_t index = u32(value, NVP_VALUE_PAYLOAD);
            if (index >= count(s, NVP_SEC_CLASSIFIER_VALUES)) {
                cross(s, NVP_SEC_VALUES, v, "payload.classifier_value_index", NVP_VALUE_PAYLOAD,
                      "classifier_value_index is outside CLASSIFIER_VALUES");
                continue;
            }
            uint32_t owner = u32(record(s, NVP_SEC_CLASSIFIER_VALUES, index), NVP_CVALUE_CLASSIFIER_INDEX);
            if (classifier_seen && owner != classifier)
                cross(s, NVP_SEC_VALUES, v, "payload.classifier_value_index", NVP_VALUE_PAYLOAD,
                      "a classifier read names values of more than one classifier");
            classifier_seen = true;
            classifier = owner;
        }
        if (map && kind == NVP_VK_MAP_REF) {
            uint32_t index = u32(value, NVP_VALUE_PAYLOAD);
            if (index >= count(s, NVP_SEC_MAPS)) {
                cross(s, NVP_SEC_VALUES, v, "payload.map_index", NVP_VALUE_PAYLOAD, "map_index is outside MAPS");
                continue;
            }
            s.map_read[index] = true;
            if (u8(record(s, NVP_SEC_MAPS, index), NVP_MAP_KEY_KIND) != map_key_for(field))
                cross(s, NVP_SEC_VALUES, v, "payload.map_index", NVP_VALUE_PAYLOAD,
                      "the map's key kind does not fit the condition field");
        }
    }
}

void customer_apps(State &s) {
    uint64_t known[(NVP_CUSTOMER_ID_LAST - NVP_CUSTOMER_ID_FIRST + 1) / 64] = {};
    for (uint32_t a = 0; a < count(s, NVP_SEC_APPS); ++a) {
        uint32_t id = u16(record(s, NVP_SEC_APPS, a), NVP_APP_APP_ID) - NVP_CUSTOMER_ID_FIRST;
        known[id / 64] |= uint64_t{1} << (id % 64);
    }
    for (uint32_t v = 0; v < count(s, NVP_SEC_VALUES); ++v) {
        const uint8_t *value = record(s, NVP_SEC_VALUES, v);
        if (u8(value, NVP_VALUE_KIND) != NVP_VK_CUSTOMER_APP_ID) continue;
        uint32_t id = u16(value, NVP_VALUE_PAYLOAD) - NVP_CUSTOMER_ID_FIRST;
        if (!((known[id / 64] >> (id % 64)) & 1))
            cross(s, NVP_SEC_VALUES, v, "payload.app_id", NVP_VALUE_PAYLOAD, "customer app ID does not name an APPS record");
    }
}

void shaper_references(State &s) {
    for (uint32_t r = 0; r < count(s, NVP_SEC_RULES); ++r) {
        const uint8_t *rule = record(s, NVP_SEC_RULES, r);
        if (u8(rule, NVP_RULE_ACTION) == NVP_RULE_ACTION_SHAPE &&
            u16(rule, NVP_RULE_SHAPER_INDEX_PLUS1) > count(s, NVP_SEC_SHAPERS))
            cross(s, NVP_SEC_RULES, r, "shaper_index_plus1", NVP_RULE_SHAPER_INDEX_PLUS1, "shaper reference is out of range");
    }
}

struct Partition {
    uint32_t owners;      // CLASSIFIERS or SCORES
    uint32_t start;       // owner's first-member field (u32)
    uint32_t count;       // owner's member-count field (u16)
    const char *start_name;
    const char *count_name;
    uint32_t members;     // CLASSIFIER_VALUES or SCORE_TERMS
    uint32_t owner_field; // member's owner index (u32)
    const char *owner_name;
    const char *dense, *bounds, *disagrees, *unowned, *outside;
};

const Partition kClassifierValues = {
    NVP_SEC_CLASSIFIERS, NVP_CLASSIFIER_VALUE_START, NVP_CLASSIFIER_VALUE_COUNT, "value_start", "value_count",
    NVP_SEC_CLASSIFIER_VALUES, NVP_CVALUE_CLASSIFIER_INDEX, "classifier_index",
    "value ranges are not a dense ownership partition", "value range is out of bounds",
    "classifier_index disagrees with the owning value range", "classifier value records are not completely owned",
    "classifier_index is outside CLASSIFIERS",
};

const Partition kScoreTerms = {
    NVP_SEC_SCORES, NVP_SCORE_TERM_START, NVP_SCORE_TERM_COUNT, "term_start", "term_count",
    NVP_SEC_SCORE_TERMS, NVP_TERM_SCORE_INDEX, "score_index",
    "term ranges are not a dense ownership partition", "term range is out of bounds",
    "score_index disagrees with the owning term range", "score term records are not completely owned",
    "score_index is outside SCORES",
};

void partition(State &s, const Partition &p) {
    uint64_t position = 0;
    uint32_t owners = count(s, p.owners);
    uint32_t members = count(s, p.members);
    for (uint32_t o = 0; o < owners; ++o) {
        const uint8_t *owner = record(s, p.owners, o);
        uint32_t start = u32(owner, p.start);
        uint32_t n = u16(owner, p.count);
        if (start != position) cross(s, p.owners, o, p.start_name, p.start, p.dense);
        if (uint64_t{start} + n > members) {
            cross(s, p.owners, o, p.count_name, p.count, p.bounds);
        } else {
            for (uint32_t m = start; m < start + n; ++m)
                if (u32(record(s, p.members, m), p.owner_field) != o)
                    cross(s, p.members, m, p.owner_name, p.owner_field, p.disagrees);
        }
        position += n;
    }
    if (position != members) offer_table(s, NVP_CROSS_REFERENCE, p.members, p.unowned);
    for (uint32_t m = 0; m < members; ++m)
        if (u32(record(s, p.members, m), p.owner_field) >= owners) cross(s, p.members, m, p.owner_name, p.owner_field, p.outside);
}

void schedules(State &s) {
    uint32_t scheduled = 0;
    uint32_t total = count(s, NVP_SEC_SCHEDULES);
    for (uint32_t r = 0; r < count(s, NVP_SEC_RULES); ++r) {
        uint32_t plus1 = u32(record(s, NVP_SEC_RULES, r), NVP_RULE_SCHEDULE_INDEX_PLUS1);
        if (plus1 == 0) continue;
        ++scheduled;
        if (plus1 != scheduled)
            cross(s, NVP_SEC_RULES, r, "schedule_index_plus1", NVP_RULE_SCHEDULE_INDEX_PLUS1,
                  "schedule reference is not its scheduled-rule ordinal");
        if (plus1 > total)
            cross(s, NVP_SEC_RULES, r, "schedule_index_plus1", NVP_RULE_SCHEDULE_INDEX_PLUS1,
                  "schedule reference is out of range");
    }
    if (scheduled != total)
        offer_table(s, NVP_CROSS_REFERENCE, NVP_SEC_SCHEDULES, "schedules are not referenced exactly once in rule order");
}

}  // namespace

void mark_owners(State &s) {
    memset(s.relabel_owner, 0, sizeof s.relabel_owner);
    memset(s.rule_owner, 0, sizeof s.rule_owner);
    memset(s.cvalue_owner, 0, sizeof s.cvalue_owner);
    memset(s.term_owner, 0, sizeof s.term_owner);
    uint64_t position = 0;
    uint32_t conditions = count(s, NVP_SEC_CONDITIONS);
    for_each_owner(s, [&](const Owner &o) {
        bool nonempty = o.count != 0;
        *mark_of(s, o) = o.start == position && uint64_t{o.start} + o.count <= conditions && root_right(s, o) && nonempty;
        position += o.count;
    });
}

bool owner_marked(const State &s, const Owner &o) {
    switch (o.section) {
        case NVP_SEC_RELABELS: return s.relabel_owner[o.index];
        case NVP_SEC_RULES: return s.rule_owner[o.index];
        case NVP_SEC_CLASSIFIER_VALUES: return s.cvalue_owner[o.index];
        default: return s.term_owner[o.index];
    }
}

bool references_pass(State &s) {
    condition_ranges(s);
    mark_owners(s);
    value_ranges(s);
    chain_ranges(s);
    for_each_owner(s, [&](const Owner &o) {
        if (owner_marked(s, o)) tree(s, o);
    });
    memset(s.map_read, 0, sizeof s.map_read);
    for_each_owner(s, [&](const Owner &o) {
        if (!owner_marked(s, o)) return;
        for (uint32_t c = o.start; c < o.start + o.count; ++c)
            if (u8(record(s, NVP_SEC_CONDITIONS, c), NVP_COND_KIND) == NVP_COND_LEAF) leaf_compatibility(s, o, c);
    });
    customer_apps(s);
    if (s.version >= 4) shaper_references(s);
    if (s.version >= 6) partition(s, kClassifierValues);
    if (s.version >= 8)
        for (uint32_t m = 0; m < count(s, NVP_SEC_MAPS); ++m)
            if (!s.map_read[m]) cross(s, NVP_SEC_MAPS, m, "name_str_id", NVP_MAP_NAME_STR_ID, "no condition reads this map");
    if (s.version >= 9) partition(s, kScoreTerms);
    schedules(s);
    return s.fault.held;
}

}  // namespace nvp
