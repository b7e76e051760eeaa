#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nv/nv_event.h"
#include "nv/nv_plugin_dispatch.h"
#include "plugin/dispatch_image.h"
#include "nv/nv_flow.h"
#include "nv/nv_packet.h"
#include "nv/nv_plugin_runtime.h"
#include "plugin/field_store.h"
#include "plugin_runtime_support.h"

namespace {

constexpr uint32_t kHttpRequest = 0x32040C1A, kHttpStatus = 0x1F2D138D, kSshBanner = 0xB5270BE3,
                   kSshBannerFallback = 0x67943EF7, kTlsCertificate = 0x5D58EB5E, kTlsCertificateByte = 0x0AAB5901,
                   kDnsResponseByte = 0xE2CB03A5;
constexpr uint16_t kTls = 11, kTls13 = 33, kHttp11 = 21, kDns = 12, kQuicV1 = 40, kSsh = 16;

struct Fired {
    uint32_t id;
    uint8_t direction;
    std::string text; /* the payload's text, or its record rendered as "text|value" */
};
std::vector<Fired> g_fired;

std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

template <uint32_t Id>
int record(void *state, nv_flow *, uint8_t direction, const void *payload) {
    EXPECT_EQ(state, nullptr);
    std::string text;
    if (Id == NV_EVENT_TLS_CERTIFICATE) {
        auto *p = static_cast<const nv_event_tls_certificate *>(payload);
        text = text_or_null(p->certificate) + "|" + std::to_string(p->certificate_byte);
    } else if (Id == NV_EVENT_HTTP_RESPONSE) {
        text = std::to_string(static_cast<const nv_event_http_response *>(payload)->status);
    } else if (Id == NV_EVENT_DNS_RESPONSE) {
        auto *p = static_cast<const nv_event_dns_response *>(payload);
        text = text_or_null(p->hostname) + "|" + std::to_string(p->response_byte);
    } else if (payload != nullptr) {
        text = static_cast<const char *>(payload);
    }
    g_fired.push_back({Id, direction, text});
    return 0;
}

template <uint32_t... Ids>
void listen() {
    (nv_event_register(Ids, "test", &record<Ids>), ...);
}

/* A flow with its own field store, written the way the protocol plug-ins leave it. */
struct TestFlow {
    nv_flow flow;
    field_store store;
    TestFlow() {
        std::memset(&flow, 0, sizeof flow);
        std::memset(&store, 0, sizeof store);
        store.header.capacity = kFieldStoreDataBytes;
        flow.named_fields = &store;
    }
    field_slot &slot(uint32_t id, uint32_t kind) {
        for (uint32_t i = 0; i < store.header.slot_count; i++)
            if (store.slots[i].field_id == id) return store.slots[i];
        field_slot &s = store.slots[store.header.slot_count++];
        s.field_id = id;
        s.kind = kind;
        return s;
    }
    void text(uint32_t id, const std::string &value) {
        field_slot &s = slot(id, kFieldString);
        uint16_t offset = store.header.used;
        std::memcpy(store.data + offset, value.data(), value.size());
        std::memcpy(s.value, &offset, 2);
        s.length = static_cast<uint16_t>(value.size());
        store.header.used = static_cast<uint16_t>(offset + value.size());
    }
    void u8(uint32_t id, uint8_t value) { slot(id, kFieldU8).value[0] = value; }
    void u16(uint32_t id, uint16_t value) { std::memcpy(slot(id, kFieldU16).value, &value, 2); }
    void hostname(const char *name) {
        if (std::strcmp(flow.hostname, name) == 0) return; /* an unchanged name keeps its sequence */
        std::strcpy(flow.hostname, name);
        flow.hostname_write_seq++;
    }
};

class PacketEvents : public PluginRuntimeTest {
protected:
    /* Every route registration publishes a new image, as in a running runtime. */
    void SetUp() override {
        PluginRuntimeTest::SetUp();
        nv_event_reset();
        g_fired.clear();
        start_worker(0);
        g_runtime_startup_builders_pending.store(false);
        ASSERT_EQ(nv_plugin_runtime_refresh_dispatch(), 0);
        g_runtime_control_admission_open.store(true);
    }
    void TearDown() override {
        nv_event_reset();
        PluginRuntimeTest::TearDown();
    }

