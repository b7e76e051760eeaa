#pragma once

/* The flow table's hooks into idle resume; each runs under the flow's stripe lock and does
 * nothing while the feature is off. */

#include <cstdint>

#include "flow/flow_table_internal.h"

/* A TCP flow is being retired; finalized_now when no pin was held. */
void idle_resume_on_retire(nv_flow_table *table, nv_flow_stripe *stripe, nv_flow *flow, uint8_t reason,
                           bool finalized_now);
/* A lookup created a TCP flow; seq_before is the stripe's sequence it saw before leaving the stripe. */
void idle_resume_on_create(nv_flow_table *table, nv_flow_stripe *stripe, nv_flow *flow, uint32_t seq_before);
/* Tier-0 expiry pass: drop the stripe's records whose window has passed. */
void idle_resume_expire_window(nv_flow_table *table, nv_flow_stripe *stripe, uint64_t now_ms);
/* Frees the records with the table. */
void idle_resume_release(nv_flow_table *table);
