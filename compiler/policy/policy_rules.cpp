// Rule lowering: every rule declaration checked attribute by attribute, the rules put in
// chain, position and name order, unreachable drops warned about, and each valid rule
// written to the model with its condition tree, schedule and shaper.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "policy/policy_build.h"
#include "policy/sort.h"
#include "policy/work_stack.h"

namespace {

bool is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }

struct RuleWork {
    const nrc_policy_decl *decl;
    size_t index;
    uint32_t chain_index;
    nrc_policy_str chain_mode;
    nrc_policy_str fingerprint;
    nrc_policy_lowered *tree;
    nrc_policy_schedule_record schedule;
    uint64_t starts_at;
    uint64_t expires_at;
    bool valid;
    bool has_schedule;
    bool has_shaper;
    uint32_t shaper_index;
};

bool rule_less(void *data, uint64_t i, uint64_t j) {
    const RuleWork &a = static_cast<RuleWork *>(data)[i], &b = static_cast<RuleWork *>(data)[j];
    if (a.chain_index != b.chain_index) return a.chain_index < b.chain_index;
    if (a.decl->rule.chain_position != b.decl->rule.chain_position)
        return a.decl->rule.chain_position < b.decl->rule.chain_position;
    int c = nrc_policy_compare(nrc_policy_bytes(a.decl->name), nrc_policy_bytes(b.decl->name));
    if (c != 0) return c < 0;
    return a.index < b.index;
}

void rule_swap(void *data, uint64_t i, uint64_t j) {
    auto *w = static_cast<RuleWork *>(data);
    RuleWork t = w[i];
    w[i] = w[j];
    w[j] = t;
}

// The fingerprint under construction: C heap, grown by doubling from 64 bytes, always
// zero-terminated.
struct Fingerprint {
    char *bytes = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    ~Fingerprint() { free(bytes); }
};

bool fingerprint_bytes(nrc_policy_ctx *ctx, Fingerprint *fp, const char *bytes, size_t length) {
    if (ctx->failed) return false;
    if (length > SIZE_MAX - 1 - fp->length) {
        nrc_policy_internal(ctx, "policy condition fingerprint overflow");
        return false;
    }
    size_t need = fp->length + length + 1;
    if (need > fp->capacity) {
        size_t capacity = fp->capacity ? fp->capacity : 64;
        while (capacity < need) {
            if (capacity > SIZE_MAX / 2) {
                nrc_policy_internal(ctx, "policy condition fingerprint overflow");
                return false;
            }
            capacity *= 2;
        }
        char *grown = static_cast<char *>(realloc(fp->bytes, capacity));
        if (!grown) {
            nrc_policy_internal(ctx, "out of memory");
            return false;
        }
        fp->bytes = grown;
        fp->capacity = capacity;
    }
    if (length) memcpy(fp->bytes + fp->length, bytes, length);
    fp->length += length;
    fp->bytes[fp->length] = '\0';
    return true;
}

bool fingerprint_text(nrc_policy_ctx *ctx, Fingerprint *fp, nrc_policy_str s) {
    return fingerprint_bytes(ctx, fp, s.bytes, s.length);
}

