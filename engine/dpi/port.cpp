#include "dpi/port.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <cjson/cJSON.h>

#include "base/log_line.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_config.h"
#include "nv/rte_eal.h"
#include "nv/rte_ethdev.h"
#include "nv/rte_mbuf.h"

namespace {

constexpr uint32_t kMaxWorkers = 16;
constexpr uint16_t kDefaultDesc = 1024;
constexpr uint64_t kRssHashFunctions = 0xD34;
constexpr uint32_t kMqModeRss = 1;
constexpr uint32_t kMqModeNone = 0;
constexpr unsigned kPoolCache = 256;
constexpr uint16_t kDataRoom = 2176;
constexpr uint32_t kMinPool = 4095;

uint16_t desc_or_default(uint16_t desc) { return desc == 0 ? kDefaultDesc : desc; }

bool driver_has(const rte_eth_dev_info &info, const char *word) {
    return info.driver_name != nullptr && std::strstr(info.driver_name, word) != nullptr;
}

/* rx_desc/tx_desc: a number above 0, capped to 65535 before converting. */
void apply_desc(const cJSON *section, const char *key, uint16_t *out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(section, key);
    if (!cJSON_IsNumber(item) || !(item->valuedouble > 0)) return;
    if (item->valuedouble >= 65536) {
        const int shown = item->valuedouble >= 2147483647.0 ? 2147483647 : static_cast<int>(item->valuedouble);
        NV_LOG_WARNING("engine", "%s %d out of range, capping to %d", key, shown, 65535);
        *out = 65535;
        return;
    }
    *out = static_cast<uint16_t>(item->valuedouble);
}

/* rx_queues/tx_queues: 1 to 65535, then at most the queue cap; compared before converting. */
void apply_queues(const cJSON *section, const char *key, uint32_t cap, uint16_t *out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(section, key);
    if (!cJSON_IsNumber(item)) return;
    const double v = item->valuedouble;
    if (v >= 1 && v <= 65535) {
        const uint32_t n = static_cast<uint32_t>(v);
        *out = static_cast<uint16_t>(n < cap ? n : cap);
        return;
    }
    const int shown = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
    NV_LOG_WARNING("engine", "%s %d out of range, ignoring", key, shown);
}

} /* namespace */

uint32_t port_worker_count() {
    const unsigned cores = rte_lcore_count();
    return cores <= 2 ? 1 : cores - 1;
}

int check_ports(uint32_t port_mask) {
    const uint16_t available = rte_eth_dev_count_avail();
    if (available == 0) {
        NV_LOG_ERR("engine", "No Ethernet ports available");
        return -1;
    }
    NV_LOG_INFO("engine", "Found %u available port(s)", available);
    uint32_t workers = port_worker_count();
    if (workers > kMaxWorkers) {
        NV_LOG_WARNING("engine", "Capping workers from %u to %u (max queues)", workers, kMaxWorkers);
        workers = kMaxWorkers;
    }
    NV_LOG_INFO("engine", "Workers: %u (one queue per worker)", workers);
    g_app_conf.nb_ports = 0;
    for (uint16_t id = rte_eth_find_next(0); id < RTE_MAX_ETHPORTS; id = rte_eth_find_next(id + 1)) {
        if ((port_mask & (1u << id)) == 0) continue;
        if (g_app_conf.nb_ports >= NV_APP_MAX_PORTS) {
            NV_LOG_ERR("engine", "Too many ports (max %d)", NV_APP_MAX_PORTS);
            return -1;
        }
        nv_app_port_conf &entry = g_app_conf.ports[g_app_conf.nb_ports++];
        entry = nv_app_port_conf{};
        entry.port_id = id;
        entry.nb_rx_queues = entry.nb_tx_queues = static_cast<uint16_t>(workers);
        entry.nb_rx_desc = entry.nb_tx_desc = kDefaultDesc;
        entry.enabled = 1;
        NV_LOG_INFO("engine", "Port %u enabled (%u queues)", id, workers);
    }
    if (g_app_conf.nb_ports < 2) {
        NV_LOG_ERR("engine", "DPI requires exactly 2 ports: LAN and WAN");
        NV_LOG_ERR("engine", "Example: --vdev=net_af_packet0,iface=veth-lan --vdev=net_af_packet1,iface=veth-wan");
        return -1;
    }
    return 0;
}

