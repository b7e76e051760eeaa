// Rebuilds the model in the order and shape the file demands: canonical record orders,
// references renumbered, condition trees flattened and laid out breadth first, values in
// ownership order, schedules in rule order, classifier and map reads resolved.
#include <string.h>

#include "policy/nvpc/encode_state.h"
#include "policy/sort.h"
#include "verify/nvpolicy_format.h"

namespace nvpc {
namespace {

// Sorts an index array with the compiler's one sort; cmp is a three-way comparison of two
// model indexes and the index itself breaks ties, so the order never depends on the sort's
// treatment of equal elements.
template <class Cmp>
uint32_t *sorted_order(Encoder *e, uint64_t n, Cmp cmp) {
    auto *order = static_cast<uint32_t *>(alloc(e, n, sizeof(uint32_t)));
    if (!order) return nullptr;
    for (uint64_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    struct Data {
        uint32_t *order;
        Cmp *cmp;
    } data{order, &cmp};
    auto less = [](void *d, uint64_t i, uint64_t j) {
        auto *s = static_cast<Data *>(d);
        uint32_t a = s->order[i], b = s->order[j];
        int c = (*s->cmp)(a, b);
        return c < 0 || (c == 0 && a < b);
    };
    auto swap = [](void *d, uint64_t i, uint64_t j) {
        auto *s = static_cast<Data *>(d);
        uint32_t t = s->order[i];
        s->order[i] = s->order[j];
        s->order[j] = t;
    };
    nrc_sort_go(n, less, swap, &data);
    return order;
}

int three_way(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

uint32_t *inverse(Encoder *e, const uint32_t *order, uint64_t n) {
    auto *index = static_cast<uint32_t *>(alloc(e, n, sizeof(uint32_t)));
    if (index)
        for (uint64_t i = 0; i < n; ++i) index[order[i]] = static_cast<uint32_t>(i);
    return index;
}

bool prepare_apps(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint32_t *order = sorted_order(e, m.app_count, [&](uint32_t a, uint32_t b) {
        return three_way(m.apps[a].id, m.apps[b].id);
    });
    e->apps = static_cast<const nrc_policy_app_record **>(alloc(e, m.app_count, sizeof(void *)));
    if (!order || !e->apps) return false;
    for (uint64_t i = 0; i < m.app_count; ++i) e->apps[i] = &m.apps[order[i]];
    return true;
}

bool prepare_relabels(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint32_t *order = sorted_order(e, m.relabel_count, [&](uint32_t a, uint32_t b) {
        int c = three_way(m.relabels[b].priority, m.relabels[a].priority);
        return c ? c : compare(m.relabels[a].name, m.relabels[b].name);
    });
    e->relabels = static_cast<Relabel *>(alloc(e, m.relabel_count, sizeof(Relabel)));
    if (!order || !e->relabels) return false;
    for (uint64_t i = 0; i < m.relabel_count; ++i) e->relabels[i].record = &m.relabels[order[i]];
    e->relabel_count = m.relabel_count;
    return true;
}

bool prepare_chains(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint32_t *order = sorted_order(e, m.chain_count, [&](uint32_t a, uint32_t b) {
        return three_way(m.chains[a].position, m.chains[b].position);
    });
    e->chains = static_cast<Chain *>(alloc(e, m.chain_count, sizeof(Chain)));
    if (!order || !e->chains) return false;
    for (uint64_t i = 0; i < m.chain_count; ++i) e->chains[i].record = &m.chains[order[i]];
    e->chain_new_index = inverse(e, order, m.chain_count);
    return e->chain_new_index != nullptr;
}

// Sorts records by name bytes and refuses equal neighbours with "<what> name %s is
// duplicated".
template <class Name>
uint32_t *by_name(Encoder *e, uint64_t n, Name name, const char *what) {
    uint32_t *order = sorted_order(e, n, [&](uint32_t a, uint32_t b) { return compare(name(a), name(b)); });
    if (!order) return nullptr;
    for (uint64_t i = 1; i < n; ++i) {
        if (compare(name(order[i - 1]), name(order[i])) != 0) continue;
        fail(e, "nvpolicy: %s name %s is duplicated", what, quote(e, name(order[i])));
        return nullptr;
    }
    return order;
}

bool prepare_shapers(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint32_t *order = by_name(e, m.shaper_count, [&](uint32_t i) { return m.shapers[i].name; }, "shaper");
    e->shapers = static_cast<const nrc_policy_shaper_record **>(alloc(e, m.shaper_count, sizeof(void *)));
    if (!order || !e->shapers) return false;
    for (uint64_t i = 0; i < m.shaper_count; ++i) e->shapers[i] = &m.shapers[order[i]];
    e->shaper_new_index = inverse(e, order, m.shaper_count);
    return e->shaper_new_index != nullptr;
}

bool prepare_classifiers(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint32_t *order =
        by_name(e, m.classifier_count, [&](uint32_t i) { return m.classifiers[i].name; }, "classifier");
    e->classifiers = static_cast<Classifier *>(alloc(e, m.classifier_count, sizeof(Classifier)));
    e->classifier_values = static_cast<ClassifierValue *>(alloc(e, e->counts.classifier_values, sizeof(ClassifierValue)));
    if (!order || !e->classifiers || !e->classifier_values) return false;
    uint64_t running = 0;
    for (uint64_t i = 0; i < m.classifier_count; ++i) {
        const nrc_policy_classifier_record &c = m.classifiers[order[i]];
        Classifier &out = e->classifiers[i];
        out.record = &c;
        if (same(c.mode, "first")) {
            out.mode = 1;
        } else if (same(c.mode, "latest")) {
            out.mode = 2;
        } else {
            fail(e, "nvpolicy: classifier %s mode %s is not first or latest", quote(e, c.name), quote(e, c.mode));
            return false;
        }
        uint32_t *values = sorted_order(e, c.value_count, [&](uint32_t a, uint32_t b) {
            return compare(c.values[a].name, c.values[b].name);
        });
        if (!values) return false;
        for (uint64_t v = 1; v < c.value_count; ++v) {
            if (compare(c.values[values[v - 1]].name, c.values[values[v]].name) != 0) continue;
            fail(e, "nvpolicy: classifier %s value %s is duplicated", quote(e, c.name),
                 quote(e, c.values[values[v]].name));
            return false;
        }
        out.value_start = static_cast<uint32_t>(running);
        out.value_count = static_cast<uint32_t>(c.value_count);
        for (uint64_t v = 0; v < c.value_count; ++v)
            e->classifier_values[running++] = {&c.values[values[v]], static_cast<uint32_t>(i), {0, 0}};
    }
    e->classifier_value_count = running;
    return true;
}

bool prepare_maps(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    e->maps = static_cast<Map *>(alloc(e, m.map_count, sizeof(Map)));
    if (!e->maps) return false;
    for (uint64_t i = 0; i < m.map_count; ++i) {
        const nrc_policy_map_record &map = m.maps[i];
        uint8_t kind = same(map.key, "ip") ? 1 : same(map.key, "mac") ? 2 : same(map.key, "url") ? 3 : 0;
        if (kind == 0) {
            fail(e, "nvpolicy: map %s key %s is not ip, mac or url", quote(e, map.name), quote(e, map.key));
            return false;
        }
        if (map.capacity < 1) {
            fail(e, "nvpolicy: map %s capacity must be at least 1", quote(e, map.name));
            return false;
        }
        for (uint64_t j = 0; j < i; ++j) {
            if (compare(m.maps[j].name, map.name) != 0) continue;
            fail(e, "nvpolicy: map name %s is duplicated", quote(e, map.name));
            return false;
        }
        e->maps[i] = {&map, kind};
    }
    return true;
}

// Bytes one tracked key of a score needs.
uint64_t cell_bytes(const nrc_policy_score_record &s, const Term *terms) {
    uint64_t bytes = 0;
    for (uint64_t t = 0; t < s.term_count; ++t) {
        const nrc_policy_term_record &term = *terms[t].record;
        bytes += nvp_score_term_cell_bytes(terms[t].measure, s.window_seconds, term.window_seconds, term.distinct_limit);
    }
    return bytes;
}

bool prepare_scores(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    uint32_t *order = by_name(e, m.score_count, [&](uint32_t i) { return m.scores[i].name; }, "score");
    e->scores = static_cast<Score *>(alloc(e, m.score_count, sizeof(Score)));
    e->terms = static_cast<Term *>(alloc(e, e->counts.terms, sizeof(Term)));
    if (!order || !e->scores || !e->terms) return false;
    uint64_t running = 0;
    uint64_t estimate = 0;
    bool saturated = false;
    for (uint64_t i = 0; i < m.score_count; ++i) {
        const nrc_policy_score_record &s = m.scores[order[i]];
        Score &out = e->scores[i];
        out.record = &s;
        const char *name = quote(e, s.name);
        if (!same(s.eviction, "lru_sample_k")) {
            fail(e, "nvpolicy: score %s eviction %s is not lru_sample_k", name, quote(e, s.eviction));
            return false;
        }
        out.per_field = field_code(s.per);
        if (!nvp_scope_key(out.per_field, &out.per_key_type, &out.per_key_bytes)) {
            fail(e, "nvpolicy: score %s per %s is not a scope field", name, quote(e, s.per));
            return false;
        }
        out.term_start = static_cast<uint32_t>(running);
        out.term_count = static_cast<uint32_t>(s.term_count);
        for (uint64_t t = 0; t < s.term_count; ++t) {
            const nrc_policy_term_record &term = s.terms[t];
            Term &to = e->terms[running++];
            to = {&term, static_cast<uint32_t>(i), 0, 0, {0, 0}};
            to.measure = static_cast<uint8_t>(nvp_measure_code(term.measure.bytes, term.measure.length));
            if (to.measure == 0) {
                fail(e, "nvpolicy: score %s term %s measure %s is not count, windows or distinct", name,
                     quote(e, term.name), quote(e, term.measure));
                return false;
            }
            if (to.measure != NVP_MEASURE_DISTINCT) continue;
            to.distinct_field = field_code(term.distinct_field);
            if (!nvp_scope_key(to.distinct_field, nullptr, nullptr)) {
                fail(e, "nvpolicy: score %s term %s distinct %s is not a scope field", name, quote(e, term.name),
                     quote(e, term.distinct_field));
                return false;
            }
        }
        uint64_t per_key = cell_bytes(s, e->terms + out.term_start) + out.per_key_bytes;
        uint64_t state;
        saturated = saturated || __builtin_mul_overflow(per_key, uint64_t{s.capacity}, &state) ||
                    __builtin_add_overflow(estimate, state, &estimate);
    }
    e->term_count = running;
    if (saturated) estimate = UINT64_MAX;
    if (estimate > e->limits.max_score_bytes) {
        fail(e, "nvpolicy: score state estimate is %llu bytes; max_score_bytes is %u",
             static_cast<unsigned long long>(estimate), e->limits.max_score_bytes);
        return false;
    }
    return true;
}

bool prepare_rules(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    auto *rules = static_cast<Rule *>(alloc(e, m.rule_count, sizeof(Rule)));
    if (!rules) return false;
    for (uint64_t i = 0; i < m.rule_count; ++i) {
        const nrc_policy_rule_record &r = m.rules[i];
        Rule &out = rules[i];
        out.record = &r;
        if (r.chain_index >= m.chain_count) {
            fail(e, "nvpolicy: rule %s chain_index %u is out of range", quote(e, r.name), r.chain_index);
            return false;
        }
        out.chain_index = e->chain_new_index[r.chain_index];
        if (same(r.action, "shape")) {
            if (!r.has_shaper) {
                fail(e, "nvpolicy: shape rule %s has no shaper", quote(e, r.name));
                return false;
            }
            if (r.shaper_index >= m.shaper_count) {
                fail(e, "nvpolicy: rule %s shaper_index %u is out of range", quote(e, r.name), r.shaper_index);
                return false;
            }
            out.shaper_plus1 = e->shaper_new_index[r.shaper_index] + 1;
        } else if (r.has_shaper) {
            fail(e, "nvpolicy: rule %s names a shaper but its action is not shape", quote(e, r.name));
            return false;
        }
    }
    uint32_t *order = sorted_order(e, m.rule_count, [&](uint32_t a, uint32_t b) {
        int c = three_way(rules[a].chain_index, rules[b].chain_index);
        return c ? c : three_way(rules[a].record->position, rules[b].record->position);
    });
    e->rules = static_cast<Rule *>(alloc(e, m.rule_count, sizeof(Rule)));
    if (!order || !e->rules) return false;
    for (uint64_t i = 0; i < m.rule_count; ++i) e->rules[i] = rules[order[i]];

    uint64_t next = 0;
    for (uint64_t c = 0; c < m.chain_count; ++c) {
        Chain &chain = e->chains[c];
        uint64_t end = next;
        while (end < m.rule_count && e->rules[end].chain_index == c) ++end;
        chain.rule_start = end > next ? static_cast<uint32_t>(next) : 0;
        chain.rule_count = static_cast<uint32_t>(end - next);
        next = end;
    }
    if (next != m.rule_count) {
        fail(e, "nvpolicy: not every rule belongs to a chain");
        return false;
    }
    return true;
}

// Appends the spliced children of node (children of the same kind give theirs in place).
bool splice(Encoder *e, uint32_t node, nrc_policy_str kind, uint32_t *queue, uint64_t *tail, uint64_t room) {
    const nrc_policy_condition &c = e->model->conditions[node];
    for (uint64_t i = 0; i < c.child_count; ++i) {
        uint32_t child = c.children[i];
        if (compare(e->model->conditions[child].kind, kind) == 0) {
            if (!splice(e, child, kind, queue, tail, room)) return false;
        } else {
            if (*tail == room) {
                fail_internal(e, "condition table projection is short");
                return false;
            }
            queue[(*tail)++] = child;
        }
    }
    return true;
}

// Emits one owner's tree breadth first after the conditions emitted so far; queue holds the
// model index of every node this owner emits.
bool emit_tree(Encoder *e, uint32_t root, uint32_t *queue, Range *range) {
    const nrc_policy_model &m = *e->model;
    const uint64_t start = e->condition_count;
    const uint64_t room = e->counts.conditions - start;
    if (room == 0) {
        fail_internal(e, "condition table projection is short");
        return false;
    }
    uint64_t head = 0, tail = 0;
    queue[tail++] = root;
    while (head < tail) {
        const nrc_policy_condition &node = m.conditions[queue[head]];
        Condition &out = e->conditions[start + head];
        ++head;
        out = {};
        if (same(node.kind, "leaf")) {
            out.kind = NVP_COND_LEAF;
            out.field = field_code(node.leaf->field);
            out.op = op_code(node.leaf->op);
            out.leaf = node.leaf;
            continue;
        }
        out.kind = same(node.kind, "or") ? NVP_COND_OR : NVP_COND_AND;
        out.first_child = static_cast<uint32_t>(start + tail);
        uint64_t before = tail;
        if (!splice(e, queue[head - 1], node.kind, queue, &tail, room)) return false;
        out.child_count = static_cast<uint32_t>(tail - before);
    }
    e->condition_count = start + tail;
    *range = {static_cast<uint32_t>(start), static_cast<uint32_t>(tail)};
    return true;
}

bool emit_conditions(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    e->conditions = static_cast<Condition *>(alloc(e, e->counts.conditions, sizeof(Condition)));
    auto *queue = static_cast<uint32_t *>(alloc(e, e->counts.conditions, sizeof(uint32_t)));
    if (!e->conditions || !queue) return false;
    for (uint64_t i = 0; i < e->relabel_count; ++i) {
        Relabel &r = e->relabels[i];
        if (r.record->has_condition && !emit_tree(e, r.record->condition_root, queue, &r.conditions)) return false;
    }
    for (uint64_t i = 0; i < m.rule_count; ++i)
        if (!emit_tree(e, e->rules[i].record->condition_root, queue, &e->rules[i].conditions)) return false;
    for (uint64_t i = 0; i < e->classifier_value_count; ++i) {
        ClassifierValue &v = e->classifier_values[i];
        if (!emit_tree(e, v.record->condition_root, queue, &v.conditions)) return false;
    }
    for (uint64_t i = 0; i < e->term_count; ++i)
        if (!emit_tree(e, e->terms[i].record->condition_root, queue, &e->terms[i].conditions)) return false;
    if (e->condition_count != e->counts.conditions) {
        fail_internal(e, "condition table projection differs from the emitted table");
        return false;
    }
    return true;
}

bool prepare_schedules(Encoder *e) {
    const nrc_policy_model &m = *e->model;
    e->schedules = static_cast<const nrc_policy_schedule_record **>(alloc(e, m.schedule_count, sizeof(void *)));
    auto *named = static_cast<uint8_t *>(alloc(e, m.schedule_count, 1));
    if (!e->schedules || !named) return false;
    uint32_t k = 0;
    for (uint64_t i = 0; i < m.rule_count; ++i) {
        Rule &rule = e->rules[i];
        const nrc_policy_rule_record &r = *rule.record;
        if (!r.has_schedule) continue;
        if (r.schedule_index >= m.schedule_count) {
            fail(e, "nvpolicy: rule %s schedule_index %u is out of range", quote(e, r.name), r.schedule_index);
            return false;
        }
        if (named[r.schedule_index]) {
            fail(e, "nvpolicy: schedule %u is referenced more than once", r.schedule_index);
            return false;
        }
        named[r.schedule_index] = 1;
        e->schedules[k++] = &m.schedules[r.schedule_index];
        rule.schedule_plus1 = k;
    }
    for (uint64_t i = 0; i < m.schedule_count; ++i) {
        if (named[i]) continue;
        fail(e, "nvpolicy: schedule %zu is not referenced", static_cast<size_t>(i));
        return false;
    }
    return true;
}

void emit_leaf_values(Encoder *e, Range range) {
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        Condition &c = e->conditions[i];
        if (c.kind != NVP_COND_LEAF) continue;
        c.value_start = static_cast<uint32_t>(e->value_count);
        c.value_count = static_cast<uint32_t>(c.leaf->value_count);
        for (uint64_t v = 0; v < c.leaf->value_count; ++v) e->values[e->value_count++] = {&c.leaf->values[v], 0};
    }
}

bool emit_values(Encoder *e) {
    uint64_t replaced = 0;
    for (uint64_t i = 0; i < e->relabel_count; ++i) replaced += e->relabels[i].record->replaced_app_slug_count;
    e->values = static_cast<Value *>(alloc(e, e->counts.values, sizeof(Value)));
    e->replaced_values = static_cast<nrc_policy_value *>(alloc(e, replaced, sizeof(nrc_policy_value)));
    if (!e->values || !e->replaced_values) return false;
    uint64_t slug = 0;
    for (uint64_t i = 0; i < e->relabel_count; ++i) {
        Relabel &r = e->relabels[i];
        r.replaced_start = static_cast<uint32_t>(e->value_count);
        r.replaced_count = static_cast<uint32_t>(r.record->replaced_app_slug_count);
        for (uint64_t s = 0; s < r.record->replaced_app_slug_count; ++s) {
            nrc_policy_value &v = e->replaced_values[slug++];
            v.kind = {"app_slug", 8};
            v.text = r.record->replaced_app_slugs[s];
            v.has_text = 1;
            e->values[e->value_count++] = {&v, 0};
        }
        r.target_index = static_cast<uint32_t>(e->value_count);
        e->values[e->value_count++] = {&r.record->target_app, 0};
        emit_leaf_values(e, r.conditions);
    }
    for (uint64_t i = 0; i < e->model->rule_count; ++i) emit_leaf_values(e, e->rules[i].conditions);
    for (uint64_t i = 0; i < e->classifier_value_count; ++i) emit_leaf_values(e, e->classifier_values[i].conditions);
    for (uint64_t i = 0; i < e->term_count; ++i) emit_leaf_values(e, e->terms[i].conditions);
    if (e->value_count != e->counts.values) {
        fail_internal(e, "value table projection differs from the emitted table");
        return false;
    }
    return true;
}

bool range_reads_classifier(const Encoder *e, Range range) {
    for (uint32_t i = range.start; i < range.start + range.count; ++i)
        if (e->conditions[i].kind == NVP_COND_LEAF && e->conditions[i].field == NVP_FIELD_CLASSIFIER) return true;
    return false;
}

// The CLASSIFIER_VALUES index of classifier.value; false when either is not declared.
bool find_classifier_value(const Encoder *e, nrc_policy_str classifier, nrc_policy_str value, uint32_t *index,
                           uint32_t *owner) {
    for (uint64_t c = 0; c < e->model->classifier_count; ++c) {
        const Classifier &k = e->classifiers[c];
        if (compare(k.record->name, classifier) != 0) continue;
        for (uint32_t v = k.value_start; v < k.value_start + k.value_count; ++v) {
            if (compare(e->classifier_values[v].record->name, value) != 0) continue;
            *index = v;
            *owner = static_cast<uint32_t>(c);
            return true;
        }
        return false;
    }
    return false;
}

bool resolve_classifier_reads(Encoder *e) {
    for (uint64_t i = 0; i < e->relabel_count; ++i)
        if (range_reads_classifier(e, e->relabels[i].conditions)) {
            fail(e, "nvpolicy: relabel %s reads a classifier", quote(e, e->relabels[i].record->name));
            return false;
        }
    for (uint64_t i = 0; i < e->classifier_value_count; ++i)
        if (range_reads_classifier(e, e->classifier_values[i].conditions)) {
            fail(e, "nvpolicy: classifier value %s reads a classifier",
                 quote(e, e->classifier_values[i].record->name));
            return false;
        }
    for (uint64_t i = 0; i < e->term_count; ++i)
        if (range_reads_classifier(e, e->terms[i].conditions)) {
            fail(e, "nvpolicy: score term %s reads a classifier", quote(e, e->terms[i].record->name));
            return false;
        }
    for (uint64_t i = 0; i < e->condition_count; ++i) {
        const Condition &c = e->conditions[i];
        if (c.kind != NVP_COND_LEAF) continue;
        const bool reads = c.field == NVP_FIELD_CLASSIFIER;
        if (reads && c.op != NVP_OP_EQ && c.op != NVP_OP_NE) {
            fail(e, "nvpolicy: condition %zu reads a classifier with op %s", static_cast<size_t>(i),
                 quote(e, c.leaf->op));
            return false;
        }
        bool have_owner = false;
        uint32_t first_owner = 0;
        for (uint32_t v = c.value_start; v < c.value_start + c.value_count; ++v) {
            const nrc_policy_value &value = *e->values[v].value;
            const bool classifier_value = value_kind(value.kind) == NVP_VK_CLASSIFIER_VALUE;
            if (reads != classifier_value) {
                fail(e, "nvpolicy: condition %zu mixes classifier and other values", static_cast<size_t>(i));
                return false;
            }
            if (!classifier_value) continue;
            uint32_t index, owner;
            if (!find_classifier_value(e, value.classifier, value.text, &index, &owner)) {
                fail(e, "nvpolicy: classifier value %s.%s is not declared", quote(e, value.classifier),
                     quote(e, value.text));
                return false;
            }
            if (have_owner && owner != first_owner) {
                fail(e, "nvpolicy: condition %zu reads more than one classifier", static_cast<size_t>(i));
                return false;
            }
            have_owner = true;
            first_owner = owner;
            e->values[v].classifier_value_index = index;
        }
    }
    return true;
}

bool resolve_map_reads(Encoder *e) {
    const uint64_t maps = e->model->map_count;
    for (uint64_t i = 0; i < e->condition_count; ++i) {
        const Condition &c = e->conditions[i];
        if (c.kind != NVP_COND_LEAF) continue;
        const bool map_op = c.op == NVP_OP_MAP_HAS || c.op == NVP_OP_MAP_NOT_HAS;
        if (map_op && c.value_count != 1) {
            fail(e, "nvpolicy: condition %zu reads a map with %u values", static_cast<size_t>(i), c.value_count);
            return false;
        }
        for (uint32_t v = c.value_start; v < c.value_start + c.value_count; ++v) {
            const nrc_policy_value &value = *e->values[v].value;
            const bool ref = value_kind(value.kind) == NVP_VK_MAP_REF;
            if (ref != map_op) {
                fail(e, "nvpolicy: condition %zu mixes map reads and other values", static_cast<size_t>(i));
                return false;
            }
            if (ref && value.number >= maps) {
                fail(e, "nvpolicy: condition %zu names map index %u outside %zu maps", static_cast<size_t>(i),
                     value.number, static_cast<size_t>(maps));
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool prepare(Encoder *e) {
    return prepare_apps(e) && prepare_relabels(e) && prepare_chains(e) && prepare_shapers(e) &&
           prepare_classifiers(e) && prepare_maps(e) && prepare_scores(e) && prepare_rules(e) &&
           emit_conditions(e) && prepare_schedules(e) && emit_values(e) && resolve_classifier_reads(e) &&
           resolve_map_reads(e);
}

}  // namespace nvpc