// "(" kind ["|" field "|" op ("|" quoted value key)*] children ")", in pre-order.
nrc_policy_str condition_fingerprint(nrc_policy_ctx *ctx, const nrc_policy_lowered *root) {
    struct Frame {
        const nrc_policy_lowered *node;
        uint64_t next;
    };
    Fingerprint fp;
    nrc_work_stack<Frame> work;
    bool ok = work.push({root, 0});
    if (!ok) nrc_policy_internal(ctx, "out of memory");
    bool entering = true;
    while (ok && !work.empty()) {
        Frame &top = work.top();
        const nrc_policy_lowered *n = top.node;
        if (entering) {
            ok = fingerprint_bytes(ctx, &fp, "(", 1) && fingerprint_text(ctx, &fp, nrc_policy_bytes(n->kind));
            if (ok && n->leaf) {
                if (n->leaf->value_count && !n->leaf->values) {
                    nrc_policy_internal(ctx, "missing policy condition values");
                    break;
                }
                ok = fingerprint_bytes(ctx, &fp, "|", 1) && fingerprint_text(ctx, &fp, n->leaf->field) &&
                     fingerprint_bytes(ctx, &fp, "|", 1) && fingerprint_text(ctx, &fp, n->leaf->op);
                for (uint64_t i = 0; ok && i < n->leaf->value_count; ++i) {
                    const char *quoted = nrc_policy_quote(ctx, nrc_policy_value_key(ctx, &n->leaf->values[i]));
                    ok = fingerprint_bytes(ctx, &fp, "|", 1) && fingerprint_text(ctx, &fp, nrc_policy_bytes(quoted));
                }
            }
            if (n->child_count && !n->children) {
                nrc_policy_internal(ctx, "missing policy condition tree");
                break;
            }
        }
        if (!ok) break;
        if (top.next < n->child_count) {
            const nrc_policy_lowered *child = n->children[top.next++];
            ok = work.push({child, 0});
            if (!ok) nrc_policy_internal(ctx, "out of memory");
            entering = true;
        } else {
            ok = fingerprint_bytes(ctx, &fp, ")", 1);
            work.pop();
            entering = false;
        }
    }
    if (ctx->failed || !fp.bytes) return {"", 0};
    return nrc_policy_copy(ctx, fp.bytes, fp.length);
}

bool scope_field(const char *field) {
    return is(field, "app") || is(field, "app.vendor") || is(field, "base_app") || is(field, "src_ip") ||
           is(field, "subscriber_id");
}

}  // namespace

// Whether the predicate, read bottom-up, always constrains the app or the device.
bool guarantees_scope(nrc_policy_ctx *ctx, const nrc_pred *tree) {
    struct Frame {
        const nrc_pred *node;
        bool operands_done;
    };
    if (!tree) return false;
    nrc_work_stack<Frame> work;
    nrc_work_stack<bool> results;
    bool memory = work.push({tree, false});
    while (memory && !work.empty()) {
        Frame f = work.pop();
        const nrc_pred *n = f.node;
        bool connective = n->kind == NRC_PRED_CONNECTIVE && (is(n->op, "and") || is(n->op, "or")) && n->left && n->right;
        if (connective && !f.operands_done) {
            memory = work.push({n, true}) && work.push({n->right, false}) && work.push({n->left, false});
            continue;
        }
        bool out = false;
        if (connective) {
            bool right = results.pop(), left = results.pop();
            out = is(n->op, "and") ? (left || right) : (left && right);
        } else {
            out = n->kind == NRC_PRED_COMPARE && scope_field(n->field);
        }
        memory = results.push(out);
    }
    if (!memory) {
        nrc_policy_internal(ctx, "out of memory");
        return false;
    }
    return results.pop();
}