void resolve_peer_macs_from_config() {
    const cJSON *ports = cJSON_GetObjectItemCaseSensitive(g_app_conf.config_json, "ports");
    if (g_app_conf.config_json == nullptr || !cJSON_IsObject(ports) || g_app_conf.nb_ports == 0) return;
    const uint32_t workers = port_worker_count();
    const uint32_t cap = workers < kMaxWorkers ? workers : kMaxWorkers;
    const char *names[2] = {"lan", "wan"};
    for (uint32_t i = 0; i < 2; i++) {
        if (i == 1 && g_app_conf.nb_ports < 2) break;
        const cJSON *section = cJSON_GetObjectItemCaseSensitive(ports, names[i]);
        if (!cJSON_IsObject(section)) continue;
        nv_app_port_conf &entry = g_app_conf.ports[i];
        const cJSON *peer = cJSON_GetObjectItemCaseSensitive(section, "peer");
        if (cJSON_IsString(peer)) NV_LOG_WARNING("engine", "Failed to resolve peer MAC for '%s'", peer->valuestring);
        apply_desc(section, "rx_desc", &entry.nb_rx_desc);
        apply_desc(section, "tx_desc", &entry.nb_tx_desc);
        apply_queues(section, "rx_queues", cap, &entry.nb_rx_queues);
        apply_queues(section, "tx_queues", cap, &entry.nb_tx_queues);
    }
}

int nv_port_negotiate_queues(nv_app_conf *settings, uint32_t *descriptor_frames) {
    *descriptor_frames = 0;
    if (settings->nb_ports == 0) return 0;
    uint32_t common = UINT32_MAX;
    uint32_t fanout[NV_APP_MAX_PORTS] = {};
    for (uint16_t i = 0; i < settings->nb_ports; i++) {
        const nv_app_port_conf &entry = settings->ports[i];
        if (!entry.enabled) continue;
        if (!rte_eth_dev_is_valid_port(entry.port_id)) {
            NV_LOG_ERR("engine", "Port %u is not valid", entry.port_id);
            return -1;
        }
        rte_eth_dev_info info{};
        const int rc = rte_eth_dev_info_get(entry.port_id, &info);
        if (rc != 0) {
            NV_LOG_ERR("engine", "Failed to get device info for port %u: %s", entry.port_id, rte_strerror(-rc));
            return rc;
        }
        uint32_t pairs = entry.nb_rx_queues;
        for (uint32_t limit : {uint32_t(info.max_rx_queues), uint32_t(entry.nb_tx_queues), uint32_t(info.max_tx_queues)})
            if (limit < pairs) pairs = limit;
        if (driver_has(info, "pcap") && pairs > 1) pairs = 1;
        fanout[i] = driver_has(info, "af_packet") ? info.max_rx_queues : 0;
        if (pairs < common) common = pairs;
    }
    if (common == 0 || common == UINT32_MAX) {
        NV_LOG_ERR("engine", "No port has an RX/TX queue pair for a worker");
        return -1;
    }
    for (uint16_t i = 0; i < settings->nb_ports; i++) {
        const nv_app_port_conf &entry = settings->ports[i];
        if (entry.enabled && fanout[i] > common) {
            NV_LOG_ERR("engine",
                       "Port %u: AF_PACKET has %u fanout sockets (qpairs) but only %u RX/TX queue pairs can be polled; "
                       "set qpairs, rx_queues, tx_queues and engine.workers to the same value",
                       entry.port_id, fanout[i], common);
            return -1;
        }
    }
    uint64_t frames = 0;
    for (uint16_t i = 0; i < settings->nb_ports; i++) {
        nv_app_port_conf &entry = settings->ports[i];
        if (!entry.enabled) continue;
        if (entry.nb_rx_queues != common || entry.nb_tx_queues != common) {
            NV_LOG_WARNING("engine",
                           "Port %u: using %u RX/TX queue pairs, not %u RX and %u TX queues (every port gets one pair "
                           "per worker)",
                           entry.port_id, common, entry.nb_rx_queues, entry.nb_tx_queues);
            entry.nb_rx_queues = entry.nb_tx_queues = static_cast<uint16_t>(common);
        }
        uint16_t rx = desc_or_default(entry.nb_rx_desc);
        uint16_t tx = desc_or_default(entry.nb_tx_desc);
        const int rc = rte_eth_dev_adjust_nb_rx_tx_desc(entry.port_id, &rx, &tx);
        if (rc != 0) {
            NV_LOG_ERR("engine", "Failed to adjust descriptors for port %u: %s", entry.port_id, rte_strerror(-rc));
            return rc;
        }
        entry.nb_rx_desc = rx;
        entry.nb_tx_desc = tx;
        frames += static_cast<uint64_t>(common) * (rx + tx);
    }
    *descriptor_frames = frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
    return 0;
}

