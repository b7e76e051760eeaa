#include "policy/policy_report.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "frontend/lowered.h"

namespace {

struct Failed {
    const char *message;
};

bool holds_failure(const nrc_diag *diag) { return diag && (diag->message || diag->code); }

int bytes_compare(nrc_policy_str a, nrc_policy_str b) {
    size_t n = std::min(a.length, b.length);
    if (n) {
        int c = std::memcmp(a.bytes, b.bytes, n);
        if (c) return c < 0 ? -1 : 1;
    }
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

bool equal(nrc_policy_str a, nrc_policy_str b) { return bytes_compare(a, b) == 0; }

nrc_policy_str str_of(const char *text) { return nrc_policy_str{text ? text : "", text ? std::strlen(text) : 0}; }

bool customer_range(uint32_t id) { return id >= 4096 && id <= 8191; }

void check_text(nrc_policy_str s) {
    if (!s.bytes && s.length) throw Failed{"invalid policy report text"};
}

struct Builder {
    nrc_ir *arena;

    void *allocate(uint64_t count, uint64_t size) {
        if (count == 0) count = 1;
        if (size && count > UINT64_MAX / size) throw Failed{"policy report allocation overflow"};
        void *p = nrc_ir_alloc(arena, count, size);
        if (!p) throw Failed{"out of memory building policy report"};
        return p;
    }

    nrc_policy_str copy(nrc_policy_str s) {
        check_text(s);
        char *out = static_cast<char *>(allocate(s.length + 1, 1));
        if (s.length) std::memcpy(out, s.bytes, s.length);
        return nrc_policy_str{out, s.length};
    }

    template <typename T>
    T *array(uint64_t count) {
        return static_cast<T *>(allocate(count, sizeof(T)));
    }
};

bool note_less(const nrc_policy_note *a, size_t ia, const nrc_policy_note *b, size_t ib) {
    if (int c = bytes_compare(a->file, b->file)) return c < 0;
    uint32_t la = static_cast<uint32_t>(a->position), lb = static_cast<uint32_t>(b->position);
    if (la != lb) return la < lb;
    uint32_t ca = static_cast<uint32_t>(a->position >> 32), cb = static_cast<uint32_t>(b->position >> 32);
    if (ca != cb) return ca < cb;
    if (a->severity != b->severity) return a->severity < b->severity;
    if (int c = bytes_compare(str_of(a->code), str_of(b->code))) return c < 0;
    if (int c = bytes_compare(a->message, b->message)) return c < 0;
    return ia < ib;
}

// Text literals compared with flow.app or flow.base_app, depth first, left before right.
void collect_tokens(const nrc_pred *root, std::vector<nrc_policy_str> &tokens) {
    if (!root) return;
    std::vector<const nrc_pred *> path;
    std::vector<int> state;  // 0 not visited, 1 left done, 2 both done
    path.push_back(root);
    state.push_back(0);
    while (!path.empty()) {
        const nrc_pred *node = path.back();
        int &s = state.back();
        if (s == 0) {
            if (node->kind == NRC_PRED_COMPARE && node->field &&
                (std::strcmp(node->field, "app") == 0 || std::strcmp(node->field, "base_app") == 0)) {
                if (node->list_flag) {
                    for (uint64_t i = 0; i < node->list_count; ++i)
                        if (node->list[i].kind == NRC_PRED_LITERAL_STRING)
                            tokens.push_back(nrc_policy_str{node->list[i].text, node->list[i].length});
                } else if (node->literal.kind == NRC_PRED_LITERAL_STRING) {
                    tokens.push_back(nrc_policy_str{node->literal.text, node->literal.length});
                }
            }
        }
        const nrc_pred *next = nullptr;
        if (s == 0) {
            s = 1;
            next = node->left;
        } else if (s == 1) {
            s = 2;
            next = node->right;
        } else {
            path.pop_back();
            state.pop_back();
            continue;
        }
        if (!next) continue;
        if (std::find(path.begin(), path.end(), next) != path.end()) throw Failed{"cyclic policy report expression"};
        path.push_back(next);
        state.push_back(0);
    }
}

void build(const nrc_policy_report_inputs *in, Builder &b, nrc_policy_report *report, uint64_t *sorted_count,
           nrc_policy_note **sorted_out) {
    nrc_policy_report r{};
    r.ceilings = in->ceilings;
    r.revision = b.copy(in->revision);
    r.source_bundle_id = b.copy(in->source_bundle_id);

    if (in->note_count && !in->notes) throw Failed{"invalid policy report array"};
    std::vector<size_t> order(in->note_count);
    for (size_t i = 0; i < order.size(); ++i) {
        const nrc_policy_note &n = in->notes[i];
        check_text(n.message);
        check_text(n.file);
        if (n.severity > 1) throw Failed{"invalid policy diagnostic severity"};
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return note_less(&in->notes[x], x, &in->notes[y], y); });
    nrc_policy_note *sorted = b.array<nrc_policy_note>(order.size());
    uint64_t warnings = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        sorted[i] = in->notes[order[i]];
        sorted[i].file = b.copy(sorted[i].file);
        sorted[i].message = b.copy(sorted[i].message);
        if (sorted[i].severity == NRC_POLICY_WARNING) ++warnings;
    }
    r.warnings = b.array<nrc_policy_note>(warnings);
    for (size_t i = 0; i < order.size(); ++i)
        if (sorted[i].severity == NRC_POLICY_WARNING) r.warnings[r.warning_count++] = sorted[i];