bool nrc_policy_rule_action(nrc_policy_ctx *ctx, const nrc_policy_decl *decl, bool *has_shaper,
                            uint32_t *shaper_index) {
    *has_shaper = false;
    if (ctx->failed) return false;
    const nrc_policy_rule &r = decl->rule;
    nrc_policy_shaper_entry *entry = nullptr;
    if (r.shaper) {
        entry = static_cast<nrc_policy_shaper_entry *>(nrc_policy_map_get(&ctx->shaper_map, nrc_policy_bytes(r.shaper)));
        if (entry) entry->named = true;
    }
    if (r.option_count && !r.options) {
        ctx->failed = true;
        return false;
    }
    const char *file = r.action_pos.file;
    uint64_t at = nrc_policy_position(r.action_pos);
    const char *name = nrc_policy_quote(ctx, nrc_policy_bytes(decl->name));
    const char *action = r.action ? r.action : "";
    bool shape = is(action, "shape"), refused = false, named_shaper = false;
    for (uint64_t i = 0; i < r.option_count; ++i) {
        const char *key = r.options[i] ? r.options[i] : "";
        if (nrc_policy_shaper_key_unsupported(key)) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E590", file, at, "policy %s action option %s: is not supported yet",
                           name, key);
            refused = true;
        } else if (!is(key, "shaper")) {
            if (shape)
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E586", file, at, "policy %s action :shape accepts only shaper:, not %s:",
                               name, key);
            else
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E586", file, at, "policy %s action :%s does not accept %s:", name,
                               action, key);
            refused = true;
        } else if (!shape) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E586", file, at,
                           "policy %s action :%s does not take shaper:; only action :shape names a shaper", name, action);
            refused = true;
        } else {
            named_shaper = true;
            if (r.shaper_invalid || !r.shaper || !*r.shaper) {
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E586", file, at, "policy %s shaper: must be the name of a shaper",
                               name);
                refused = true;
            }
        }
    }
    if (!shape) return !refused && !ctx->failed;
    if (!named_shaper) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E586", file, at, "policy %s action :shape requires shaper: \"name\"", name);
        return false;
    }
    if (refused) return false;
    if (!entry) {
        nrc_policy_str shaper = nrc_policy_bytes(r.shaper);
        nrc_policy_str suggestion = nrc_policy_shaper_suggestion(ctx, shaper);
        if (suggestion.bytes)
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E585", file, at, "policy %s uses unknown shaper %s; did you mean %s?", name,
                           nrc_policy_quote(ctx, shaper), nrc_policy_quote(ctx, suggestion));
        else
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E585", file, at, "policy %s uses unknown shaper %s", name,
                           nrc_policy_quote(ctx, shaper));
        return false;
    }
    if (!entry->valid) return false;
    *has_shaper = true;
    *shaper_index = entry->record_index;
    return !ctx->failed;
}

namespace {

// The schedule of a rule into its work entry; false after the notes.
bool lower_schedule(nrc_policy_ctx *ctx, const nrc_policy_decl *d, const char *name, RuleWork *w) {
    const nrc_policy_schedule &s = *d->rule.schedule;
    const char *file = s.pos.file;
    uint64_t at = nrc_policy_position(s.pos);
    bool ok = true;
    uint8_t mask = 0x7F;
    if (s.has_days) {
        if (s.day_count && !s.days) {
            nrc_policy_internal(ctx, "missing policy schedule days");
            return false;
        }
        mask = 0;
        if (s.day_count == 0) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at,
                           "policy %s schedule days must contain at least one day when declared", name);
            ok = false;
        }
        static const char *const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
        for (uint64_t i = 0; i < s.day_count; ++i) {
            int bit = -1;
            for (int k = 0; k < 7; ++k)
                if (is(s.days[i], kDays[k])) bit = k;
            const char *quoted = nrc_policy_quote(ctx, nrc_policy_bytes(s.days[i]));
            if (bit < 0) {
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at,
                               "policy %s schedule day %s must be sun, mon, tue, wed, thu, fri, or sat", name, quoted);
                ok = false;
            } else if (mask & (1u << bit)) {
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s schedule repeats day %s", name, quoted);
                ok = false;
            } else {
                mask = static_cast<uint8_t>(mask | (1u << bit));
            }
        }
    }
    int minutes[2] = {0, 0};
    const char *texts[2] = {s.start, s.end};
    const char *words[2] = {"start", "end"};
    for (int k = 0; k < 2; ++k) {
        const char *t = texts[k] ? texts[k] : "";
        bool good = strlen(t) == 5 && t[2] == ':';
        for (int i : {0, 1, 3, 4}) good = good && t[i] >= '0' && t[i] <= '9';
        int hours = good ? (t[0] - '0') * 10 + (t[1] - '0') : 0, mins = good ? (t[3] - '0') * 10 + (t[4] - '0') : 0;
        if (!good || hours > 23 || mins > 59) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s schedule %s %s must be HH:MM", name, words[k],
                           nrc_policy_quote(ctx, nrc_policy_bytes(t)));
            ok = false;
        }
        minutes[k] = hours * 60 + mins;
    }
    if (s.utc_offset < -23 || s.utc_offset > 23) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s schedule utc_offset %lld must be -23..23", name,
                       static_cast<long long>(s.utc_offset));
        ok = false;
    }
    if (!ok) return false;
    w->schedule.day_mask = mask;
    w->schedule.start_minutes = static_cast<uint16_t>(minutes[0]);
    w->schedule.end_minutes = static_cast<uint16_t>(minutes[1]);
    w->schedule.utc_offset_minutes = static_cast<int16_t>(s.utc_offset * 60);
    w->has_schedule = true;
    return true;
}