rte_mempool *create_mbuf_pool(uint32_t descriptor_frames) {
    uint32_t size;
    const nv_config *config = nv_config_get();
    if (config->loaded && config->mempool_size != 0) {
        size = config->mempool_size;
        NV_LOG_INFO("engine", "Using configured mempool_size: %u", size);
    } else {
        uint64_t q = 65535;
        for (uint16_t i = 0; i < g_app_conf.nb_ports; i++) {
            if (g_app_conf.ports[i].nb_rx_queues < q) q = g_app_conf.ports[i].nb_rx_queues;
            if (g_app_conf.ports[i].nb_tx_queues < q) q = g_app_conf.ports[i].nb_tx_queues;
        }
        uint64_t burst = g_app_conf.burst_size == 0 ? 32 : g_app_conf.burst_size;
        if (burst > 256) burst = 256;
        uint64_t n = descriptor_frames;
        if (g_app_conf.tx_defer_enable) {
            uint64_t defer = g_app_conf.tx_defer_ring_size == 0 ? 256 : g_app_conf.tx_defer_ring_size;
            if (defer > 1024) defer = 1024;
            n += 2 * q * defer;
        }
        n += q * (g_app_conf.nb_ports * burst + kPoolCache) + kPoolCache;
        if (n > UINT32_MAX) n = UINT32_MAX;
        if (n >= (1ull << 31)) {
            size = UINT32_MAX;
        } else {
            uint64_t power = 1;
            while (power <= n) power <<= 1;
            size = static_cast<uint32_t>(power - 1);
        }
        NV_LOG_INFO("engine",
                    "Auto-calculated mempool_size: %u (from %u descriptor frames, %u with deferred TX, RX bursts and "
                    "caches)",
                    size, descriptor_frames, static_cast<uint32_t>(n));
    }
    const uint32_t buffers = size < kMinPool ? kMinPool : size;
    rte_mempool *pool = rte_pktmbuf_pool_create("MBUF_POOL", buffers, kPoolCache, 0, kDataRoom, 0);
    if (pool == nullptr) {
        NV_LOG_ERR("engine", "Failed to create mbuf pool: %s", rte_strerror(rte_errno));
        return nullptr;
    }
    NV_LOG_INFO("engine", "Created mbuf pool with %u mbufs", buffers);
    return pool;
}

