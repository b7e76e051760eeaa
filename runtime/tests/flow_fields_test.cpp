/*
 * Named fields and buffers on a flow as plug-ins publish them: slot reuse and limits, the
 * write sequence, packing and compaction of the data area, the three groups' validation, the
 * host-name buffer, and the classification slots readers see per generation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nv/nv_errno.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_fields.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_packet.h"
#include "plugin/field_store.h"
#include "plugin/flow_buffers.h"

namespace {

/* A flow with a field store and a flow buffer area as the flow table lays them out. */
struct TestFlow {
    static constexpr uint16_t kBufferBytes = 256;
    nv_flow flow{};
    field_store store{};
    alignas(8) uint8_t buffers[NV_FLOW_MATCH_BUFFER_HEADER_BYTES + kBufferBytes] = {};
    nv_flow *self = &flow;

    TestFlow() {
        store.header.capacity = kFieldStoreDataBytes;
        reinterpret_cast<flow_buffer_area *>(buffers)->capacity = kBufferBytes;
        flow.named_fields = &store;
        flow.match_buffers = buffers;
    }
    nv_flow **ref() { return &self; }
    std::string text(uint32_t id) {
        uint16_t length = 0;
        const uint8_t *at = nv_flow_get_field_bytes(ref(), id, &length, nullptr);
        return at != nullptr ? std::string(reinterpret_cast<const char *>(at), length) : std::string("<none>");
    }
    uint32_t u32(uint32_t id) {
        const nv_flow_field *slot = nv_flow_get_field(ref(), id);
        uint32_t value = 0;
        if (slot != nullptr) std::memcpy(&value, slot->value, sizeof value);
        return value;
    }
};

TEST(FlowFields, ScalarsReuseTheirSlotAndRefuseTheSixtyFifth) {
    TestFlow t;
    ASSERT_EQ(nv_flow_publish_field_u32(t.ref(), 7, 41), 0);
    ASSERT_EQ(nv_flow_publish_field_u32(t.ref(), 7, 42), 0);
    EXPECT_EQ(t.store.header.slot_count, 1u);
    EXPECT_EQ(t.u32(7), 42u);
    EXPECT_EQ(t.store.header.write_seq, 4u);
    EXPECT_EQ(nv_flow_ref_field_write_seq_for(t.ref(), 7), 4u);

    /* A slot keeps its place whatever kind is written into it next. */
    ASSERT_EQ(nv_flow_publish_field_string(t.ref(), 7, "text", 4), 0);
    EXPECT_EQ(t.text(7), "text");
    ASSERT_EQ(nv_flow_publish_field_u8(t.ref(), 7, 9), 0);
    EXPECT_EQ(nv_flow_get_field(t.ref(), 7)->kind, NV_FIELD_U8);
    EXPECT_EQ(t.text(7), "<none>");

    for (uint32_t id = 100; id < 163; id++) ASSERT_EQ(nv_flow_publish_field_u64(t.ref(), id, id), 0);
    EXPECT_EQ(t.store.header.slot_count, 64u);
    const uint32_t before = nv_flow_ref_field_write_seq(t.ref());
    EXPECT_EQ(nv_flow_publish_field_bool(t.ref(), 999, 1), -NV_ENOSPC);
    EXPECT_EQ(nv_flow_ref_field_write_seq(t.ref()), before + 2) << "the sequence moves on and is even again";
    EXPECT_EQ(nv_flow_publish_field_u16(t.ref(), 100, 5), 0) << "an existing field is still rewritten";

    EXPECT_EQ(nv_flow_publish_field_u32(t.ref(), 0, 1), -NV_EINVAL);
    EXPECT_EQ(nv_flow_publish_field_ipaddr(t.ref(), 5, nullptr), -NV_EINVAL);
    EXPECT_EQ(nv_flow_publish_field_u32(nullptr, 5, 1), -NV_EINVAL);
}

TEST(FlowFields, SequenceSkipsZeroWhenItWraps) {
    TestFlow t;
    t.store.header.write_seq = 0xFFFFFFFEu;
    ASSERT_EQ(nv_flow_publish_field_i32(t.ref(), 3, -1), 0);
    EXPECT_EQ(t.store.header.write_seq, 2u);
}