// starts_at and expires_at into the work entry; false after the notes.
bool lower_instants(nrc_policy_ctx *ctx, const nrc_policy_decl *d, const char *name, RuleWork *w) {
    const nrc_policy_rule &r = d->rule;
    nrc_policy_str rule_name = nrc_policy_bytes(d->name);
    uint64_t starts = 0, expires = 0;
    bool ok = lower_instant(ctx, rule_name, "starts_at", r.starts_at_pos, r.starts_at, &starts);
    ok = lower_instant(ctx, rule_name, "expires_at", r.expires_at_pos, r.expires_at, &expires) && ok;
    if (!ok) return false;
    const int64_t now = ctx->inputs.build_instant;
    if (starts && expires && expires <= starts) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", r.starts_at_pos.file, nrc_policy_position(r.starts_at_pos),
                       "policy %s starts_at %s must be before expires_at %s", name,
                       nrc_policy_quote(ctx, nrc_policy_bytes(r.starts_at)),
                       nrc_policy_quote(ctx, nrc_policy_bytes(r.expires_at)));
        return false;
    }
    if (expires && r.enabled && now >= 0 && expires <= static_cast<uint64_t>(now)) {
        char clock[48];
        nrc_policy_render_instant(now, clock);
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", r.expires_at_pos.file, nrc_policy_position(r.expires_at_pos),
                       "policy %s expired at %s; the build clock is %s, so remove the rule or set enabled = false", name,
                       nrc_policy_quote(ctx, nrc_policy_bytes(r.expires_at)), clock);
        return false;
    }
    w->starts_at = starts;
    w->expires_at = expires;
    return true;
}