    if (in->module) {
        const nrc_policy_model *model = in->model;
        if ((model->app_count && !model->apps) || (model->relabel_count && !model->relabels))
            throw Failed{"invalid policy report array"};
        for (uint64_t i = 0; i < model->app_count; ++i) {
            check_text(model->apps[i].name);
            check_text(model->apps[i].slug);
            check_text(model->apps[i].category);
        }
        if (in->live_app_count && !in->live_apps) throw Failed{"invalid policy report array"};
        std::vector<const nrc_policy_live_app *> live;
        for (uint64_t i = 0; i < in->live_app_count; ++i) {
            const nrc_policy_live_app &a = in->live_apps[i];
            check_text(a.name);
            check_text(a.slug);
            check_text(a.category);
            live.push_back(&a);
        }
        std::stable_sort(live.begin(), live.end(), [](const nrc_policy_live_app *x, const nrc_policy_live_app *y) {
            if (x->id != y->id) return x->id < y->id;
            if (int c = bytes_compare(x->slug, y->slug)) return c < 0;
            if (int c = bytes_compare(x->name, y->name)) return c < 0;
            return bytes_compare(x->category, y->category) < 0;
        });

        std::vector<nrc_policy_rule_note> notes;
        std::vector<nrc_policy_str> tokens;
        uint64_t walked = 0;
        for (const nrc_policy_decl *d = in->module->first; d; d = d->next) {
            if (++walked > in->module->count) throw Failed{"policy report declaration count mismatch"};
            switch (d->decl_kind) {
            case NRC_POLICY_RULE:
                if (d->rule.note && d->rule.note_length)
                    notes.push_back({str_of(d->name), nrc_policy_str{d->rule.note, d->rule.note_length}});
                collect_tokens(d->rule.where.lowered, tokens);
                break;
            case NRC_POLICY_RELABEL:
                collect_tokens(d->relabel.where.lowered, tokens);
                if (d->relabel.set_app && d->relabel.set_app[0]) tokens.push_back(str_of(d->relabel.set_app));
                break;
            case NRC_POLICY_CLASSIFIER:
                for (uint64_t i = 0; i < d->classifier.value_count; ++i)
                    collect_tokens(d->classifier.values[i].where.lowered, tokens);
                break;
            default: break;
            }
        }
        if (walked != in->module->count) throw Failed{"policy report declaration count mismatch"};

        std::stable_sort(notes.begin(), notes.end(), [](const nrc_policy_rule_note &x, const nrc_policy_rule_note &y) {
            if (int c = bytes_compare(x.policy, y.policy)) return c < 0;
            return bytes_compare(x.text, y.text) < 0;
        });
        r.notes = b.array<nrc_policy_rule_note>(notes.size());
        for (const nrc_policy_rule_note &n : notes) r.notes[r.note_count++] = {b.copy(n.policy), b.copy(n.text)};

        std::sort(tokens.begin(), tokens.end(),
                  [](nrc_policy_str x, nrc_policy_str y) { return bytes_compare(x, y) < 0; });
        tokens.erase(std::unique(tokens.begin(), tokens.end(), equal), tokens.end());
        r.resolved_apps = b.array<nrc_policy_resolved_app>(tokens.size());
        for (nrc_policy_str token : tokens) {
            const nrc_policy_live_app *vendor = nullptr;
            bool ambiguous = false;
            for (const nrc_policy_live_app *a : live) {
                if (customer_range(a->id) || !(equal(a->name, token) || equal(a->slug, token))) continue;
                if (vendor && vendor->id != a->id) ambiguous = true;
                if (!vendor) vendor = a;
            }
            const nrc_policy_app_record *customer = nullptr;
            for (uint64_t i = 0; i < model->app_count; ++i) {
                const nrc_policy_app_record &a = model->apps[i];
                if (!(equal(a.name, token) || equal(a.slug, token))) continue;
                if (vendor || (customer && customer->id != a.id)) ambiguous = true;
                if (!customer) customer = &a;
            }
            if (ambiguous || (!vendor && !customer)) continue;
            nrc_policy_resolved_app &out = r.resolved_apps[r.resolved_app_count++];
            out.source_token = b.copy(token);
            if (customer) {
                out = {out.source_token, customer->id, b.copy(customer->name), b.copy(customer->slug),
                       b.copy(customer->category), str_of("customer"), str_of("customer_app_id")};
            } else {
                out = {out.source_token, vendor->id, b.copy(vendor->name), b.copy(vendor->slug),
                       b.copy(vendor->category), str_of("vendor"), str_of("vendor_slug")};
            }
        }

        std::vector<std::pair<nrc_policy_str, nrc_policy_str>> labels;
        for (uint64_t i = 0; i < model->relabel_count; ++i) {
            const nrc_policy_relabel_record &rl = model->relabels[i];
            check_text(rl.name);
            if (rl.replaced_app_slug_count && !rl.replaced_app_slugs) throw Failed{"invalid policy report array"};
            for (uint64_t k = 0; k < rl.replaced_app_slug_count; ++k) {
                check_text(rl.replaced_app_slugs[k]);
                labels.emplace_back(rl.replaced_app_slugs[k], rl.name);
            }
        }
        std::sort(labels.begin(), labels.end(), [](const auto &x, const auto &y) {
            if (int c = bytes_compare(x.first, y.first)) return c < 0;
            return bytes_compare(x.second, y.second) < 0;
        });
        std::vector<nrc_policy_label_override> overrides;
        for (size_t i = 0; i < labels.size();) {
            size_t j = i;
            while (j < labels.size() && equal(labels[j].first, labels[i].first)) ++j;
            const nrc_policy_live_app *app = nullptr;
            for (size_t k = live.size(); k-- > 0;) {
                if (!customer_range(live[k]->id) && equal(live[k]->slug, labels[i].first)) {
                    app = live[k];
                    break;
                }
            }
            if (app) {
                nrc_policy_label_override o{app->id, b.copy(app->name), b.copy(app->slug), b.copy(app->category), 0,
                                            b.array<nrc_policy_str>(j - i)};
                for (size_t k = i; k < j; ++k)
                    if (o.relabel_count == 0 || !equal(o.relabels[o.relabel_count - 1], labels[k].second))
                        o.relabels[o.relabel_count++] = b.copy(labels[k].second);
                overrides.push_back(o);
            }
            i = j;
        }
        r.overrides = b.array<nrc_policy_label_override>(overrides.size());
        for (const nrc_policy_label_override &o : overrides) r.overrides[r.override_count++] = o;
    }
    *report = r;
    *sorted_count = order.size();
    *sorted_out = sorted;
}

}  // namespace

extern "C" bool nrc_policy_report_build(const nrc_policy_report_inputs *inputs, nrc_ir *arena,
                                        nrc_policy_report *report, uint64_t *sorted_count, nrc_policy_note **sorted,
                                        nrc_diag *diag) {
    if (holds_failure(diag)) return false;
    const char *failure = nullptr;
    if (!inputs || !arena || !report || !sorted_count || !sorted || (inputs->module == nullptr) != (inputs->model == nullptr)) {
        failure = "invalid policy report arguments";
    } else {
        Builder b{arena};
        try {
            build(inputs, b, report, sorted_count, sorted);
        } catch (const Failed &f) {
            failure = f.message;
        } catch (const std::bad_alloc &) {
            failure = "out of memory building policy report";
        }
    }
    if (!failure) return true;
    if (diag && !holds_failure(diag)) {
        nrc_diag_set(diag, nullptr, 1, 1, "E_INTERNAL", failure);
        diag->code = "E_INTERNAL";
    }
    return false;
}
