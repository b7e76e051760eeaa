#pragma once

#include "nv/nv_net_rules.h"

/* 0 when set's structure is complete and consistent, else -EINVAL (-ENOMEM when the check
 * cannot allocate its bookkeeping). Reads only the counts and the three arrays. */
int net_rules_validate(const nv_net_rule_set *set);