    /* One packet through the worker's burst: begin, whatever the packet does to the flow, finish. */
    template <typename Change>
    std::vector<Fired> packet(TestFlow &f, Change change, int is_new = 0, uint8_t direction = 0, int enriched = 0) {
        g_fired.clear();
        EXPECT_EQ(nv_plugin_runtime_worker_burst_begin(0), 0);
        nv_event_packet state;
        std::memset(&state, 0x5a, sizeof state);
        nv_event_packet_begin(&state, &f.flow, is_new);
        change();
        nv_event_packet_finish(&state, &f.flow, direction, enriched);
        nv_plugin_runtime_worker_burst_end(0);
        return g_fired;
    }
};

std::vector<std::string> texts(const std::vector<Fired> &fired) {
    std::vector<std::string> out;
    for (const auto &f : fired) out.push_back(std::to_string(f.id) + ":" + f.text);
    return out;
}
using Texts = std::vector<std::string>;

TEST_F(PacketEvents, BeginOutsideAReaderAborts) {
    TestFlow f;
    nv_event_packet state{};
    EXPECT_DEATH(nv_event_packet_begin(&state, &f.flow, 1),
                 "^nv-dpi packet event snapshot acquired outside a registered reader\n$");
}

TEST_F(PacketEvents, WithoutListenersNothingFiresAndNoFieldIsRead) {
    nv_flow flow;
    std::memset(&flow, 0, sizeof flow);
    flow.base_app = kTls;
    flow.named_fields = reinterpret_cast<void *>(uintptr_t{16}); /* any read of the store would fault */
    ASSERT_EQ(nv_plugin_runtime_worker_burst_begin(0), 0);
    nv_event_packet state;
    nv_event_packet_begin(&state, &flow, 1);
    EXPECT_EQ(state.fire_flow_new | state.subscriber_listeners | state.classified_listeners | state.protocol_listeners |
                  state.snapshot_taken,
              0);
    flow.state_flags |= NV_FLOW_STATE_CLASSIFIED;
    std::strcpy(flow.hostname, "example.com");
    flow.hostname_write_seq = 1;
    nv_event_packet_finish(&state, &flow, 1, 1);
    nv_plugin_runtime_worker_burst_end(0);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(PacketEvents, LifecycleEventsFireOnTheirPacket) {
    listen<NV_EVENT_FLOW_NEW, NV_EVENT_SUBSCRIBER_ENRICHED, NV_EVENT_FLOW_CLASSIFIED>();
    TestFlow f;
    auto fired = packet(
        f, [] {}, /*is_new=*/1, /*direction=*/0, /*enriched=*/0);
    EXPECT_EQ(texts(fired), Texts{"0:"});
    fired = packet(
        f, [&] { f.flow.state_flags |= NV_FLOW_STATE_CLASSIFIED; }, 0, 1, 1);
    EXPECT_EQ(texts(fired), (Texts{"11:", "1:"}));
    EXPECT_EQ(fired[0].direction, 1);
    /* Already classified: classifying again is no news. */
    EXPECT_TRUE(packet(f, [&] { f.flow.base_app = kTls; }).empty());
    /* A missing flow ends finish at once. */
    ASSERT_EQ(nv_plugin_runtime_worker_burst_begin(0), 0);
    nv_event_packet state;
    nv_event_packet_begin(&state, nullptr, 1);
    nv_event_packet_finish(&state, nullptr, 0, 1);
    nv_event_packet_finish(nullptr, &f.flow, 0, 1);
    nv_plugin_runtime_worker_burst_end(0);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(PacketEvents, ServerNameEventsFollowFamilyAndHostnameChanges) {
    listen<NV_EVENT_TLS_SNI, NV_EVENT_QUIC_SNI, NV_EVENT_DNS_QUERY>();
    TestFlow tls;
    EXPECT_TRUE(packet(tls, [&] { tls.flow.base_app = kTls; }).empty()); /* no name yet */
    EXPECT_EQ(texts(packet(tls, [&] { tls.hostname("example.com"); })), Texts{"3:example.com"});
    EXPECT_TRUE(packet(tls, [&] { tls.flow.base_app = kTls13; }).empty()); /* refined family, same name */
    EXPECT_EQ(texts(packet(tls, [&] { tls.hostname("cdn.example.com"); })), Texts{"3:cdn.example.com"});

    TestFlow quic;
    quic.hostname("q.example"); /* a name that came before the family */
    EXPECT_EQ(texts(packet(quic, [&] { quic.flow.base_app = kQuicV1; })), Texts{"9:q.example"});

    TestFlow dns;
    dns.flow.base_app = kDns;
    EXPECT_EQ(texts(packet(dns, [&] { dns.hostname("a.example"); })), Texts{"7:a.example"});
    EXPECT_TRUE(packet(dns, [&] { dns.hostname("a.example"); }).empty());
    EXPECT_EQ(texts(packet(dns, [&] { dns.hostname("b.example"); })), Texts{"7:b.example"});
}

TEST_F(PacketEvents, ProtocolDetailsFireWhenTheyChange) {
    listen<NV_EVENT_TLS_CERTIFICATE, NV_EVENT_HTTP_REQUEST, NV_EVENT_HTTP_RESPONSE, NV_EVENT_DNS_RESPONSE,
           NV_EVENT_SSH_BANNER>();

    TestFlow tls;
    tls.flow.base_app = kTls;
    EXPECT_TRUE(packet(tls, [&] { tls.text(kTlsCertificate, "CN=example"); }).empty()); /* byte still 0 */
    EXPECT_EQ(texts(packet(tls, [&] { tls.u8(kTlsCertificateByte, 2); })), Texts{"4:CN=example|2"});
    EXPECT_TRUE(packet(tls, [] {}).empty());
    EXPECT_EQ(texts(packet(tls, [&] { tls.text(kTlsCertificate, "CN=other"); })), Texts{"4:CN=other|2"});

    TestFlow http;
    http.flow.base_app = kHttp11;
    const std::string long_request = "GET /a/very/long/path/that/goes/on/and/on HTTP/1.1";
    auto fired = packet(http, [&] {
        http.text(kHttpRequest, long_request);
        http.u16(kHttpStatus, 200);
    });
    EXPECT_EQ(texts(fired), (Texts{"5:" + long_request.substr(0, 31), "6:200"}));
    EXPECT_TRUE(packet(http, [&] { http.u16(kHttpStatus, 200); }).empty());
    EXPECT_EQ(texts(packet(http, [&] { http.u16(kHttpStatus, 404); })), Texts{"6:404"});

    TestFlow dns;
    dns.flow.base_app = kDns;
    EXPECT_TRUE(packet(dns, [&] { dns.hostname("a.example"); }).empty()); /* response byte still 0 */
    EXPECT_EQ(texts(packet(dns, [&] { dns.u8(kDnsResponseByte, 3); })), Texts{"8:a.example|3"});
    EXPECT_EQ(texts(packet(dns, [&] { dns.hostname("b.example"); })), Texts{"8:b.example|3"});

    TestFlow ssh;
    ssh.flow.base_app = kSsh;
    EXPECT_EQ(texts(packet(ssh, [&] { ssh.text(kSshBannerFallback, "SSH-2.0-server"); })), Texts{"10:SSH-2.0-server"});
    EXPECT_EQ(texts(packet(ssh, [&] { ssh.text(kSshBanner, "SSH-2.0-client"); })), Texts{"10:SSH-2.0-client"});
}

/* What the snapshot takes from a store that is not what it expects. */
TEST_F(PacketEvents, FieldReadsTakeOnlyWellFormedValues) {
    listen<NV_EVENT_HTTP_REQUEST, NV_EVENT_HTTP_RESPONSE>();
    struct Case {
        std::string name;
        void (*fill)(TestFlow &);
        Texts want;
    };
    const Case cases[] = {
        {"first_slot_of_an_id_decides",
         [](TestFlow &f) {
             f.u8(kHttpRequest, 7); /* a value of the wrong kind shadows the later text */
             f.text(kHttpRequest + 1, "GET / HTTP/1.1");
             f.store.slots[1].field_id = kHttpRequest;
             f.text(kHttpStatus, "200"); /* a status published as text is no status */
         },
         {}},
        {"text_past_the_used_bytes",
         [](TestFlow &f) {
             f.text(kHttpRequest, "GET / HTTP/1.1");
             f.store.header.used = 4;
         },
         {}},
        {"bytes_kind_is_not_text",
         [](TestFlow &f) {
             f.text(kHttpRequest, "GET / HTTP/1.1");
             f.store.slots[0].kind = kFieldBytes;
         },
         {}},
        {"slot_count_beyond_the_store",
         [](TestFlow &f) {
             f.u16(kHttpStatus, 301);
             f.store.header.slot_count = 1000;
         },
         {"6:301"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestFlow f;
        f.flow.base_app = kHttp11;
        EXPECT_EQ(texts(packet(f, [&] { c.fill(f); })), c.want);
    }
    /* Without a store the texts are empty and the values zero. */
    TestFlow bare;
    bare.flow.named_fields = nullptr;
    EXPECT_TRUE(packet(bare, [&] { bare.flow.base_app = kHttp11; }).empty());
}

} /* namespace */
