// Which policy declaration kind a record object is, by its class under Nrc.
#pragma once

#include <mruby.h>

// 0 to 7, or -1 for a record of no policy kind. Raises when one of the record
// classes is missing from Nrc.
int nrc_policy_kind(mrb_state *mrb, mrb_value record);
// Rules, chains, maps, shapers, classifiers and scores exist only in policy
// compilations; apps and relabels are also signature declarations.
bool nrc_policy_only(int kind);
// The kind's name in messages; null for kinds without one.
const char *nrc_policy_kind_name(int kind);
