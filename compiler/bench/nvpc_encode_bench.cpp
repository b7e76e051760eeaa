// The compiled policy encoder at the hard ceilings: encode (with its built-in verification)
// of 2048 rules with as many 32-leaf trees as fit a file near 1 MiB, the same policy lowered
// from predicate trees first, a policy near the 43,690-value cap, and the largest string set
// a file can hold, inserted in the order that costs the sorted set the most. Reports time,
// file size and the peak resident growth.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy/nvpc/encode.h"

namespace {

struct Model {
    std::deque<std::string> texts;
    std::deque<std::vector<nrc_policy_value>> values;
    std::deque<std::vector<uint32_t>> children;
    std::deque<nrc_policy_leaf> leaves;
    std::vector<nrc_policy_condition> conditions;
    std::vector<nrc_policy_rule_record> rules;
    std::vector<nrc_policy_chain_record> chains;
    nrc_policy_model m{};

    nrc_policy_str s(std::string text) {
        texts.push_back(std::move(text));
        return {texts.back().data(), texts.back().size()};
    }
    uint32_t leaf(const char *field, std::vector<nrc_policy_value> list) {
        values.push_back(std::move(list));
        leaves.push_back({s(field), s("eq"), values.back().size(), values.back().data()});
        conditions.push_back({s("leaf"), 0, nullptr, &leaves.back()});
        return static_cast<uint32_t>(conditions.size() - 1);
    }
    nrc_policy_value port(uint32_t p) {
        nrc_policy_value v{};
        v.kind = s("port");
        v.number = p;
        v.has_number = 1;
        return v;
    }
    nrc_policy_value host(std::string text) {
        nrc_policy_value v{};
        v.kind = s("hostname");
        v.text = s(std::move(text));
        v.has_text = 1;
        return v;
    }
    void rule(uint32_t root) {
        nrc_policy_rule_record r{};
        r.name = s("rule-" + std::to_string(rules.size()));
        r.position = static_cast<int32_t>(rules.size());
        r.action = s("drop");
        r.enabled = 1;
        r.condition_root = root;
        rules.push_back(r);
    }
    uint32_t any(std::vector<uint32_t> list) {
        children.push_back(std::move(list));
        conditions.push_back({s("or"), children.back().size(), children.back().data(), nullptr});
        return static_cast<uint32_t>(conditions.size() - 1);
    }
    const nrc_policy_model *model() {
        if (chains.empty()) chains.push_back({s("main"), 1, s("first-match")});
        m = {};
        m.chain_count = chains.size();
        m.chains = chains.data();
        m.rule_count = rules.size();
        m.rules = rules.data();
        m.condition_count = conditions.size();
        m.conditions = conditions.data();
        return &m;
    }
};

nrc_nvpc_limits hard_limits() {
    nrc_nvpc_limits l = nrc_nvpc_default_limits();
    l.max_chains = 64;
    l.max_rules = 2048;
    l.max_conditions_per_rule = 32;
    l.max_condition_depth = 8;
    l.max_values_per_leaf = 1024;
    return l;
}

// 2048 rules; the first `wide` have 32 single-port leaves under one "or".
void trees(Model &m, uint32_t wide) {
    for (uint32_t r = 0; r < 2048; ++r) {
        if (r >= wide) {
            m.rule(m.leaf("flow.dst_port", {m.port(r % 65536)}));
            continue;
        }
        std::vector<uint32_t> list;
        for (uint32_t k = 0; k < 32; ++k) list.push_back(m.leaf("flow.dst_port", {m.port(k + 1)}));
        m.rule(m.any(list));
    }
}

// 43,008 port values: 42 rules of one 1024-value leaf.
void values(Model &m) {
    for (uint32_t r = 0; r < 42; ++r) {
        std::vector<nrc_policy_value> list;
        for (uint32_t k = 0; k < 1024; ++k) list.push_back(m.port(k));
        m.rule(m.leaf("flow.dst_port", list));
    }
}

// Distinct hostnames given in descending byte order, so every insertion lands in front of
// all the strings before it: 2048 rules of leaves with `per_rule` values each.
void strings(Model &m, uint32_t per_rule) {
    uint32_t next = 2048 * per_rule;
    for (uint32_t r = 0; r < 2048; ++r) {
        std::vector<nrc_policy_value> list;
        for (uint32_t k = 0; k < per_rule; ++k) {
            char text[16];
            snprintf(text, sizeof text, "h%06u", --next);
            list.push_back(m.host(text));
        }
        m.rule(m.leaf("flow.hostname", list));
    }
}

// Peak resident growth: the kernel's high-water mark is reset before the work and read after.
long resident_kib(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0) value = strtol(line + n, nullptr, 10);
    fclose(f);
    return value;
}

bool reset_peak() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

