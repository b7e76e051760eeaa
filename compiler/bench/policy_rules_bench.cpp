// Rule lowering at the hard ceilings: 2048 rules in one first-match chain, each with 32
// condition leaves. The first half observe, the second half drop with conditions that
// differ from every observe only in their last value, so the unreachable-drop scan
// compares each drop with every observe before it in full. Reports the time and the heap
// the result holds afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <deque>
#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy/policy.h"

namespace {

struct Rules {
    std::deque<std::string> texts;
    std::deque<nrc_pred> preds;
    nrc_policy_ir ir{};
    nrc_policy_live_app app{1, {"Chat", 4}, {"chat", 4}, {"c", 1}};

    const char *keep(std::string s) { return texts.emplace_back(std::move(s)).c_str(); }

    nrc_pred *compare(const char *field, const char *number) {
        nrc_pred &p = preds.emplace_back();
        p.kind = NRC_PRED_COMPARE;
        p.op = "==";
        p.field = field;
        p.literal.kind = number ? NRC_PRED_LITERAL_NUMBER : NRC_PRED_LITERAL_STRING;
        p.literal.number_text = number;
        p.literal.text = "Chat";
        p.literal.length = 4;
        return &p;
    }
    nrc_pred *join(const char *op, nrc_pred *left, nrc_pred *right) {
        nrc_pred &p = preds.emplace_back();
        p.kind = NRC_PRED_CONNECTIVE;
        p.op = op;
        p.left = left;
        p.right = right;
        return &p;
    }
    nrc_policy_decl *add(int32_t kind, const char *name, uint32_t line) {
        auto *d = static_cast<nrc_policy_decl *>(nrc_ir_alloc(&ir.arena, 1, sizeof(nrc_policy_decl)));
        d->decl_kind = kind;
        d->name = name;
        d->pos = {"rules.nrb", line, 1};
        if (ir.last) ir.last->next = d;
        else ir.first = d;
        ir.last = d;
        ++ir.count;
        return d;
    }

    Rules() {
        nrc_policy_decl *chain = add(NRC_POLICY_CHAIN, "main", 1);
        chain->chain.chain_position = 1;
        chain->chain.has_chain_position = true;
        chain->chain.mode = "first_match";
        for (uint32_t r = 0; r < 2048; ++r) {
            bool drop = r >= 1024;
            // flow.app == "Chat" && (port == 0 || ... || port == 29 || port == last)
            nrc_pred *ports = compare("dst_port", "0");
            for (int i = 1; i < 30; ++i) ports = join("or", ports, compare("dst_port", keep(std::to_string(i))));
            ports = join("or", ports, compare("dst_port", keep(std::to_string(1000 + r % 1024 + (drop ? 1024 : 0)))));
            nrc_policy_decl *d = add(NRC_POLICY_RULE, keep("rule-" + std::to_string(r)), r + 2);
            d->rule.chain = "main";
            d->rule.chain_position = r;
            d->rule.has_chain_position = true;
            d->rule.action = drop ? "drop" : "observe";
            d->rule.enabled = true;
            d->rule.action_pos = d->pos;
            d->rule.where.given = true;
            d->rule.where.lowered = join("and", compare("app", nullptr), ports);
        }
    }
    ~Rules() { nrc_policy_ir_clear(&ir); }
};

void BM_RuleLoweringAtCeilings(benchmark::State &state) {
    Rules rules;
    nrc_policy_inputs in{};
    in.live_app_count = 1;
    in.live_apps = &rules.app;
    in.ceilings = nrc_nvpc_default_limits();
    in.ceilings.max_rules = 2048;
    in.ceilings.max_conditions_per_rule = 32;
    size_t held = 0;
    uint64_t rule_count = 0, notes = 0;
    for (auto _ : state) {
        nrc_policy_result result{};
        nrc_diag diag{};
        size_t before = mallinfo2().uordblks;
        nrc_policy_build(&rules.ir, &in, &result, &diag);
        held = mallinfo2().uordblks - before;
        rule_count = result.model.rule_count;
        notes = result.note_count;
        nrc_policy_result_clear(&result);
        nrc_diag_clear(&diag);
    }
    state.counters["rules"] = static_cast<double>(rule_count);
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["result_heap_MiB"] = static_cast<double>(held) / (1 << 20);
}
BENCHMARK(BM_RuleLoweringAtCeilings)->Unit(benchmark::kMillisecond);

}  // namespace
