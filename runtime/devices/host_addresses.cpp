/*
 * This machine's own MACs and IPv4 addresses, so its traffic binds to the local identity.
 * Two tables alternate: readers register on the current one, and the one writer fills the
 * other only while nobody reads it, then switches with one store.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "subscriber_state.h"

namespace {

constexpr uint32_t kHostAddressMax = 64;

struct host_address_table {
    uint32_t mac_count;
    uint32_t ipv4_count;
    uint8_t macs[kHostAddressMax][6];
    uint32_t ipv4[kHostAddressMax];
};

host_address_table g_host_addresses[2];
std::atomic<uint32_t> g_host_address_readers[2];
std::atomic<uint32_t> g_active_host_addresses{0};
std::atomic<bool> g_host_addresses_tracked{false};

bool table_equal(const host_address_table &a, const host_address_table &b) {
    return a.mac_count == b.mac_count && a.ipv4_count == b.ipv4_count &&
           std::memcmp(a.macs, b.macs, a.mac_count * 6) == 0 &&
           std::memcmp(a.ipv4, b.ipv4, a.ipv4_count * sizeof a.ipv4[0]) == 0;
}

void install(const host_address_table &next) {
    const uint32_t current = g_active_host_addresses.load();
    if (table_equal(g_host_addresses[current], next)) return;
    const uint32_t other = current ^ 1u;
    if (g_host_address_readers[other].load() != 0) return; /* the next refresh tries again */
    g_host_addresses[other] = next;
    g_active_host_addresses.store(other);
}

void add_ipv4(host_address_table &table, uint32_t address) {
    if (address == 0 || table.ipv4_count >= kHostAddressMax) return;
    for (uint32_t i = 0; i < table.ipv4_count; i++)
        if (table.ipv4[i] == address) return;
    table.ipv4[table.ipv4_count++] = address;
}

void add_mac(host_address_table &table, const uint8_t *mac) {
    static const uint8_t zero[6] = {}, placeholder[6] = {2, 0, 0, 0, 0, 0};
    if ((mac[0] & 1) != 0 || std::memcmp(mac, zero, 6) == 0 || std::memcmp(mac, placeholder, 6) == 0) return;
    if (table.mac_count >= kHostAddressMax) return;
    for (uint32_t i = 0; i < table.mac_count; i++)
        if (std::memcmp(table.macs[i], mac, 6) == 0) return;
    std::memcpy(table.macs[table.mac_count++], mac, 6);
}

} /* namespace */

void host_addresses_refresh() {
    if (g_local_binding.load() == 0 || !g_host_addresses_tracked.load()) return;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return;
    host_address_table next{};
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            add_ipv4(next, reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        } else if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
            if (link->sll_halen == 6) add_mac(next, link->sll_addr);
        }
    }
    freeifaddrs(list);
    install(next);
}

void host_addresses_clear() {
    g_host_addresses_tracked.store(false);
    const uint32_t current = g_active_host_addresses.load();
    const host_address_table &table = g_host_addresses[current];
    if (table.mac_count == 0 && table.ipv4_count == 0) return;
    install(host_address_table{});
}

bool host_owns(const uint8_t *mac, const nv_ip_addr *src, const nv_ip_addr *dst) {
    uint32_t index = g_active_host_addresses.load();
    for (;;) {
        g_host_address_readers[index].fetch_add(1);
        const uint32_t again = g_active_host_addresses.load();
        if (again == index) break;
        g_host_address_readers[index].fetch_sub(1);
        index = again;
    }
    const host_address_table &table = g_host_addresses[index];
    bool owned = false;
    for (uint32_t i = 0; mac != nullptr && !owned && i < table.mac_count; i++)
        owned = std::memcmp(table.macs[i], mac, 6) == 0;
    for (const nv_ip_addr *address : {src, dst}) {
        if (owned || address->version != 4) continue;
        uint32_t value;
        std::memcpy(&value, address->addr, 4);
        for (uint32_t i = 0; !owned && i < table.ipv4_count; i++) owned = table.ipv4[i] == value;
    }
    g_host_address_readers[index].fetch_sub(1);
    return owned;
}

void nv_subscriber_track_host_addresses(void) {
    g_host_addresses_tracked.store(true);
    host_addresses_refresh();
}

uint32_t host_addresses_copy_ipv4(uint32_t *ipv4, uint32_t capacity) {
    const uint32_t index = g_active_host_addresses.load();
    g_host_address_readers[index].fetch_add(1);
    const host_address_table &table = g_host_addresses[index];
    const uint32_t count = table.ipv4_count;
    for (uint32_t i = 0; ipv4 != nullptr && i < count && i < capacity; i++) ipv4[i] = table.ipv4[i];
    g_host_address_readers[index].fetch_sub(1);
    return count;
}