// Steps 1 to 9 for one rule: every problem a note, any of them clears valid.
void check_rule(nrc_policy_ctx *ctx, RuleWork *w, nrc_policy_strmap *names, nrc_policy_strmap *positions) {
    const nrc_policy_decl *d = w->decl;
    const nrc_policy_rule &r = d->rule;
    const char *file = d->pos.file;
    uint64_t at = nrc_policy_position(d->pos);
    nrc_policy_str name = nrc_policy_bytes(d->name);
    const char *qname = nrc_policy_quote(ctx, name);
    w->valid = true;

    if (!nrc_policy_valid_name(name)) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E575", file, at,
                       "policy name %s must be 1..31 valid UTF-8 bytes without quote, backslash, CR, LF, or NUL", qname);
        w->valid = false;
    }
    if (auto *earlier = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(names, name))) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E573", file, at, "policy name %s was already declared at %s:%u:%u", qname,
                       nrc_policy_bytes(earlier->pos.file).bytes, earlier->pos.line, earlier->pos.column);
        w->valid = false;
    } else {
        nrc_policy_map_put(ctx, names, name, const_cast<nrc_policy_decl *>(d));
    }

    nrc_policy_str chain = nrc_policy_bytes(r.chain);
    if (chain.length == 0) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s must declare chain", qname);
        w->valid = false;
    } else if (auto *index = static_cast<const uint32_t *>(nrc_policy_map_get(&ctx->chain_map, chain))) {
        w->chain_index = *index;
        w->chain_mode = ctx->result->model.chains[*index].mode;
    } else {
        nrc_policy_str suggestion = nrc_policy_chain_suggestion(ctx, chain);
        if (suggestion.bytes)
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E571", file, at, "unknown chain %s; did you mean %s?",
                           nrc_policy_quote(ctx, chain), nrc_policy_quote(ctx, suggestion));
        else
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E571", file, at, "unknown chain %s", nrc_policy_quote(ctx, chain));
        w->valid = false;
    }

    const int64_t position = r.chain_position;
    if (!r.has_chain_position) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s must declare position", qname);
        w->valid = false;
    } else if (position < INT32_MIN || position > INT32_MAX) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s position %lld does not fit signed 32-bit", qname,
                       static_cast<long long>(position));
        w->valid = false;
    } else if (chain.length) {
        // Positions are unique per chain name, known or not: the key is the name, a zero
        // byte and the position's eight bytes.
        size_t key_length = chain.length + 9;
        auto *key = static_cast<char *>(nrc_policy_alloc(ctx, key_length, 1));
        if (!key) return;
        memcpy(key, chain.bytes, chain.length);
        for (int i = 0; i < 8; ++i)
            key[chain.length + 1 + i] = static_cast<char>(static_cast<uint64_t>(position) >> (8 * i));
        nrc_policy_str k = {key, key_length};
        if (auto *other = static_cast<const nrc_policy_decl *>(nrc_policy_map_get(positions, k))) {
            nrc_policy_add(ctx, NRC_POLICY_ERROR, "E574", file, at, "policy position %lld in chain %s is already used by %s",
                           static_cast<long long>(position), nrc_policy_quote(ctx, chain),
                           nrc_policy_quote(ctx, nrc_policy_bytes(other->name)));
            w->valid = false;
        } else {
            nrc_policy_map_put(ctx, positions, k, const_cast<nrc_policy_decl *>(d));
        }
    }

    const bool drop = is(r.action, "drop"), shape = is(r.action, "shape");
    if (!drop && !shape && !is(r.action, "observe")) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s action must be drop, observe, or shape", qname);
        w->valid = false;
    }
    if (!nrc_policy_rule_action(ctx, d, &w->has_shaper, &w->shaper_index)) w->valid = false;

    if (!r.where.given) {
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at, "policy %s must declare a when predicate", qname);
        w->valid = false;
    } else if (!r.where.lowered) {
        nrc_policy_internal(ctx, "missing policy condition tree");
        return;
    } else {
        w->tree = nrc_policy_lower_condition(ctx, r.where.lowered, NRC_POLICY_IN_RULE);
        if (!w->tree) {
            w->valid = false;
        } else {
            w->fingerprint = condition_fingerprint(ctx, w->tree);
            if (!nrc_policy_check_condition_limits(ctx, file, at, "policy", name, w->tree)) w->valid = false;
        }
    }
    if (ctx->failed) return;

    if (w->tree && (drop || shape)) {
        bool scoped = guarantees_scope(ctx, r.where.lowered);
        if (drop && !scoped) {
            nrc_policy_add(ctx, NRC_POLICY_WARNING, "W570", file, at, "drop policy %s has no guaranteed app or device constraint",
                           qname);
            if (!r.all_traffic) {
                nrc_policy_add(ctx, NRC_POLICY_ERROR, "E579", file, at,
                               "broad drop policy %s requires literal all_traffic = true", qname);
                w->valid = false;
            }
        }
        if (shape && !scoped && !r.all_traffic)
            nrc_policy_add(ctx, NRC_POLICY_WARNING, "W573", file, at,
                           "shape policy %s has no guaranteed app or device constraint; add one, or set all_traffic "
                           "true to shape all matching traffic",
                           qname);
    }
    if (r.schedule && !lower_schedule(ctx, d, qname, w)) w->valid = false;
    if (!lower_instants(ctx, d, qname, w)) w->valid = false;
}

