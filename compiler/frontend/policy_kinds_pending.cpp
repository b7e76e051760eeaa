// Stand-ins for the body readers of maps, apps, relabels, shapers, classifiers and
// scores while their own files are not in this tree; each section disappears as soon
// as the real header is present.
#include "frontend/policy_ir.h"

#if !__has_include("frontend/policy_map_app.h")
void nrc_policy_read_map(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
void nrc_policy_read_app(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
void nrc_policy_read_relabel(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
#endif
#if !__has_include("frontend/policy_shaper_classifier.h")
void nrc_policy_read_shaper(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
void nrc_policy_read_classifier(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
#endif
#if !__has_include("frontend/policy_score.h")
void nrc_policy_read_score(policy_reader *, nrc_policy_decl *, mrb_value, mrb_value) {}
#endif