int nv_port_init(uint16_t port, rte_mempool *pool, nv_app_conf *settings, uint32_t index) {
    nv_app_port_conf &entry = settings->ports[index];
    rte_eth_conf conf{};
    conf.rxmode.mq_mode = kMqModeRss;
    conf.rx_adv_conf.rss_conf.rss_hf = kRssHashFunctions;
    uint16_t rx_desc = desc_or_default(entry.nb_rx_desc);
    uint16_t tx_desc = desc_or_default(entry.nb_tx_desc);
    if (!rte_eth_dev_is_valid_port(port)) {
        NV_LOG_ERR("engine", "Port %u is not valid", port);
        return -1;
    }
    rte_eth_dev_info info{};
    int rc = rte_eth_dev_info_get(port, &info);
    if (rc != 0) {
        NV_LOG_ERR("engine", "Failed to get device info for port %u: %s", port, rte_strerror(-rc));
        return rc;
    }
    NV_LOG_INFO("engine", "Port %u: %s", port, info.driver_name != nullptr ? info.driver_name : "");
    if (driver_has(info, "pcap")) {
        if (entry.nb_rx_queues > 1 || entry.nb_tx_queues > 1) {
            NV_LOG_WARNING("engine", "PCAP PMD detected: forcing single queue mode");
            entry.nb_rx_queues = entry.nb_tx_queues = 1;
        }
        conf.rxmode.mq_mode = kMqModeNone;
        conf.rx_adv_conf.rss_conf.rss_hf = 0;
    }
    if (entry.nb_rx_queues > info.max_rx_queues) {
        NV_LOG_WARNING("engine", "Port %u: capping RX queues from %u to %u (hardware limit)", port, entry.nb_rx_queues,
                       info.max_rx_queues);
        entry.nb_rx_queues = info.max_rx_queues;
    }
    if (entry.nb_tx_queues > info.max_tx_queues) {
        NV_LOG_WARNING("engine", "Port %u: capping TX queues from %u to %u (hardware limit)", port, entry.nb_tx_queues,
                       info.max_tx_queues);
        entry.nb_tx_queues = info.max_tx_queues;
    }
    if (!driver_has(info, "pcap")) {
        conf.rx_adv_conf.rss_conf.rss_hf = kRssHashFunctions & info.flow_type_rss_offloads;
        if (conf.rx_adv_conf.rss_conf.rss_hf == 0) {
            NV_LOG_WARNING("engine", "Port %u: no supported RSS hash functions, disabling RSS", port);
            conf.rxmode.mq_mode = kMqModeNone;
        }
    }
    NV_LOG_INFO("engine", "Port %u: configuring %u RX queues, %u TX queues", port, entry.nb_rx_queues,
                entry.nb_tx_queues);
    if ((rc = rte_eth_dev_configure(port, entry.nb_rx_queues, entry.nb_tx_queues, &conf)) != 0) {
        NV_LOG_ERR("engine", "Failed to configure port %u: %s", port, rte_strerror(-rc));
        return rc;
    }
    if ((rc = rte_eth_dev_adjust_nb_rx_tx_desc(port, &rx_desc, &tx_desc)) != 0) {
        NV_LOG_ERR("engine", "Failed to adjust descriptors for port %u: %s", port, rte_strerror(-rc));
        return rc;
    }
    const int socket = rte_eth_dev_socket_id(port);
    for (uint16_t q = 0; q < entry.nb_rx_queues; q++) {
        if ((rc = rte_eth_rx_queue_setup(port, q, rx_desc, static_cast<unsigned>(socket), &info.default_rxconf, pool)) !=
            0) {
            NV_LOG_ERR("engine", "Failed to setup RX queue %u for port %u: %s", q, port, rte_strerror(-rc));
            return rc;
        }
    }
    for (uint16_t q = 0; q < entry.nb_tx_queues; q++) {
        if ((rc = rte_eth_tx_queue_setup(port, q, tx_desc, static_cast<unsigned>(socket), &info.default_txconf)) != 0) {
            NV_LOG_ERR("engine", "Failed to setup TX queue %u for port %u: %s", q, port, rte_strerror(-rc));
            return rc;
        }
    }
    if ((rc = rte_eth_dev_start(port)) != 0) {
        NV_LOG_ERR("engine", "Failed to start port %u: %s", port, rte_strerror(-rc));
        return rc;
    }
    if (settings->promiscuous && (rc = rte_eth_promiscuous_enable(port)) != 0)
        NV_LOG_WARNING("engine", "Failed to enable promiscuous mode for port %u: %s", port, rte_strerror(-rc));
    rte_ether_addr mac{};
    if (rte_eth_macaddr_get(port, &mac) == 0) {
        const uint8_t *b = mac.addr_bytes;
        NV_LOG_INFO("engine", "Port %u MAC: %02X:%02X:%02X:%02X:%02X:%02X", port, b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    NV_LOG_INFO("engine", "Port %u initialized (%u RX queues of %u desc, %u TX queues of %u desc)", port,
                entry.nb_rx_queues, rx_desc, entry.nb_tx_queues, tx_desc);
    return 0;
}

int nv_port_init_all(nv_app_conf *settings) {
    for (uint16_t i = 0; i < settings->nb_ports; i++) {
        if (!settings->ports[i].enabled) continue;
        const int rc = nv_port_init(settings->ports[i].port_id, settings->pktmbuf_pool, settings, i);
        if (rc != 0) {
            NV_LOG_ERR("engine", "Failed to initialize port %u", settings->ports[i].port_id);
            return rc;
        }
    }
    return 0;
}

void nv_port_close_all() {
    for (uint16_t id = rte_eth_find_next(0); id < RTE_MAX_ETHPORTS; id = rte_eth_find_next(id + 1)) {
        NV_LOG_INFO("engine", "Closing port %u...", id);
        int rc = rte_eth_dev_stop(id);
        if (rc != 0) NV_LOG_WARNING("engine", "Failed to stop port %u: %s", id, rte_strerror(-rc));
        rc = rte_eth_dev_close(id);
        if (rc != 0) NV_LOG_WARNING("engine", "Failed to close port %u: %s", id, rte_strerror(-rc));
    }
}

void nv_port_stats_display(uint16_t port) {
    rte_eth_stats stats{};
    const int rc = rte_eth_stats_get(port, &stats);
    if (rc != 0) {
        NV_LOG_ERR("engine", "Failed to get stats for port %u: %s", port, rte_strerror(-rc));
        return;
    }
    printf("Port %u Statistics:\n", port);
    printf("  RX packets: %lu\n", static_cast<unsigned long>(stats.ipackets));
    printf("  RX bytes:   %lu\n", static_cast<unsigned long>(stats.ibytes));
    printf("  RX errors:  %lu\n", static_cast<unsigned long>(stats.ierrors));
    printf("  RX missed:  %lu\n", static_cast<unsigned long>(stats.imissed));
    printf("  TX packets: %lu\n", static_cast<unsigned long>(stats.opackets));
    printf("  TX bytes:   %lu\n", static_cast<unsigned long>(stats.obytes));
    printf("  TX errors:  %lu\n", static_cast<unsigned long>(stats.oerrors));
    printf("\n");
    fflush(stdout);
}
