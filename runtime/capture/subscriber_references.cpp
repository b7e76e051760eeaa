/*
 * Binding references while no subscriber directory is running: a flow's binding field is
 * read as it is, but no handle names a lifetime, so no reference can be taken and nothing
 * is copied.
 */
#include <atomic>

#include "nv/nv_flow.h"
#include "nv/nv_subscriber.h"

namespace {
const uint8_t kNoMac[6] = {0, 0, 0, 0, 0, 0};
}

uint64_t nv_subscriber_flow_binding(const nv_flow *flow) {
    if (flow == nullptr) return 0;
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(flow->subscriber_binding)).load(std::memory_order_acquire);
}

bool nv_subscriber_binding_retain(uint64_t) { return false; }
void nv_subscriber_binding_release(uint64_t) {}
const uint8_t *nv_subscriber_binding_mac(uint64_t) { return kNoMac; }
bool nv_subscriber_binding_snapshot(uint64_t, nv_subscriber_record *) { return false; }
