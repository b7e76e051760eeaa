// Stand-ins for the body readers of maps, apps, relabels, shapers, classifiers and
// scores while their own sources are not in this tree; each section disappears as soon
// as the real source is present. (A build directory that compiled this file before
// those sources arrived must recompile it: its dependency list cannot name them.)
#include "frontend/policy_ir.h"

#if !__has_include("frontend/policy_map_app.cpp")
void nrc_policy_read_map(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
void nrc_policy_read_app(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
void nrc_policy_read_relabel(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
#endif
#if !__has_include("frontend/policy_shaper_classifier.cpp")
void nrc_policy_read_shaper(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
void nrc_policy_read_classifier(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
#endif
#if !__has_include("frontend/policy_score.cpp")
void nrc_policy_read_score(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
#endif