// A drop rule behind an enabled, unconditional-in-time observe rule with the same
// condition earlier in a first-match chain never fires.
void warn_unreachable(nrc_policy_ctx *ctx, const RuleWork *work, size_t count) {
    for (size_t k = 1; k < count && !ctx->failed; ++k) {
        const RuleWork &drop = work[k];
        if (!drop.valid || !drop.decl->rule.enabled || !is(drop.decl->rule.action, "drop") || !drop.fingerprint.length ||
            !nrc_policy_equal(drop.chain_mode, nrc_policy_bytes("first-match")))
            continue;
        for (size_t j = 0; j < k; ++j) {
            const RuleWork &o = work[j];
            if (!o.valid || o.chain_index != drop.chain_index || !is(o.decl->rule.action, "observe") ||
                !o.decl->rule.enabled || o.has_schedule || o.starts_at || o.expires_at ||
                !nrc_policy_equal(o.fingerprint, drop.fingerprint))
                continue;
            nrc_policy_add(ctx, NRC_POLICY_WARNING, "W572", drop.decl->pos.file, nrc_policy_position(drop.decl->pos),
                           "drop policy %s is unreachable because observe policy %s has the same condition earlier in "
                           "first_match chain %s",
                           nrc_policy_quote(ctx, nrc_policy_bytes(drop.decl->name)),
                           nrc_policy_quote(ctx, nrc_policy_bytes(o.decl->name)),
                           nrc_policy_quote(ctx, nrc_policy_bytes(drop.decl->rule.chain)));
            break;
        }
    }
}

bool write_rules(nrc_policy_ctx *ctx, const RuleWork *work, size_t count) {
    nrc_policy_model &model = ctx->result->model;
    model.rules = static_cast<nrc_policy_rule_record *>(nrc_policy_alloc(ctx, count, sizeof(nrc_policy_rule_record)));
    model.schedules =
        static_cast<nrc_policy_schedule_record *>(nrc_policy_alloc(ctx, count, sizeof(nrc_policy_schedule_record)));
    for (size_t i = 0; i < count && !ctx->failed; ++i) {
        const RuleWork &w = work[i];
        if (!w.valid || !w.tree) continue;
        nrc_policy_rule_record rule{};
        rule.name = nrc_policy_copy_pos(ctx, w.decl->name, 0).text;
        rule.action = nrc_policy_copy_pos(ctx, w.decl->rule.action, 0).text;
        if (!append_condition_tree(ctx, w.tree, &rule.condition_root)) return false;
        if (w.has_schedule) {
            if (model.schedule_count > UINT32_MAX) {
                nrc_policy_internal(ctx, "policy schedule index overflow");
                return false;
            }
            rule.has_schedule = 1;
            rule.schedule_index = static_cast<uint32_t>(model.schedule_count);
            model.schedules[model.schedule_count++] = w.schedule;
        }
        rule.chain_index = w.chain_index;
        rule.position = static_cast<int32_t>(w.decl->rule.chain_position);
        rule.enabled = w.decl->rule.enabled ? 1 : 0;
        rule.starts_at = w.starts_at;
        rule.expires_at = w.expires_at;
        rule.has_shaper = w.has_shaper ? 1 : 0;
        rule.shaper_index = w.has_shaper ? w.shaper_index : 0;
        model.rules[model.rule_count++] = rule;
    }
    return !ctx->failed;
}

}  // namespace

bool lower_rules(nrc_policy_ctx *ctx) {
    if (ctx->failed) return false;
    const nrc_policy_decl_list &decls = ctx->registry[NRC_POLICY_RULE];
    const uint32_t ceiling = ctx->inputs.ceilings.max_rules;
    if (decls.count > ceiling) {
        const nrc_policy_decl *first = decls.items[0];
        nrc_policy_add(ctx, NRC_POLICY_ERROR, "E576", first->pos.file, nrc_policy_position(first->pos),
                       "NVPolicy declares %zu rules; max_rules is %u", decls.count, ceiling);
    }
    nrc_policy_strmap names, positions;
    if (!nrc_policy_map_init(ctx, &names, 0) || !nrc_policy_map_init(ctx, &positions, 0)) return false;
    auto *work = static_cast<RuleWork *>(nrc_policy_alloc(ctx, decls.count, sizeof(RuleWork)));
    for (size_t i = 0; i < decls.count && !ctx->failed; ++i) {
        work[i].decl = decls.items[i];
        work[i].index = i;
        check_rule(ctx, &work[i], &names, &positions);
    }
    if (ctx->failed) return false;
    nrc_sort_go(decls.count, rule_less, rule_swap, work);
    warn_unreachable(ctx, work, decls.count);
    nrc_policy_warn_unused_shapers(ctx);
    return !ctx->failed && write_rules(ctx, work, decls.count);
}
