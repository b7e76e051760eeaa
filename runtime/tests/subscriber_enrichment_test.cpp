/* Binding flows to devices once, the engine's own identity and host addresses, and the
 * directory under concurrent publishers, readers, maintenance and enrichment. */
#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <thread>

#include "devices_test_support.h"
#include "nv/nv_config.h"
#include "nv/nv_flow.h"
#include "nv/nv_subnet.h"
#include "plugin_test_support.h"
#include "support/oracle.h"

namespace {

using devices_test::Directory;
using devices_test::ip;

const uint8_t kDevice[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kOther[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
const char *const kLocal =
    "{\"subscriber\": {\"local\": {\"mac\": \"02:AA:bb:cc:dd:01\", \"name\": \"engine box\"}}}";

nv_ip_addr v4(uint32_t address) {
    nv_ip_addr out{};
    std::memcpy(out.addr, &address, 4);
    out.version = 4;
    return out;
}

class Enrichment : public Directory {
protected:
    void SetUp() override {
        uint32_t network = 0, mask = 0;
        ASSERT_EQ(nv_subnet_parse("192.168.0.0/16", &network, &mask), 0);
        networks_[0] = network;
        masks_[0] = mask;
        nv_direction_config direction{};
        direction.local_subnet_networks = networks_;
        direction.local_subnet_masks = masks_;
        direction.local_subnet_count = 1;
        nv_subnet_snapshot_build(&subnets, &direction);
    }
    nv_flow flow(uint32_t src, uint32_t dst) {
        nv_flow f{};
        f.src_ip = v4(src);
        f.dst_ip = v4(dst);
        f.subscriber_slot = 65535;
        return f;
    }
    bool enrich(nv_flow &f, const uint8_t *mac) { return nv_subscriber_enrich_flow_once_in_snapshot(&f, mac, &subnets); }
    static std::pair<uint64_t, uint64_t> counters() {
        uint64_t hits = 0, misses = 0;
        nv_subscriber_get_enrichment_stats(&hits, &misses);
        return {hits, misses};
    }
    nv_subnet_snapshot subnets{};

private:
    alignas(64) uint32_t networks_[16] = {};
    alignas(64) uint32_t masks_[16] = {};
};

TEST_F(Enrichment, FlowsBindOnceToTheirLocalDevice) {
    ASSERT_EQ(init("{}"), 0);
    const uint32_t device = ip(192, 168, 1, 10), outside = ip(8, 8, 8, 8);
    nv_flow out = flow(device, outside);
    ASSERT_TRUE(enrich(out, kDevice));
    EXPECT_FALSE(enrich(out, kDevice));
    const uint64_t binding = nv_subscriber_flow_binding(&out);
    ASSERT_NE(binding, 0u);
    ASSERT_NE(binding, ~0ull);
    EXPECT_EQ(std::memcmp(out.subscriber_mac, kDevice, 6), 0);
    EXPECT_EQ(std::memcmp(nv_subscriber_flow_mac(&out), kDevice, 6), 0);
    nv_subscriber_record record{};
    ASSERT_TRUE(nv_subscriber_lookup(device, &record, nullptr));
    EXPECT_EQ(record.source, 1);
    EXPECT_EQ(record.active_flows, 1u);
    EXPECT_EQ(out.binding_generation, static_cast<uint16_t>(record.generation));

    /* Inbound to the device: bound to its entry, no new one. */
    nv_flow in = flow(outside, device);
    ASSERT_TRUE(enrich(in, nullptr));
    EXPECT_EQ(nv_subscriber_flow_binding(&in), binding);
    /* Only the destination is local and unknown: nothing is created. */
    nv_flow unknown = flow(outside, ip(192, 168, 1, 99));
    ASSERT_TRUE(enrich(unknown, kOther));
    EXPECT_EQ(nv_subscriber_flow_binding(&unknown), ~0ull);
    EXPECT_EQ(unknown.subscriber_slot, 65534);
    EXPECT_EQ(nv_subscriber_count(), 1u);
    /* Neither side local. */
    nv_flow transit = flow(outside, ip(1, 1, 1, 1));
    ASSERT_TRUE(enrich(transit, kDevice));
    EXPECT_EQ(counters(), std::make_pair(uint64_t{2}, uint64_t{2}));

    /* A new MAC behind a traffic address is a new device. */
    nv_flow changed = flow(device, outside);
    ASSERT_TRUE(enrich(changed, kOther));
    EXPECT_NE(nv_subscriber_flow_binding(&changed), binding);
    ASSERT_TRUE(nv_subscriber_lookup(device, &record, nullptr));
    EXPECT_EQ(std::memcmp(record.mac, kOther, 6), 0);

    nv_flow never = flow(device, outside);
    nv_subscriber_flow_free(&never);
    EXPECT_EQ(nv_subscriber_flow_binding(&never), ~0ull);
    for (nv_flow *f : {&out, &in, &unknown, &transit, &changed}) nv_subscriber_flow_free(f);
    EXPECT_EQ(counters(), std::make_pair(uint64_t{3}, uint64_t{2}));
    EXPECT_FALSE(nv_subscriber_binding_retain(binding)); /* the replaced device is gone */
}

TEST_F(Enrichment, DhcpEntriesIgnoreTheTrafficMac) {
    ASSERT_EQ(init("{}"), 0);
    const uint32_t device = ip(192, 168, 1, 20);
    uint64_t receipt = 0;
    ASSERT_EQ(nv_subscriber_publish(device, kDevice, 2, "printer", nullptr, &receipt), 0);
    nv_flow f = flow(device, ip(9, 9, 9, 9));
    ASSERT_TRUE(enrich(f, kOther));
    EXPECT_EQ(nv_subscriber_flow_binding(&f), receipt);
    nv_subscriber_flow_free(&f);
}

TEST_F(Enrichment, TheLocalIdentityTakesWhatFindsNoDevice) {
    ASSERT_EQ(init(kLocal), 0);
    const uint64_t local = nv_subscriber_local_binding();
    ASSERT_NE(local, 0u);
    nv_subscriber_record record{};
    ASSERT_TRUE(nv_subscriber_binding_snapshot(local, &record));
    EXPECT_STREQ(record.name, "engine box");
    EXPECT_STREQ(record.device, "Private MAC");
    EXPECT_EQ(record.source, 4);
    nv_flow transit = flow(ip(8, 8, 8, 8), ip(1, 1, 1, 1));
    ASSERT_TRUE(enrich(transit, kDevice));
    EXPECT_EQ(nv_subscriber_flow_binding(&transit), local);
    nv_subscriber_flow_free(&transit);
    EXPECT_TRUE(nv_subscriber_binding_snapshot(local, &record)); /* flows hold no reference on it */
}

TEST_F(Enrichment, LocalIdentityRejectsBadSettings) {
    struct row {
        const char *json;
        const char *logged;
    } rows[] = {
        {"{\"subscriber\": {\"local\": {\"mac\": \"02:aa:bb:cc:dd\"}}}",
         "subscriber: local.mac must be a nonzero unicast xx:xx:xx:xx:xx:xx address"},
        {"{\"subscriber\": {\"local\": {\"mac\": \"03:aa:bb:cc:dd:01\"}}}", "local.mac must be a nonzero unicast"},
        {"{\"subscriber\": {\"local\": {\"mac\": \"00:00:00:00:00:00\"}}}", "local.mac must be a nonzero unicast"},
        {"{\"subscriber\": {\"local\": {\"mac\": \"02:aa:bb:cc:dd:01\", \"name\": 7}}}",
         "subscriber: local.name must be a string"},
        {"{\"subscriber\": {\"local\": {\"mac\": \"02:aa:bb:cc:dd:01\"}}, \"flow_logger\": {\"backends\": {\"sqlite\": "
         "{\"subscriber_id\": \"02:aa:bb:cc:dd:02\"}}}}",
         "subscriber: local.mac 02:aa:bb:cc:dd:01 disagrees with flow_logger.backends.sqlite.subscriber_id "
         "02:aa:bb:cc:dd:02"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.json);
        plugin_test::log_capture log;
        EXPECT_EQ(init(r.json), -1);
        EXPECT_THAT(log.text(), testing::HasSubstr(r.logged));
        EXPECT_EQ(nv_subscriber_local_binding(), 0u);
    }
    /* Ill-formed UTF-8 cannot come through cJSON's parser; the check is byte-level. */
    cJSON *root = cJSON_Parse("{\"subscriber\": {\"local\": {\"mac\": \"02:aa:bb:cc:dd:01\", \"name\": \"x\"}}}");
    cJSON *local = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "subscriber"), "local");
    cJSON_ReplaceItemInObject(local, "name", cJSON_CreateString("bad \xc3"));
    plugin_test::log_capture log;
    EXPECT_EQ(nv_subscriber_init(root), -1);
    EXPECT_THAT(log.text(), testing::HasSubstr("subscriber: local.name must be valid UTF-8"));
    cJSON_Delete(root);
}

TEST_F(Enrichment, HostAddressesMatchIpAndKeepTheHostsFlowsLocal) {
    NV_NEED_ORACLE(nvtest::have_program("ip") && nvtest::have_program("python3"), "ip (iproute2) and python3");
    ASSERT_EQ(init(kLocal), 0);
    nv_subscriber_track_host_addresses();
    const std::string listed = plugin_test::run(
        "ip -j addr | python3 -c 'import json,sys\n"
        "for i in json.load(sys.stdin):\n"
        "  if \"LOOPBACK\" in i.get(\"flags\",[]): continue\n"
        "  for a in i.get(\"addr_info\",[]):\n"
        "    if a.get(\"family\")==\"inet\": print(a[\"local\"])'");
    std::set<std::string> expected;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) expected.insert(line);
    uint32_t addresses[64];
    const uint32_t count = host_addresses_copy_ipv4(addresses, 64);
    std::set<std::string> got;
    for (uint32_t i = 0; i < count && i < 64; i++) {
        const auto *b = reinterpret_cast<const uint8_t *>(&addresses[i]);
        got.insert(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                   std::to_string(b[3]));
    }
    EXPECT_EQ(got, expected);
    if (count == 0) return;
    /* A flow from this machine's own address stays with the local identity. */
    nv_flow own = flow(addresses[0], ip(192, 168, 7, 7));
    ASSERT_TRUE(enrich(own, kDevice));
    EXPECT_EQ(nv_subscriber_flow_binding(&own), nv_subscriber_local_binding());
    nv_subscriber_flow_free(&own);
}

