// Which policy declaration kind a record object is, by its class under Nrc.
#pragma once

#include <mruby.h>

struct RClass;

// The ten record classes, looked up once for a scan of many records.
struct nrc_policy_classes {
    RClass *classes[10];
};

// Raises (the interpreter's NameError) when one of the classes is missing from Nrc.
nrc_policy_classes nrc_policy_classes_get(mrb_state *mrb);
// 0 to 7, or -1 for a record of no policy kind.
int nrc_policy_kind(mrb_state *mrb, const nrc_policy_classes &classes, mrb_value record);
// Rules, chains, maps, shapers, classifiers and scores exist only in policy
// compilations; apps and relabels are also signature declarations.
bool nrc_policy_only(int kind);
// The kind's name in messages; null for kinds without one.
const char *nrc_policy_kind_name(int kind);