TEST(FlowFields, HeuristicsAreMirroredEvenWithoutAStore) {
    TestFlow t;
    t.flow.named_fields = nullptr;
    EXPECT_EQ(nv_flow_publish_field_u16(t.ref(), 0x905EFAD0u, 77), 0);
    EXPECT_EQ(nv_flow_publish_field_f32(t.ref(), 0x872153A5u, 2.5f), 0);
    EXPECT_EQ(nv_flow_publish_field_u32(t.ref(), 0x905EFAD0u, 1), -NV_EINVAL) << "only the mirrored kind";
    EXPECT_EQ(nv_flow_publish_field_u16(t.ref(), 1234, 1), -NV_EINVAL);
    nv_flow_heuristics h;
    std::memset(&h, 0xff, sizeof h);
    nv_flow_ref_get_heuristics(t.ref(), &h);
    EXPECT_EQ(h.counts[0], 0);
    EXPECT_EQ(h.counts[1], 77);
    EXPECT_EQ(h.values[7], 2.5f);
    EXPECT_EQ(h.values[0], 0.0f);
}

TEST(FlowFields, LongStringsAreCutAndMarkedTruncated) {
    TestFlow t;
    const std::string long_text(300, 'x');
    EXPECT_EQ(nv_flow_publish_field_string(t.ref(), 1, long_text.data(), 300), -NV_E2BIG);
    uint16_t length = 0;
    uint8_t truncated = 0;
    ASSERT_NE(nv_flow_get_field_bytes(t.ref(), 1, &length, &truncated), nullptr);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(nv_flow_publish_field_string_truncated(t.ref(), 2, "abc", 3), -NV_E2BIG);
    EXPECT_EQ(nv_flow_get_field(t.ref(), 2)->truncated, 1);
    EXPECT_EQ(nv_flow_publish_field_bytes(t.ref(), 3, nullptr, 0), 0);
    EXPECT_EQ(nv_flow_publish_field_bytes(t.ref(), 4, nullptr, 1), -NV_EINVAL);
    t.store.header.capacity = 511;
    EXPECT_EQ(nv_flow_publish_field_string(t.ref(), 5, "a", 1), -NV_EINVAL);
}

TEST(FlowFields, AFullDataAreaIsCompactedAndKeepsEveryValue) {
    TestFlow t;
    /* Five 100-byte values fill 500 of the 512 bytes. */
    for (uint32_t id = 1; id <= 5; id++) {
        const std::string v(100, static_cast<char>('a' + id));
        ASSERT_EQ(nv_flow_publish_field_string(t.ref(), id, v.data(), 100), 0);
    }
    /* Shorter: in place. The last value grows in place while it fits. */
    ASSERT_EQ(nv_flow_publish_field_string(t.ref(), 2, "short", 5), 0);
    EXPECT_EQ(t.store.header.used, 500);
    ASSERT_EQ(nv_flow_publish_field_string(t.ref(), 5, std::string(110, 'z').data(), 110), 0);
    EXPECT_EQ(t.store.header.used, 510);
    /* A longer early value does not fit behind the used bytes: the area is compacted. */
    ASSERT_EQ(nv_flow_publish_field_string(t.ref(), 1, std::string(150, 'q').data(), 150), 0);
    EXPECT_EQ(t.text(1), std::string(150, 'q'));
    EXPECT_EQ(t.text(2), "short");
    EXPECT_EQ(t.text(3), std::string(100, 'd'));
    EXPECT_EQ(t.text(4), std::string(100, 'e'));
    EXPECT_EQ(t.text(5), std::string(110, 'z'));
    EXPECT_EQ(t.store.header.used, 5 + 100 + 100 + 110 + 150);
    /* Still no room after compaction. */
    EXPECT_EQ(nv_flow_publish_field_string(t.ref(), 6, std::string(100, 'n').data(), 100), -NV_ENOSPC);
    EXPECT_EQ(t.text(3), std::string(100, 'd'));
    /* A longer value for a field that cannot fit even then keeps the field's old value. */
    EXPECT_EQ(nv_flow_publish_field_string(t.ref(), 1, std::string(256, 'w').data(), 256), -NV_ENOSPC);
    EXPECT_EQ(t.text(1), std::string(150, 'q'));
    EXPECT_EQ(t.store.header.write_seq % 2, 0u);
}