TEST_F(Enrichment, ConcurrentPublishersReadersMaintenanceAndEnrichers) {
    ASSERT_EQ(init("{\"subscriber\": {\"max_entries\": 200}}"), 0);
    ASSERT_EQ(nv_subscriber_maintenance_start(), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<uint64_t> edits{0};
    for (int p = 0; p < 4; p++)
        threads.emplace_back([&, p] {
            uint8_t mac[6] = {0x00, 0x22, 0x33, static_cast<uint8_t>(p), 0, 0};
            for (int i = 0; i < 2000; i++) {
                mac[5] = static_cast<uint8_t>(i % 7);
                const int code = nv_subscriber_publish(ip(192, 168, static_cast<uint8_t>(p), static_cast<uint8_t>(i % 40 + 1)),
                                                       mac, static_cast<uint8_t>(1 + i % 3), "n", nullptr, nullptr);
                if (code == 0 || code == 1) edits.fetch_add(1);
                if (i % 50 == 0) nv_subscriber_remove(ip(192, 168, static_cast<uint8_t>(p), 1));
            }
        });
    for (int r = 0; r < 2; r++)
        threads.emplace_back([&] {
            nv_subscriber_record record{};
            while (!stop.load()) {
                nv_subscriber_lookup(ip(192, 168, 0, 2), &record, nullptr);
                nv_subscriber_count();
            }
        });
    for (int round = 0; round < 200; round++) {
        nv_flow shared = flow(ip(192, 168, 9, 9), ip(8, 8, 4, 4));
        std::atomic<int> settled{0};
        std::thread a([&] { settled += enrich(shared, kDevice); });
        std::thread b([&] { settled += enrich(shared, kDevice); });
        a.join();
        b.join();
        ASSERT_EQ(settled.load(), 1);
        nv_subscriber_flow_free(&shared);
    }
    for (int p = 0; p < 4; p++) threads[p].join();
    stop.store(true);
    for (size_t t = 4; t < threads.size(); t++) threads[t].join();
    nv_subscriber_maintenance_stop();
    EXPECT_GT(edits.load(), 0u);
    uint64_t storage = 0;
    nv_subscriber_get_publication_stats(nullptr, nullptr, nullptr, &storage);
    EXPECT_EQ(storage, 0u);
    nv_subscriber_record record{};
    ASSERT_TRUE(nv_subscriber_lookup(ip(192, 168, 9, 9), &record, nullptr));
    EXPECT_EQ(record.active_flows, 0u);
}

} /* namespace */