void run(benchmark::State &state, Model &m) {
    const nrc_policy_model *model = m.model();
    nrc_nvpc_build_options options{0, hard_limits()};
    size_t bytes = 0;
    long peak = -1;
    for (auto _ : state) {
        state.PauseTiming();
        // Freed pages go back to the system first, so the high-water mark counts this build.
        malloc_trim(0);
        const bool measured = reset_peak();
        const long before = resident_kib("VmRSS:");
        state.ResumeTiming();
        nrc_nvpc_output out{};
        nrc_diag diag{};
        if (!nrc_nvpc_build(model, &options, &out, nullptr, &diag)) {
            state.SkipWithError(diag.message ? diag.message : "build failed");
            nrc_diag_clear(&diag);
            return;
        }
        bytes = out.size;
        state.PauseTiming();
        if (measured) peak = resident_kib("VmHWM:") - before;
        nrc_nvpc_output_clear(&out);
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
}

// The trees policy as declarations with lowered where-clauses, for the policy build.
struct Declarations {
    std::deque<std::string> texts;
    std::deque<nrc_pred> preds;
    nrc_policy_ir ir{};

    const char *keep(std::string s) { return texts.emplace_back(std::move(s)).c_str(); }
    nrc_pred *port(uint32_t p) {
        nrc_pred &n = preds.emplace_back();
        n.kind = NRC_PRED_COMPARE;
        n.op = "==";
        n.field = "dst_port";
        n.literal.kind = NRC_PRED_LITERAL_NUMBER;
        n.literal.number_text = keep(std::to_string(p));
        return &n;
    }
    nrc_pred *any(nrc_pred *left, nrc_pred *right) {
        nrc_pred &n = preds.emplace_back();
        n.kind = NRC_PRED_CONNECTIVE;
        n.op = "or";
        n.left = left;
        n.right = right;
        return &n;
    }
    nrc_policy_decl *add(int32_t kind, const char *name, uint32_t line) {
        auto *d = static_cast<nrc_policy_decl *>(nrc_ir_alloc(&ir.arena, 1, sizeof(nrc_policy_decl)));
        d->decl_kind = kind;
        d->name = name;
        d->pos = {"trees.nrb", line, 1};
        if (ir.last) ir.last->next = d;
        else ir.first = d;
        ir.last = d;
        ++ir.count;
        return d;
    }
    explicit Declarations(uint32_t wide) {
        nrc_policy_decl *chain = add(NRC_POLICY_CHAIN, "main", 1);
        chain->chain.chain_position = 1;
        chain->chain.has_chain_position = true;
        chain->chain.mode = "first_match";
        for (uint32_t r = 0; r < 2048; ++r) {
            nrc_pred *where = port(r < wide ? 1 : r % 65536);
            for (uint32_t k = 2; r < wide && k <= 32; ++k) where = any(where, port(k));
            nrc_policy_decl *d = add(NRC_POLICY_RULE, keep("rule-" + std::to_string(r)), r + 2);
            d->rule.chain = "main";
            d->rule.chain_position = r;
            d->rule.has_chain_position = true;
            d->rule.action = "observe";
            d->rule.enabled = true;
            d->rule.action_pos = d->pos;
            d->rule.where.given = true;
            d->rule.where.lowered = where;
        }
    }
    ~Declarations() { nrc_policy_ir_clear(&ir); }
};

void BM_NvpcLowerEncodeTrees(benchmark::State &state) {
    Declarations declarations(static_cast<uint32_t>(state.range(0)));
    nrc_policy_inputs in{};
    in.ceilings = hard_limits();
    nrc_nvpc_build_options options{0, hard_limits()};
    size_t bytes = 0;
    long peak = -1;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const bool measured = reset_peak();
        const long before = resident_kib("VmRSS:");
        state.ResumeTiming();
        nrc_policy_result result{};
        nrc_nvpc_output out{};
        nrc_diag diag{};
        const bool ok = nrc_policy_build(&declarations.ir, &in, &result, &diag) &&
                        nrc_nvpc_build(&result.model, &options, &out, nullptr, &diag);
        bytes = out.size;
        state.PauseTiming();
        if (measured) peak = resident_kib("VmHWM:") - before;
        if (!ok) state.SkipWithError(diag.message ? diag.message : "build failed");
        nrc_nvpc_output_clear(&out);
        nrc_policy_result_clear(&result);
        nrc_diag_clear(&diag);
        state.ResumeTiming();
        if (!ok) return;
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_NvpcLowerEncodeTrees)->Arg(537)->Unit(benchmark::kMillisecond);

void BM_NvpcEncodeTrees(benchmark::State &state) {
    Model m;
    trees(m, static_cast<uint32_t>(state.range(0)));
    run(state, m);
}
BENCHMARK(BM_NvpcEncodeTrees)->Arg(537)->Unit(benchmark::kMillisecond);

void BM_NvpcEncodeValueCap(benchmark::State &state) {
    Model m;
    values(m);
    run(state, m);
}
BENCHMARK(BM_NvpcEncodeValueCap)->Unit(benchmark::kMillisecond);

void BM_NvpcEncodeStringSet(benchmark::State &state) {
    Model m;
    strings(m, static_cast<uint32_t>(state.range(0)));
    state.counters["strings"] = static_cast<double>(2048 * state.range(0));
    run(state, m);
}
BENCHMARK(BM_NvpcEncodeStringSet)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
