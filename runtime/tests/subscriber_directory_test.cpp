/* The subscriber directory: sizing, edits with their result codes, names, labels, bindings,
 * expiry and the operation limit. */
#include <gmock/gmock.h>

#include <fstream>

#include "devices_test_support.h"
#include "plugin_test_support.h"
#include "support/temp_dir.h"

namespace {

using devices_test::Directory;
using devices_test::ip;

const uint8_t kMacA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kMacB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

TEST_F(Directory, SizingFollowsTheConfiguration) {
    struct row {
        const char *json;
        int result;
        uint32_t max;
    } rows[] = {
        {nullptr, 0, 256},
        {"{}", 0, 256},
        {"{\"subscriber\": {\"max_entries\": 100000}}", 0, 65534},
        {"{\"subscriber\": {\"max_entries\": -1}}", 0, 256},
        {"{\"subscriber\": {\"max_entries\": 0}}", 0, 256},
        {"{\"subscriber\": {\"max_entries\": \"many\"}}", 0, 256},
        {"{\"engine\": {\"workers\": 64}}", -1, 0},
        {"{\"engine\": {\"workers\": 63}}", 0, 256},
        {"{\"subscriber\": {\"local\": 5}}", -1, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.json != nullptr ? r.json : "null");
        EXPECT_EQ(init(r.json), r.result);
        uint32_t max = 99;
        nv_subscriber_get_stats(nullptr, &max, nullptr, nullptr, nullptr);
        EXPECT_EQ(max, r.max);
        nv_subscriber_cleanup();
    }
    EXPECT_EQ(nv_subscriber_publish(ip(10, 0, 0, 1), kMacA, 1, nullptr, nullptr, nullptr), 3); /* not initialised */
}

TEST_F(Directory, PublicationsRankAndRenew) {
    ASSERT_EQ(init("{\"subscriber\": {\"max_entries\": 2}}"), 0);
    const uint32_t a = ip(10, 0, 0, 1), b = ip(10, 0, 0, 2), c = ip(10, 0, 0, 3);
    const uint8_t multicast[6] = {0x01, 0, 0x5e, 0, 0, 1}, zero[6] = {};
    EXPECT_EQ(nv_subscriber_publish(a, multicast, 1, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(nv_subscriber_publish(a, zero, 1, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(nv_subscriber_publish(a, kMacA, 0, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(nv_subscriber_publish(a, kMacA, 4, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(nv_subscriber_publish(0, kMacA, 1, nullptr, nullptr, nullptr), 3);

    uint64_t first = 0, second = 0;
    ASSERT_EQ(nv_subscriber_publish(a, kMacA, 1, "laptop", "android-dhcp-13", &first), 0);
    const nv_subscriber_record traffic = lookup(a);
    EXPECT_EQ(traffic.source, 1);
    EXPECT_STREQ(traffic.name, "laptop");
    EXPECT_STREQ(traffic.device, "Android 13");
    ASSERT_EQ(nv_subscriber_publish(a, kMacA, 2, "phone", "MSFT 5.0", &second), 0);
    EXPECT_EQ(first, second); /* same MAC: same lifetime */
    const nv_subscriber_record dhcp = lookup(a);
    EXPECT_EQ(dhcp.generation, traffic.generation);
    EXPECT_EQ(dhcp.first_seen, traffic.first_seen);
    EXPECT_EQ(dhcp.source, 2);
    EXPECT_STREQ(dhcp.device, "Windows");
    EXPECT_EQ(nv_subscriber_publish(a, kMacA, 1, "other", nullptr, nullptr), 1); /* traffic ranks below */
    EXPECT_STREQ(lookup(a).name, "phone");

    EXPECT_TRUE(nv_subscriber_set_name(a, "Kitchen"));
    EXPECT_EQ(nv_subscriber_publish(a, kMacA, 2, "renamed", nullptr, nullptr), 0);
    EXPECT_STREQ(lookup(a).name, "Kitchen");
    EXPECT_EQ(lookup(a).name_is_user_set, 1);
    EXPECT_TRUE(nv_subscriber_clear_name(a));
    EXPECT_EQ(nv_subscriber_publish(a, kMacA, 2, "renamed", nullptr, nullptr), 0);
    EXPECT_STREQ(lookup(a).name, "renamed");

    EXPECT_TRUE(nv_subscriber_set_name(a, "Kitchen"));
    uint64_t third = 0;
    ASSERT_EQ(nv_subscriber_publish(a, kMacB, 2, "new device", nullptr, &third), 0);
    EXPECT_NE(third, first);
    EXPECT_GT(lookup(a).generation, dhcp.generation);
    EXPECT_STREQ(lookup(a).name, "new device"); /* a new device drops the old one's name */
    EXPECT_FALSE(nv_subscriber_remove_if_current(a, first));
    EXPECT_TRUE(nv_subscriber_receipt_is_current(a, third));

    ASSERT_EQ(nv_subscriber_publish(b, kMacA, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(nv_subscriber_publish(c, kMacA, 1, nullptr, nullptr, nullptr), 2); /* full */
    EXPECT_EQ(nv_subscriber_count(), 2u);
    EXPECT_TRUE(nv_subscriber_remove_if_current(a, third));
    EXPECT_EQ(nv_subscriber_remove(a), 3);
    EXPECT_FALSE(nv_subscriber_set_name(a, "gone"));
    EXPECT_EQ(nv_subscriber_publish(c, kMacA, 1, nullptr, nullptr, nullptr), 0);
    uint32_t active = 0, traffic_count = 0;
    nv_subscriber_get_stats(&active, nullptr, &traffic_count, nullptr, nullptr);
    EXPECT_EQ(active, 2u);
    EXPECT_EQ(traffic_count, 2u);
}

TEST_F(Directory, NamesKeepWholeCharactersWithinTheirLimit) {
    ASSERT_EQ(init("{\"subscriber\": {\"name_max_len\": 32}}"), 0);
    const uint32_t a = ip(10, 0, 0, 1);
    /* 30 ASCII bytes, then a two-byte character across byte 31. */
    const std::string forty = std::string(30, 'x') + "\xc3\xa9" + std::string(8, 'y');
    ASSERT_EQ(nv_subscriber_publish(a, kMacA, 2, forty.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(std::string(lookup(a).name), std::string(30, 'x'));
    ASSERT_EQ(nv_subscriber_publish(a, kMacA, 2, "bad \xff name", nullptr, nullptr), 0);
    EXPECT_STREQ(lookup(a).name, "");
    EXPECT_FALSE(nv_subscriber_set_name(a, "bad \xc3"));
    EXPECT_FALSE(nv_subscriber_set_name(a, nullptr));
    EXPECT_TRUE(nv_subscriber_set_name(a, std::string(31, 'z').c_str()));
    EXPECT_EQ(std::string(lookup(a).name), std::string(31, 'z'));
}

TEST_F(Directory, LabelsFromVendorNameAndHint) {
    nvtest::temp_dir dir;
    const std::string oui = dir / "oui.csv";
    std::ofstream(oui) << "Registry,Assignment,Organization Name\nMA-L,001122,\"Apple, Inc.\",x\n"
                          "MA-L,AABB00,Example Corp,x\nMA-L,00C0DE,Busy Trading Ltd,x\n";
    ASSERT_EQ(init(("{\"subscriber\": {\"oui_db\": \"" + oui + "\", \"device_max_len\": 64}}").c_str()), 0);
    const uint8_t apple[6] = {0x00, 0x11, 0x22, 1, 2, 3}, unknown[6] = {0x00, 0x99, 0x99, 1, 2, 3},
                  private_mac[6] = {0x02, 0x99, 0x99, 1, 2, 3}, busy[6] = {0x00, 0xC0, 0xDE, 1, 2, 3};
    struct row {
        const uint8_t *mac;
        const char *name, *hint, *label;
    } rows[] = {
        {apple, "Anna's IPHONE", nullptr, "Apple, iPhone"},
        {apple, "macbook pro", "MSFT 5.0", "Apple, MacBook"},
        {apple, nullptr, "android-dhcp-0", "Apple, Android"},
        {apple, nullptr, "dhcpcd Linux-6.1", "Apple, Linux"},
        {unknown, nullptr, "android-dhcp-13", "Android 13"},
        {unknown, nullptr, "android-dhcp-", "Android"},
        {unknown, "my pixel", nullptr, "Pixel"},
        {private_mac, nullptr, nullptr, "Private MAC"},
        {busy, nullptr, nullptr, "Busy Trading"},
        {unknown, nullptr, nullptr, ""},
    };
    for (const row &r : rows) {
        ASSERT_EQ(nv_subscriber_publish(ip(10, 0, 0, 9), r.mac, 3, r.name, r.hint, nullptr), 0);
        EXPECT_STREQ(lookup(ip(10, 0, 0, 9)).device, r.label) << (r.name ? r.name : "") << " / " << (r.hint ? r.hint : "");
    }
}

TEST_F(Directory, BindingsOutliveTheirEntry) {
    ASSERT_EQ(init("{}"), 0);
    const uint32_t a = ip(10, 0, 0, 1);
    uint64_t receipt = 0;
    ASSERT_EQ(nv_subscriber_publish(a, kMacA, 2, "tv", nullptr, &receipt), 0);
    ASSERT_TRUE(nv_subscriber_binding_retain(receipt));
    EXPECT_EQ(nv_subscriber_remove(a), 0);
    nv_subscriber_record record{};
    ASSERT_TRUE(nv_subscriber_binding_snapshot(receipt, &record));
    EXPECT_STREQ(record.name, "tv");
    EXPECT_EQ(std::memcmp(nv_subscriber_binding_mac(receipt), kMacA, 6), 0);
    EXPECT_EQ(nv_subscriber_binding_generation(receipt), record.generation);
    nv_subscriber_binding_release(receipt);
    EXPECT_FALSE(nv_subscriber_binding_retain(receipt)); /* the last reference is gone */
    EXPECT_FALSE(nv_subscriber_lookup(a, &record, nullptr));
}

TEST_F(Directory, ExpiryFreesTheSlot) {
    ASSERT_EQ(init("{\"subscriber\": {\"max_entries\": 1}}"), 0);
    const int64_t now = static_cast<int64_t>(nv_subscriber_now_sec());
    ASSERT_EQ(nv_subscriber_publish(ip(10, 0, 0, 1), kMacA, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(nv_subscriber_publish(ip(10, 0, 0, 2), kMacB, 1, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(nv_subscriber_expire(now + 86400, 86400), 0u);
    EXPECT_EQ(nv_subscriber_expire(now + 86401, 86400), 1u);
    EXPECT_EQ(nv_subscriber_count(), 0u);
    EXPECT_EQ(nv_subscriber_publish(ip(10, 0, 0, 2), kMacB, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(nv_subscriber_count(), 1u);
}

TEST_F(Directory, TheOperationLimitRejectsCallers) {
    ASSERT_EQ(init("{}"), 0);
    uint32_t limit = 0;
    nv_subscriber_get_publication_stats(nullptr, &limit, nullptr, nullptr);
    ASSERT_GE(limit, 5u);
    g_operations.store(limit);
    EXPECT_EQ(nv_subscriber_publish(ip(10, 0, 0, 1), kMacA, 1, nullptr, nullptr, nullptr), 4);
    nv_subscriber_record record{};
    EXPECT_FALSE(nv_subscriber_lookup(ip(10, 0, 0, 1), &record, nullptr));
    g_operations.store(0);
    uint64_t rejected = 0;
    nv_subscriber_get_publication_stats(nullptr, nullptr, &rejected, nullptr);
    EXPECT_EQ(rejected, 2u);
}

} /* namespace */
