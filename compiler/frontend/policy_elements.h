// Element access for the Arrays the policy prelude hands over (pairs, triples, terms,
// measures). The index is checked against the Array's length at every access, so a
// record of the wrong shape is refused rather than read past its end.
#pragma once

#include <mruby.h>

struct policy_reader;

// True when v is an Array holding at least `count` elements.
bool nrc_policy_has_elements(mrb_value v, mrb_int count);
// Element i of v; raises "invalid policy declaration record" when v is not an Array
// or holds no element i.
mrb_value nrc_policy_element(policy_reader *r, mrb_value v, mrb_int i);
// Raises "invalid policy declaration record" unless v has at least `count` elements.
void nrc_policy_require_elements(policy_reader *r, mrb_value v, mrb_int count);
