#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "flow/subnet_snapshot.h"
#include "nv/nv_subnet.h"

namespace {

/* Two snapshots: packet workers read the active one while a publication rewrites the other. */
nv_subnet_snapshot g_snapshots[2];
uint8_t g_active_index = 0;

unsigned usable_count(const nv_direction_config *direction) {
    if (direction == nullptr || direction->local_subnet_networks == nullptr || direction->local_subnet_masks == nullptr)
        return 0;
    unsigned count = direction->local_subnet_count;
    return count > NV_CONFIG_MAX_LOCAL_SUBNETS ? NV_CONFIG_MAX_LOCAL_SUBNETS : count;
}

} /* namespace */

int nv_subnet_parse(const char *text, uint32_t *network, uint32_t *mask) {
    if (text == nullptr || network == nullptr || mask == nullptr) return -1;
    char buffer[64];
    size_t length = strnlen(text, sizeof buffer);
    /* Every real entry is far shorter; cutting a longer text could accept one whose tail is junk. */
    if (length >= sizeof buffer) return -1;
    std::memcpy(buffer, text, length + 1);

    char *slash = std::strchr(buffer, '/');
    if (slash == nullptr) return -1;
    *slash = '\0';
    const char *prefix_text = slash + 1;
    if (*prefix_text == '\0') return -1;
    for (const char *p = prefix_text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return -1; /* strtol alone would take a sign or spaces */
    }
    errno = 0;
    char *end = nullptr;
    long prefix = std::strtol(prefix_text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || prefix < 1 || prefix > 32) return -1;

    struct in_addr address;
    if (inet_pton(AF_INET, buffer, &address) != 1) return -1;

    uint32_t host_mask = prefix == 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1u);
    *network = address.s_addr;
    *mask = htonl(host_mask);
    return 0;
}

void nv_subnet_publish_direction_config(const nv_direction_config *direction) {
    /* Publications come one at a time from the configuration loader, so only readers race here. */
    uint8_t next = __atomic_load_n(&g_active_index, __ATOMIC_ACQUIRE) ^ 1u;
    nv_subnet_snapshot *snapshot = &g_snapshots[next];
    __atomic_store_n(&snapshot->count, 0, __ATOMIC_RELEASE);
    for (unsigned i = 0; i < NV_CONFIG_MAX_LOCAL_SUBNETS; i++) {
        __atomic_store_n(&snapshot->networks[i], 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&snapshot->masks[i], 0u, __ATOMIC_RELAXED);
    }
    unsigned count = usable_count(direction);
    for (unsigned i = 0; i < count; i++) {
        __atomic_store_n(&snapshot->networks[i], direction->local_subnet_networks[i], __ATOMIC_RELAXED);
        __atomic_store_n(&snapshot->masks[i], direction->local_subnet_masks[i], __ATOMIC_RELAXED);
    }
    __atomic_store_n(&snapshot->count, static_cast<uint8_t>(count), __ATOMIC_RELEASE);
    __atomic_store_n(&g_active_index, next, __ATOMIC_RELEASE);
}

nv_subnet_snapshot *nv_subnet_snapshot_build(nv_subnet_snapshot *snapshot, const nv_direction_config *direction) {
    if (snapshot == nullptr) return nullptr;
    std::memset(snapshot, 0, sizeof *snapshot);
    unsigned count = usable_count(direction);
    for (unsigned i = 0; i < count; i++) {
        snapshot->networks[i] = direction->local_subnet_networks[i];
        snapshot->masks[i] = direction->local_subnet_masks[i];
    }
    __atomic_store_n(&snapshot->count, static_cast<uint8_t>(count), __ATOMIC_RELEASE);
    return snapshot;
}

const nv_subnet_snapshot *subnet_active_snapshot() {
    return &g_snapshots[__atomic_load_n(&g_active_index, __ATOMIC_ACQUIRE)];
}

int nv_subnet_has_local_ranges(void) { return subnet_snapshot_count(subnet_active_snapshot()) > 0 ? 1 : 0; }

int nv_subnet_contains_ipv4(uint32_t a, uint32_t b, uint32_t mask) { return ((a ^ b) & mask) == 0 ? 1 : 0; }

namespace {

/* Whether each address (null: not asked, or not IPv4) falls in one of the snapshot's subnets.
 * Both are judged in one scan, against the same reads of each entry: a publication may rewrite
 * the snapshot mid-scan, and two scans could then see different lists and call one end local
 * and the other remote when neither or both are. A cleared slot (mask 0) is no subnet: prefix
 * length 0 is refused when the list is read, and counting it would make every address local. */
void classify_in_snapshot(const nv_ip_addr *a, const nv_ip_addr *b, const nv_subnet_snapshot *snapshot, int *a_local,
                          int *b_local) {
    *a_local = 0;
    *b_local = 0;
    if (snapshot == nullptr) return;
    const bool want_a = a != nullptr && a->version == 4, want_b = b != nullptr && b->version == 4;
    if (!want_a && !want_b) return;
    uint32_t value_a = 0, value_b = 0;
    if (want_a) std::memcpy(&value_a, a->addr, sizeof value_a);
    if (want_b) std::memcpy(&value_b, b->addr, sizeof value_b);
    unsigned count = subnet_snapshot_count(snapshot);
    if (count > NV_CONFIG_MAX_LOCAL_SUBNETS) count = NV_CONFIG_MAX_LOCAL_SUBNETS;
    for (unsigned i = 0; i < count; i++) {
        const uint32_t network = subnet_snapshot_network(snapshot, i), mask = subnet_snapshot_mask(snapshot, i);
        if (mask == 0) continue;
        if (want_a && nv_subnet_contains_ipv4(value_a, network, mask)) *a_local = 1;
        if (want_b && nv_subnet_contains_ipv4(value_b, network, mask)) *b_local = 1;
    }
}

} /* namespace */

int nv_subnet_is_local(const nv_ip_addr *address) {
    int local = 0, unused = 0;
    classify_in_snapshot(address, nullptr, subnet_active_snapshot(), &local, &unused);
    return local;
}

void nv_subnet_classify_pair_in_snapshot(const nv_ip_addr *src, const nv_ip_addr *dst, int *src_local, int *dst_local,
                                         const nv_subnet_snapshot *snapshot) {
    int a = 0, b = 0;
    classify_in_snapshot(src_local != nullptr ? src : nullptr, dst_local != nullptr ? dst : nullptr, snapshot, &a, &b);
    if (src_local != nullptr) *src_local = a;
    if (dst_local != nullptr) *dst_local = b;
}

void nv_subnet_classify_pair(const nv_ip_addr *src, const nv_ip_addr *dst, int *src_local, int *dst_local) {
    nv_subnet_classify_pair_in_snapshot(src, dst, src_local, dst_local, subnet_active_snapshot());
}