TEST(FlowFields, GeoIpGroupOncePerFlowAndFollowsTheClientSide) {
    TestFlow t;
    EXPECT_EQ(nv_flow_publish_geoip(t.ref(), 1, 2, 3, 4, 5, 0, "de", "EU", 3320, 7), -NV_EINVAL);
    EXPECT_EQ(nv_flow_publish_geoip(t.ref(), 1, 2, 3, 4, 4, 0, "DE", "EU", 3320, 7), -NV_EINVAL);
    EXPECT_EQ(nv_flow_publish_geoip(t.ref(), 1, 2, 3, 4, 5, 0, "\0", nullptr, 0, 7), -NV_EINVAL);
    ASSERT_EQ(nv_flow_publish_field_u32(t.ref(), 4, 1), 0);
    EXPECT_EQ(nv_flow_publish_geoip(t.ref(), 1, 2, 3, 4, 5, 0, "DE", "EU", 3320, 7), -NV_EEXIST);

    TestFlow g;
    ASSERT_EQ(nv_flow_publish_field_string(g.ref(), 99, "before", 6), 0);
    /* Side 1 while the client is the source side: the address is the server's... */
    ASSERT_EQ(nv_flow_publish_geoip(g.ref(), 1, 2, 3, 4, 5, 0, "DE", nullptr, 3320, 7), 0);
    EXPECT_EQ(g.text(1), "server");
    EXPECT_EQ(g.text(2), "DE");
    EXPECT_EQ(g.text(3), "");
    EXPECT_EQ(g.u32(4), 3320u);
    EXPECT_EQ(g.text(99), "before");
    EXPECT_EQ(g.store.header.direction_slot, 2);
    EXPECT_EQ(nv_flow_publish_geoip(g.ref(), 11, 12, 13, 14, 15, 0, "FR", "EU", 1, 1), -NV_EALREADY);
    /* ...until the client side turns out to be the destination. */
    const uint32_t seq = nv_flow_ref_field_write_seq(g.ref());
    nv_flow_ref_confirm_client_direction(g.ref(), 1);
    EXPECT_EQ(g.text(1), "client");
    EXPECT_EQ(nv_flow_ref_field_write_seq_for(g.ref(), 1), seq + 2);
    EXPECT_TRUE(nv_flow_ref_direction_confirmed(g.ref()));
    nv_flow_ref_confirm_client_direction(g.ref(), 1);
    EXPECT_EQ(nv_flow_ref_field_write_seq(g.ref()), seq + 2) << "no change, no write";
    /* Writing into the endpoint's slot ends the binding. */
    ASSERT_EQ(nv_flow_publish_field_string(g.ref(), 1, "mine!!", 6), 0);
    EXPECT_EQ(g.store.header.direction_slot, 0);
    nv_flow_ref_confirm_client_direction(g.ref(), 0);
    EXPECT_EQ(g.text(1), "mine!!");
}

TEST(FlowFields, ProcessGroupValidatesItsTexts) {
    struct Case {
        const char *name;
        const char *text1, *text2, *text3, *text4;
        uint64_t a, b;
        int expected;
    };
    const std::string long_text1(64, 'p');
    const Case cases[] = {
        {"valid", "curl", "user", "/usr/bin/curl", "sha", 1, 2, 0},
        {"text 3 empty, text 4 not", "curl", "user", "", "sha", 1, 2, -NV_EINVAL},
        {"text 1 empty", "", "user", "", "", 1, 2, -NV_EINVAL},
        {"text 1 too long", long_text1.c_str(), "user", "", "", 1, 2, -NV_E2BIG},
        {"overlong form", "\xC0\x80", "user", "", "", 1, 2, -NV_EINVAL},
        {"surrogate", "\xED\xA0\x80", "user", "", "", 1, 2, -NV_EINVAL},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "user", "", "", 1, 2, -NV_EINVAL},
        {"cut character", "ab\xE2\x82", "user", "", "", 1, 2, -NV_EINVAL},
        {"four-byte character", "\xF0\x9F\x98\x80", "user", "", "", 1, 2, 0},
        {"value a above value b", "curl", "user", "", "", 3, 2, -NV_EINVAL},
        {"value a zero", "curl", "user", "", "", 0, 2, -NV_EINVAL},
    };
    for (const Case &c : cases) {
        TestFlow t;
        EXPECT_EQ(nv_flow_publish_process(t.ref(), 1, 2, 3, 4, 5, 6, 7, 4242, c.text1, c.a, c.text2, c.text3, c.text4,
                                          c.b),
                  c.expected)
            << c.name;
    }
    TestFlow t;
    ASSERT_EQ(nv_flow_publish_process(t.ref(), 1, 2, 3, 4, 5, 6, 7, 4242, "curl", 1, "user", "", "", 9), 0);
    EXPECT_EQ(t.text(2), "curl");
    EXPECT_EQ(t.u32(1), 4242u);
    EXPECT_EQ(nv_flow_publish_process(t.ref(), 1, 2, 3, 4, 5, 6, 7, 4242, "curl", 1, "user", "", "", 9), -NV_EALREADY);
    EXPECT_EQ(nv_flow_publish_process(t.ref(), 1, 2, 3, 4, 5, 6, 8, 4242, "curl", 1, "user", "", "", 9), -NV_EEXIST);
}

