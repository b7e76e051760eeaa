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

nrc_policy_classes nrc_policy_classes_get(mrb_state *mrb) {
    static_assert(sizeof kRecordClasses / sizeof kRecordClasses[0] == sizeof(nrc_policy_classes) / sizeof(RClass *));
    RClass *nrc = mrb_module_get(mrb, "Nrc");
    nrc_policy_classes out{};
    // Every class is looked up before any record is tested, so a prelude missing one
    // of them fails whatever the records are.
    for (size_t i = 0; i < sizeof out.classes / sizeof out.classes[0]; ++i)
        out.classes[i] = mrb_class_get_under(mrb, nrc, kRecordClasses[i].name);
    return out;
}

int nrc_policy_kind(mrb_state *mrb, const nrc_policy_classes &classes, mrb_value record) {
    for (size_t i = 0; i < sizeof classes.classes / sizeof classes.classes[0]; ++i)
        if (mrb_obj_is_kind_of(mrb, record, classes.classes[i])) return kRecordClasses[i].kind;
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
