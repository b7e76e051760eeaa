/*
 * Flow-to-device binding while no subscriber directory is running: no call can settle a
 * binding, and a freed flow's binding field becomes "released" (all ones) with no lifetime
 * reference to drop.
 */
#include "nv/nv_flow.h"
#include "nv/nv_subscriber.h"

bool nv_subscriber_enrich_flow_once_in_snapshot(nv_flow *flow, const uint8_t *src_mac,
                                                const nv_subnet_snapshot *snapshot) {
    (void)flow;
    (void)src_mac;
    (void)snapshot;
    return false;
}

void nv_subscriber_flow_free(nv_flow *flow) {
    if (flow != nullptr) __atomic_store_n(&flow->subscriber_binding, ~0ull, __ATOMIC_RELEASE);
}

uint32_t nv_subscriber_maintenance_stop(void) { return 0; }

void nv_subscriber_cleanup(void) {}