TEST(FlowFields, ProvenanceGroupIsRewrittenWhole) {
    TestFlow t;
    const char value[] = "0123456789abcdef";
    EXPECT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "rule", 4, 2, "policy", 6, 3, value, 15, 4, nullptr, 0),
              -NV_EINVAL);
    EXPECT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "rule", 4, 2, "policy", 6, 3, value, 17, 4, nullptr, 0),
              -NV_E2BIG);
    EXPECT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "rule", 4, 1, "policy", 6, 3, value, 16, 4, nullptr, 0),
              -NV_EINVAL);
    ASSERT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "rule", 4, 2, "policy", 6, 3, value, 16, 4, "why", 3), 0);
    EXPECT_EQ(t.text(4), "why");
    /* Without text 4 the published fourth member is rewritten empty. */
    ASSERT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "r2", 2, 2, "p2", 2, 3, value, 16, 4, nullptr, 0), 0);
    EXPECT_EQ(t.text(1), "r2");
    EXPECT_EQ(t.text(3), value);
    EXPECT_EQ(t.text(4), "");
    EXPECT_EQ(t.store.header.slot_count, 4u);
    t.store.header.write_seq |= 1u;
    EXPECT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "r", 1, 2, "p", 1, 3, value, 16, 4, nullptr, 0),
              -NV_EINVAL);
}

TEST(FlowFields, GroupsNeedRoomForEveryMember) {
    TestFlow t;
    for (uint32_t id = 100; id < 162; id++) ASSERT_EQ(nv_flow_publish_field_u8(t.ref(), id, 1), 0);
    const char value[] = "0123456789abcdef";
    EXPECT_EQ(nv_flow_publish_nvpolicy_provenance(t.ref(), 1, "r", 1, 2, "p", 1, 3, value, 16, 4, nullptr, 0),
              -NV_ENOSPC);
    EXPECT_EQ(t.store.header.slot_count, 62u);
    EXPECT_EQ(t.store.header.write_seq % 2, 0u);
}

TEST(FlowFields, FlowBuffersAppendAndTheHostNameIsBufferTwelve) {
    TestFlow t;
    EXPECT_EQ(nv_flow_publish_flow_buffer(t.ref(), 3, "x", 1), -NV_EINVAL);
    EXPECT_EQ(nv_flow_publish_flow_buffer(t.ref(), 17, "x", 1), -NV_EINVAL);
    const std::string big(200, 'b');
    EXPECT_EQ(nv_flow_publish_flow_buffer(t.ref(), 4, big.data(), 200), -NV_E2BIG);
    uint16_t length = 0;
    uint8_t truncated = 0;
    ASSERT_NE(nv_flow_get_flow_buffer(t.ref(), 4, &length, &truncated), nullptr);
    EXPECT_EQ(length, 128);
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(nv_flow_publish_flow_buffer(t.ref(), 5, big.data(), 100), 0);
    EXPECT_EQ(nv_flow_publish_flow_buffer(t.ref(), 6, big.data(), 100), -NV_ENOSPC);
    EXPECT_EQ(nv_flow_get_flow_buffer(t.ref(), 6, &length, nullptr), nullptr);

    TestFlow h;
    nv_flow_ref_set_hostname(h.ref(), "example.com", 11);
    const uint8_t *name = nv_flow_get_flow_buffer(h.ref(), NV_FLOW_BUFFER_HOSTNAME, &length, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), length), "example.com");
    EXPECT_EQ(nv_flow_ref_hostname_write_seq(h.ref()), 1u);
    nv_flow_ref_set_hostname(h.ref(), "example.com", 11);
    EXPECT_EQ(nv_flow_ref_hostname_write_seq(h.ref()), 1u);
    /* A 300-byte name whose last 255 bytes begin inside a three-byte character. */
    std::string long_name(43, 'a');
    while (long_name.size() < 300) long_name += "\xE2\x82\xAC";
    long_name.resize(300);
    nv_flow_ref_set_hostname(h.ref(), long_name.data(), 300);
    const std::string stored = nv_flow_ref_hostname(h.ref());
    EXPECT_LT(stored.size(), 255u);
    EXPECT_EQ(stored.front(), '\xE2');
    EXPECT_EQ(long_name.substr(300 - stored.size()), stored);
    /* Longer than half the area: not filed, and the old buffer is gone. */
    EXPECT_EQ(nv_flow_get_flow_buffer(h.ref(), NV_FLOW_BUFFER_HOSTNAME, &length, nullptr), nullptr);
    nv_flow_ref_set_hostname(h.ref(), "b.test", 6);
    name = nv_flow_get_flow_buffer(h.ref(), NV_FLOW_BUFFER_HOSTNAME, &length, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), length), "b.test");
}

