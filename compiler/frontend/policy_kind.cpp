#include "frontend/policy_kind.h"

#include <mruby/class.h>

#include "frontend/policy_ir.h"

namespace {

struct record_class {
    const char *name;
    int kind;
};

// Tested in this order: the policy forms first, so that a PolicyApp or
// PolicyRelabel (a Relabel subclass) is never taken for the signature class.
const record_class kRecordClasses[] = {
    {"Policy", NRC_POLICY_RULE},         {"PolicyChain", NRC_POLICY_CHAIN},
    {"Map", NRC_POLICY_MAP},             {"PolicyApp", NRC_POLICY_APP},
    {"PolicyRelabel", NRC_POLICY_RELABEL}, {"Shaper", NRC_POLICY_SHAPER},
    {"PolicyClassifier", NRC_POLICY_CLASSIFIER}, {"Score", NRC_POLICY_SCORE},
    {"App", NRC_POLICY_APP},             {"Relabel", NRC_POLICY_RELABEL},
};

}  // namespace

int nrc_policy_kind(mrb_state *mrb, mrb_value record) {
    RClass *nrc = mrb_module_get(mrb, "Nrc");
    // Every class is looked up before any test, so a prelude missing one of them fails
    // whatever the record is (with the interpreter's own NameError).
    constexpr size_t n = sizeof kRecordClasses / sizeof kRecordClasses[0];
    RClass *classes[n];
    for (size_t i = 0; i < n; ++i) classes[i] = mrb_class_get_under(mrb, nrc, kRecordClasses[i].name);
    for (size_t i = 0; i < n; ++i)
        if (mrb_obj_is_kind_of(mrb, record, classes[i])) return kRecordClasses[i].kind;
    return -1;
}

bool nrc_policy_only(int kind) {
    return kind == NRC_POLICY_RULE || kind == NRC_POLICY_CHAIN || kind == NRC_POLICY_MAP ||
           kind == NRC_POLICY_SHAPER || kind == NRC_POLICY_CLASSIFIER || kind == NRC_POLICY_SCORE;
}

const char *nrc_policy_kind_name(int kind) {
    switch (kind) {
    case NRC_POLICY_RULE: return "policy";
    case NRC_POLICY_CHAIN: return "policy_chain";
    case NRC_POLICY_MAP: return "map";
    case NRC_POLICY_SHAPER: return "shaper";
    case NRC_POLICY_CLASSIFIER: return "classifier";
    case NRC_POLICY_SCORE: return "score";
    default: return nullptr;
    }
}
