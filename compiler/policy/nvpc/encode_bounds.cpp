// The model's bounds, checked before anything is prepared: counts against the configured
// ceilings, condition tree shapes, the value total, and the file size projected from the
// counts and then from every pooled string as it is added.
#include <stdio.h>
#include <string.h>

#include "policy/nvpc/encode_state.h"
#include "verify/nvpolicy_format.h"

namespace nvpc {
namespace {

constexpr uint64_t kMaxValues = 43691;  // 24-byte records that could fit in one file
constexpr uint64_t kMaxTreeNodes = 63;  // the most nodes a tree of 32 leaves can have
constexpr uint64_t kOwnerOverflow = 292805461487453201ull;  // 2^64 / 63, rounded up
constexpr uint32_t kTreeLeaves = NVP_MAX_TREE_LEAVES;
constexpr uint32_t kTreeDepth = NVP_MAX_TREE_DEPTH;

enum NodeState : uint8_t { kUnseen = 0, kOpen = 1, kDone = 2 };

bool counts_fit(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    const nrc_nvpc_limits &l = e->limits;
    struct Bound {
        const char *name;
        uint64_t count;
        uint32_t limit;
    };
    const Bound bounds[] = {
        {"apps", m.app_count, 1024},
        {"relabels", m.relabel_count, l.max_relabels},
        {"chains", m.chain_count, l.max_chains},
        {"rules", m.rule_count, l.max_rules},
        {"schedules", m.schedule_count, 65536},
        {"shapers", m.shaper_count, l.max_shapers},
        {"classifiers", m.classifier_count, l.max_classifiers},
        {"maps", m.map_count, 64},
        {"scores", m.score_count, l.max_scores},
    };
    for (const Bound &b : bounds) {
        if (b.count <= b.limit) continue;
        fail(e, "nvpolicy: %s count %zu exceeds limit %u", b.name, static_cast<size_t>(b.count), b.limit);
        return false;
    }
    for (uint64_t i = 0; i < m.classifier_count; ++i) {
        const nrc_policy_classifier_record &c = m.classifiers[i];
        if (c.value_count >= 1 && c.value_count <= l.max_classifier_values) continue;
        fail(e, "nvpolicy: classifier %s has %zu values, expected 1..%u", quote(e, c.name),
             static_cast<size_t>(c.value_count), l.max_classifier_values);
        return false;
    }
    for (uint64_t i = 0; i < m.score_count; ++i) {
        const nrc_policy_score_record &s = m.scores[i];
        if (s.term_count < 1 || s.term_count > l.max_score_terms) {
            fail(e, "nvpolicy: score %s has %zu terms, expected 1..%u", quote(e, s.name),
                 static_cast<size_t>(s.term_count), l.max_score_terms);
            return false;
        }
        if (s.band_count > NVP_SCORE_BAND_SLOTS) {
            fail(e, "nvpolicy: score %s has %zu bands, expected at most %u", quote(e, s.name),
                 static_cast<size_t>(s.band_count), unsigned{NVP_SCORE_BAND_SLOTS});
            return false;
        }
    }
    return true;
}

bool owners_fit(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint64_t owners = m.rule_count;
    bool overflow = false;
    for (uint64_t i = 0; i < m.relabel_count; ++i) owners += m.relabels[i].has_condition ? 1 : 0;
    for (uint64_t i = 0; i < m.classifier_count; ++i)
        overflow |= __builtin_add_overflow(owners, m.classifiers[i].value_count, &owners);
    for (uint64_t i = 0; i < m.score_count; ++i)
        overflow |= __builtin_add_overflow(owners, m.scores[i].term_count, &owners);
    if (overflow || owners >= kOwnerOverflow) {
        fail(e, "nvpolicy: condition work bound overflows uint64");
        return false;
    }
    if (m.condition_count > kMaxTreeNodes * owners) {
        fail(e, "nvpolicy: conditions count %zu exceeds valid source-tree bound %llu",
             static_cast<size_t>(m.condition_count), static_cast<unsigned long long>(kMaxTreeNodes * owners));
        return false;
    }
    return true;
}

bool values_fit(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    const uint32_t per_leaf = e->limits.max_values_per_leaf;
    uint64_t total = 0;
    bool overflow = false;
    for (uint64_t i = 0; i < m.relabel_count; ++i) {
        const nrc_policy_relabel_record &r = m.relabels[i];
        if (r.replaced_app_slug_count > per_leaf) {
            fail(e, "nvpolicy: relabel %s has %zu replaced values, limit is %u", quote(e, r.name),
                 static_cast<size_t>(r.replaced_app_slug_count), per_leaf);
            return false;
        }
        overflow |= __builtin_add_overflow(total, r.replaced_app_slug_count + 1, &total);
    }
    if (overflow) {
        fail(e, "nvpolicy: value count overflows uint64");
        return false;
    }
    for (uint64_t i = 0; i < m.condition_count; ++i) {
        const nrc_policy_leaf *leaf = m.conditions[i].leaf;
        if (!leaf) continue;
        if (leaf->value_count > per_leaf) {
            fail(e, "nvpolicy: condition %zu has %zu values, limit is %u", static_cast<size_t>(i),
                 static_cast<size_t>(leaf->value_count), per_leaf);
            return false;
        }
        if (__builtin_add_overflow(total, leaf->value_count, &total)) {
            fail(e, "nvpolicy: value count overflows uint64");
            return false;
        }
    }
    if (total >= kMaxValues) {
        fail(e, "nvpolicy: %llu values cannot fit in a version-%u file", static_cast<unsigned long long>(total),
             e->version);
        return false;
    }
    e->counts.values = total;
    return true;
}

// Walks one owner's tree depth first. States are shared by every owner of the build, so a
// node reached a second time (by this owner or another) is refused. Returns the number of
// nodes that remain after flattening in *effective.
struct Frame {
    uint32_t node;
    uint32_t level;
    uint64_t next_child;
};

const char *check_tree(Encoder *e, uint32_t root, uint8_t *states, Frame *stack, uint64_t *effective) {
    const nrc_policy_model &m = *e->model;
    uint64_t leaves = 1;
    size_t depth = 0;
    uint64_t nodes = 0;
    // Entering a node checks it and, for a branch, pushes it.
    auto enter = [&](uint32_t node, uint32_t level, bool flattened) -> const char * {
        if (node >= m.condition_count) {
            return format(e, "condition index %u is out of range", node);
        }
        if (states[node] == kDone) {
            return format(e, "condition %u has more than one owner or incoming edge", node);
        }
        if (states[node] == kOpen) {
            return format(e, "condition %u forms a cycle", node);
        }
        const nrc_policy_condition &c = m.conditions[node];
        if (same(c.kind, "leaf")) {
            if (!c.leaf || c.child_count != 0) {
                return format(e, "condition %u has an invalid leaf shape", node);
            }
        } else if (same(c.kind, "and") || same(c.kind, "or")) {
            if (c.leaf) {
                return format(e, "condition %u has both children and a leaf", node);
            }
            if (c.child_count < 2 || !c.children) {
                return format(e, "condition %u branch has %zu children, expected at least 2", node,
                         static_cast<size_t>(c.children ? c.child_count : 0));
            }
        } else {
            return format(e, "condition %u has unknown kind %s", node, quote(e, c.kind));
        }
        if (level > kTreeDepth) {
            return format(e, "condition %u exceeds compiled depth limit %u", node, kTreeDepth);
        }
        if (!flattened) ++nodes;
        if (!c.leaf) {
            leaves += c.child_count - 1;
            if (leaves > kTreeLeaves) {
                return format(e, "condition tree exceeds compiled leaf limit %u", kTreeLeaves);
            }
            states[node] = kOpen;
            stack[depth++] = {node, level, 0};
        } else {
            states[node] = kDone;
        }
        return nullptr;
    };
    if (const char *fault = enter(root, 1, false)) return fault;
    while (depth > 0) {
        Frame &top = stack[depth - 1];
        const nrc_policy_condition &c = m.conditions[top.node];
        if (top.next_child == c.child_count) {
            states[top.node] = kDone;
            --depth;
            continue;
        }
        uint32_t child = c.children[top.next_child++];
        bool flattened = child < m.condition_count && compare(m.conditions[child].kind, c.kind) == 0;
        if (const char *fault = enter(child, flattened ? top.level : top.level + 1, flattened)) return fault;
    }
    *effective = nodes;
    return nullptr;
}

bool trees_fit(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    auto *states = static_cast<uint8_t *>(alloc(e, m.condition_count, 1));
    auto *stack = static_cast<Frame *>(alloc(e, m.condition_count, sizeof(Frame)));
    if (!states || !stack) return false;
    uint64_t total = 0;
    auto owner = [&](const char *kind, nrc_policy_str name, uint32_t root) {
        uint64_t effective = 0;
        if (const char *fault = check_tree(e, root, states, stack, &effective)) {
            fail(e, "nvpolicy: %s %s: %s", kind, quote(e, name), fault);
            return false;
        }
        if (__builtin_add_overflow(total, effective, &total)) {
            fail(e, "nvpolicy: effective condition count overflows uint64");
            return false;
        }
        return !e->failed;
    };
    for (uint64_t i = 0; i < m.relabel_count; ++i)
        if (m.relabels[i].has_condition && !owner("relabel", m.relabels[i].name, m.relabels[i].condition_root))
            return false;
    for (uint64_t i = 0; i < m.rule_count; ++i)
        if (!owner("rule", m.rules[i].name, m.rules[i].condition_root)) return false;
    for (uint64_t i = 0; i < m.classifier_count; ++i)
        for (uint64_t v = 0; v < m.classifiers[i].value_count; ++v) {
            const nrc_policy_classifier_value_record &cv = m.classifiers[i].values[v];
            if (!owner("classifier value", cv.name, cv.condition_root)) return false;
        }
    for (uint64_t i = 0; i < m.score_count; ++i)
        for (uint64_t t = 0; t < m.scores[i].term_count; ++t) {
            const nrc_policy_term_record &term = m.scores[i].terms[t];
            if (!owner("score term", term.name, term.condition_root)) return false;
        }
    for (uint64_t i = 0; i < m.condition_count; ++i) {
        if (states[i] != kUnseen) continue;
        fail(e, "nvpolicy: condition %zu is not owned by a rule, relabel, or classifier", static_cast<size_t>(i));
        return false;
    }
    e->counts.conditions = total;
    return true;
}

bool projection_fits(Encoder *e, uint64_t pool) {
    uint64_t bytes;
    if (!project(e->counts, pool, &bytes)) {
        fail(e, "nvpolicy: file size projection overflows uint64");
        return false;
    }
    if (bytes > NVP_FILE_MAX) {
        fail(e, "nvpolicy: projected file is %llu bytes, maximum is %u", static_cast<unsigned long long>(bytes),
             unsigned{NVP_FILE_MAX});
        return false;
    }
    return true;
}

bool is_text_kind(nrc_policy_str kind) {
    switch (value_kind(kind)) {
    case NVP_VK_APP_SLUG:
    case NVP_VK_HOSTNAME:
    case NVP_VK_TEXT:
    case NVP_VK_CATEGORY_SLUG:
        return true;
    default:
        return false;
    }
}

bool strings_fit(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    auto add = [e](nrc_policy_str text) { return add_string(e, text); };
    for (uint64_t i = 0; i < m.app_count; ++i)
        if (!add(m.apps[i].name) || !add(m.apps[i].slug) || !add(m.apps[i].category)) return false;
    for (uint64_t i = 0; i < m.relabel_count; ++i) {
        const nrc_policy_relabel_record &r = m.relabels[i];
        if (!add(r.name)) return false;
        for (uint64_t s = 0; s < r.replaced_app_slug_count; ++s)
            if (!add(r.replaced_app_slugs[s])) return false;
        if (is_text_kind(r.target_app.kind) && !add(r.target_app.text)) return false;
    }
    for (uint64_t i = 0; i < m.chain_count; ++i)
        if (!add(m.chains[i].name)) return false;
    for (uint64_t i = 0; i < m.rule_count; ++i)
        if (!add(m.rules[i].name)) return false;
    for (uint64_t i = 0; i < m.shaper_count; ++i)
        if (!add(m.shapers[i].name)) return false;
    for (uint64_t i = 0; i < m.classifier_count; ++i) {
        if (!add(m.classifiers[i].name)) return false;
        for (uint64_t v = 0; v < m.classifiers[i].value_count; ++v)
            if (!add(m.classifiers[i].values[v].name)) return false;
    }
    for (uint64_t i = 0; i < m.score_count; ++i) {
        const nrc_policy_score_record &s = m.scores[i];
        if (!add(s.name) || !add(s.title)) return false;
        for (uint64_t t = 0; t < s.term_count; ++t)
            if (!add(s.terms[t].name) || !add(s.terms[t].label)) return false;
    }
    for (uint64_t i = 0; i < m.condition_count; ++i) {
        const nrc_policy_leaf *leaf = m.conditions[i].leaf;
        if (!leaf) continue;
        for (uint64_t v = 0; v < leaf->value_count; ++v)
            if (is_text_kind(leaf->values[v].kind) && !add(leaf->values[v].text)) return false;
    }
    for (uint64_t i = 0; i < m.map_count; ++i)
        if (!add(m.maps[i].name) || !add(m.maps[i].file)) return false;
    return true;
}

}  // namespace

bool add_string(Encoder *e, nrc_policy_str text) {
    if (e->failed) return false;
    StringSet &set = e->strings;
    size_t low = 0, high = set.count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int c = compare(set.items[mid], text);
        if (c == 0) return true;
        if (c < 0) low = mid + 1;
        else high = mid;
    }
    uint64_t count, data;
    if (__builtin_add_overflow(uint64_t{set.count}, 1, &count)) {
        fail(e, "nvpolicy: string count overflows uint64");
        return false;
    }
    if (__builtin_add_overflow(set.data_bytes, uint64_t{text.length}, &data) ||
        __builtin_add_overflow(data, 1, &data)) {
        fail(e, "nvpolicy: file size projection overflows uint64");
        return false;
    }
    uint64_t refs, room;
    if (__builtin_mul_overflow(count, uint64_t{NVP_POOL_REF_BYTES}, &refs) ||
        __builtin_add_overflow(data, refs, &room) || __builtin_add_overflow(room, 40, &room)) {
        fail(e, "nvpolicy: file size projection overflows uint64");
        return false;
    }
    if (room > NVP_FILE_MAX) {
        fail(e, "nvpolicy: string data cannot fit in a version-%u file", e->version);
        return false;
    }
    if (!projection_fits(e, pool_bytes(count, data))) return false;
    if (set.count == set.capacity) {
        size_t capacity = set.capacity ? set.capacity * 2 : 64;
        auto *items = static_cast<nrc_policy_str *>(alloc(e, capacity, sizeof(nrc_policy_str)));
        if (!items) return false;
        if (set.count) memcpy(items, set.items, set.count * sizeof(nrc_policy_str));
        set.items = items;
        set.capacity = capacity;
    }
    memmove(set.items + low + 1, set.items + low, (set.count - low) * sizeof(nrc_policy_str));
    set.items[low] = text;
    set.count = count;
    set.data_bytes = data;
    return true;
}

uint32_t string_id(const Encoder *e, nrc_policy_str text) {
    size_t low = 0, high = e->strings.count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int c = compare(e->strings.items[mid], text);
        if (c == 0) return static_cast<uint32_t>(mid + 1);
        if (c < 0) low = mid + 1;
        else high = mid;
    }
    return 0;
}

bool check_bounds(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    e->version = model_version(&m);
    if (!counts_fit(e) || !owners_fit(e) || !values_fit(e) || !trees_fit(e)) return false;
    Counts &c = e->counts;
    c.apps = m.app_count;
    c.relabels = m.relabel_count;
    c.chains = m.chain_count;
    c.rules = m.rule_count;
    c.schedules = m.schedule_count;
    c.shapers = m.shaper_count;
    c.classifiers = m.classifier_count;
    c.maps = m.map_count;
    c.scores = m.score_count;
    for (uint64_t i = 0; i < m.classifier_count; ++i) c.classifier_values += m.classifiers[i].value_count;
    for (uint64_t i = 0; i < m.score_count; ++i) c.terms += m.scores[i].term_count;
    return projection_fits(e, pool_bytes(0, 0)) && strings_fit(e);
}

}  // namespace nvpc