TEST(FlowFields, ClassifierSlotsBelongToOneGeneration) {
    TestFlow t;
    nv_flow_ref_adopt_classifier_generation(t.ref(), 3);
    nv_flow_ref_set_classifier(t.ref(), 2, 256);
    nv_flow_ref_set_classifier(t.ref(), 3, 257);
    nv_flow_ref_set_classifier(t.ref(), 8, 1);
    nv_flow_ref_set_score(t.ref(), 1, 7, 4);
    nv_flow_ref_set_score(t.ref(), 2, 0, 4);
    EXPECT_EQ(nv_flow_ref_classifier(t.ref(), 3, 2), 256);
    EXPECT_EQ(nv_flow_ref_classifier(t.ref(), 3, 3), 0);
    EXPECT_EQ(nv_flow_ref_classifier(t.ref(), 2, 2), 0) << "stale generation";
    EXPECT_EQ(nv_flow_ref_score(t.ref(), 3, 1), 7 | 4 << 8);
    EXPECT_EQ(nv_flow_ref_score(t.ref(), 3, 2), 0);
    nv_flow_ref_adopt_classifier_generation(t.ref(), 4);
    EXPECT_EQ(nv_flow_ref_classifier(t.ref(), 4, 2), 0);
    EXPECT_EQ(nv_flow_ref_server_network_delay_us(nullptr), -1);
    const uint8_t zeros[6] = {};
    ASSERT_NE(nv_flow_ref_subscriber_id(t.ref()), nullptr);
    EXPECT_EQ(std::memcmp(nv_flow_ref_subscriber_id(t.ref()), zeros, 6), 0);
    EXPECT_EQ(nv_flow_ref_subscriber_id(nullptr), nullptr);
}

TEST(FlowFields, LongLivedMarksOnlyOpenFlows) {
    TestFlow t;
    nv_flow_ref_set_long_lived(t.ref());
    EXPECT_TRUE(nv_flow_ref_is_long_lived(t.ref()));
    nv_flow_ref_clear_long_lived(t.ref());
    EXPECT_FALSE(nv_flow_ref_is_long_lived(t.ref()));
    t.flow.state_flags |= NV_FLOW_STATE_FIN;
    nv_flow_ref_set_long_lived(t.ref());
    EXPECT_EQ(t.flow.requested_tier, NV_FLOW_TIER_IDLE);
    t.flow.state_flags = 0;
    t.flow.tier = NV_FLOW_TIER_LONG_LIVED;
    EXPECT_TRUE(nv_flow_ref_is_long_lived(t.ref()));
    t.flow.requested_tier = NV_FLOW_TIER_CLOSED;
    EXPECT_FALSE(nv_flow_ref_is_long_lived(t.ref()));
}

TEST(FlowFields, PacketBuffersReadBackInsideThePayload) {
    uint8_t payload[32] = {};
    nv_parsed_packet packet{};
    packet.payload = payload;
    packet.payload_len = sizeof payload;
    ASSERT_EQ(nv_packet_publish_packet_buffer(&packet, NV_PACKET_BUFFER_TCP_PAYLOAD, payload + 4, 8), 0);
    ASSERT_EQ(nv_packet_publish_packet_buffer(&packet, NV_PACKET_BUFFER_L4_LENGTH, nullptr, 32), 0);
    uint16_t length = 0;
    uint8_t flag = 9;
    EXPECT_EQ(nv_packet_get_packet_buffer(&packet, NV_PACKET_BUFFER_TCP_PAYLOAD, &length, &flag), payload + 4);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(nv_packet_get_packet_buffer(&packet, NV_PACKET_BUFFER_L4_LENGTH, &length, nullptr), nullptr);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(nv_packet_get_packet_buffer(&packet, NV_PACKET_BUFFER_UDP_PAYLOAD, &length, nullptr), nullptr);
    EXPECT_EQ(length, 0);
    packet.payload_len = 10;
    EXPECT_EQ(nv_packet_get_packet_buffer(&packet, NV_PACKET_BUFFER_TCP_PAYLOAD, &length, nullptr), nullptr)
        << "the region no longer holds it";
}

} /* namespace */
