#include <gtest/gtest.h>

#include <functional>

#include "plugin_test_support.h"

using namespace plugin_test;

namespace {

void hook_void() {}
int init(const char *) { return 0; }
void cleanup() {}
int thread_init(uint32_t) { return 0; }
void thread_cleanup(uint32_t) {}
void *flow_alloc(uint32_t, uint32_t) { return nullptr; }
void flow_free(void *) {}
int classify(void *, nv_parsed_packet **, nv_flow **, uint32_t) { return 0; }
int packet(void *, nv_parsed_packet **, nv_packet_io *, nv_flow **, uint32_t) { return 0; }
int non_ip(nv_non_ip_view *, nv_non_ip_io *) { return 0; }
int event(void *, nv_flow **, uint8_t, uint32_t, const void *) { return 0; }
void flow_end(void *, nv_flow **) {}
int telemetry(nv_telemetry *) { return 0; }
int stats(void *, size_t) { return 0; }
int process_init(const char *, uint32_t) { return 0; }
int process_validate(const char *, nv_plugin_config_context *, nv_plugin_config_rejection *) { return 0; }
void prometheus(nv_prom_writer *, void *) {}

/* A minimal valid descriptor: id "p" and a get_stats hook. */
nv_plugin base() {
    nv_plugin d{};
    d.sdk_version = NV_PLUGIN_SDK_VERSION;
    d.abi_version = NV_PLUGIN_ABI_VERSION;
    d.id = "p";
    d.get_stats = stats;
    return d;
}

void process_hooks(nv_plugin &d) {
    d.process_state_init = process_init;
    d.process_state_quiesce = hook_void;
    d.process_state_cleanup = hook_void;
    d.process_state_validate_config = process_validate;
}

struct rule {
    const char *what;
    std::function<void(nv_plugin &)> change;
    const char *message; /* after "ERR engine: "; null: accepted */
};

TEST(PluginDescriptor, RulesInOrder) {
    static const char id31[] = "0123456789012345678901234567890";
    static const char id32[] = "01234567890123456789012345678901";
    const rule rules[] = {
        {"minimal", [](nv_plugin &) {}, nullptr},
        {"sdk 8", [](nv_plugin &d) { d.sdk_version = 8; }, "Plugin L SDK version mismatch: got 8 expected 9"},
        {"abi 21", [](nv_plugin &d) { d.abi_version = 21; }, "Plugin L ABI mismatch: got 21 expected 22"},
        {"null id", [](nv_plugin &d) { d.id = nullptr; }, "Plugin L has empty id"},
        {"empty id", [](nv_plugin &d) { d.id = ""; }, "Plugin L has empty id"},
        {"31-byte id", [](nv_plugin &d) { d.id = id31; }, nullptr},
        {"32-byte id", [](nv_plugin &d) { d.id = id32; },
         "Plugin L id '01234567890123456789012345678901' exceeds max length 31"},
        {"thread_init alone", [](nv_plugin &d) { d.thread_init = thread_init; },
         "Plugin p: thread_init requires thread_cleanup"},
        {"thread_cleanup alone", [](nv_plugin &d) { d.thread_cleanup = thread_cleanup; },
         "Plugin p: thread_cleanup requires thread_init"},
        {"global_init alone", [](nv_plugin &d) { d.global_init = init; },
         "Plugin p: global_init requires global_cleanup"},
        {"global_cleanup alone", [](nv_plugin &d) { d.global_cleanup = cleanup; },
         "Plugin p: global_cleanup requires global_init"},
        {"flow_alloc alone", [](nv_plugin &d) { d.flow_alloc = flow_alloc; },
         "Plugin p must provide both flow_alloc and flow_free"},
        {"generic state without process hooks",
         [](nv_plugin &d) {
             d.flow_alloc = flow_alloc;
             d.flow_free = flow_free;
         },
         "Plugin L: pooled generic flow state requires all process-state hooks and flow_alloc/flow_free"},
        {"process hooks without state", [](nv_plugin &d) { process_hooks(d); },
         "Plugin L: pooled generic flow state requires all process-state hooks and flow_alloc/flow_free"},
        {"generic state with process hooks",
         [](nv_plugin &d) {
             d.flow_alloc = flow_alloc;
             d.flow_free = flow_free;
             process_hooks(d);
         },
         nullptr},
        {"explicit-atomic",
         [](nv_plugin &d) {
             d.flow_state_mode = 1;
             d.flow_free = flow_free;
             process_hooks(d);
         },
         nullptr},
        {"explicit-atomic with flow_alloc",
         [](nv_plugin &d) {
             d.flow_state_mode = 1;
             d.flow_free = flow_free;
             d.flow_alloc = flow_alloc;
             process_hooks(d);
         },
         "Plugin L has invalid explicit-atomic flow-state contract"},
        {"explicit-atomic with classify",
         [](nv_plugin &d) {
             d.flow_state_mode = 1;
             d.flow_free = flow_free;
             process_hooks(d);
             d.classify.handle = classify;
         },
         "Plugin L has invalid explicit-atomic flow-state contract"},
        {"explicit-atomic without flow_free",
         [](nv_plugin &d) {
             d.flow_state_mode = 1;
             process_hooks(d);
         },
         "Plugin L has invalid explicit-atomic flow-state contract"},
        {"mode 2", [](nv_plugin &d) { d.flow_state_mode = 2; }, "Plugin L has unknown flow_state_mode=2"},
        {"scope 1 without emit", [](nv_plugin &d) { d.prometheus_scope = 1; },
         "Plugin L has invalid empty Prometheus metadata"},
        {"metadata without emit", [](nv_plugin &d) { d.prometheus_metadata = &d; },
         "Plugin L has invalid empty Prometheus metadata"},
        {"scope 2 with emit",
         [](nv_plugin &d) {
             d.prometheus_emit = prometheus;
             d.prometheus_scope = 2;
         },
         "Plugin L has unknown Prometheus scope=2"},
        {"process scope without process state",
         [](nv_plugin &d) {
             d.prometheus_emit = prometheus;
             d.prometheus_scope = 1;
         },
         "Plugin L uses process-state Prometheus scope without process state"},
        {"no stage", [](nv_plugin &d) { d.get_stats = nullptr; },
         "Plugin p must implement classify.handle, packet.handle, non_ip.handle, event.handle, flow_end, periodic, "
         "telemetry_init, get_stats, or prometheus_emit"},
        {"flags 2 without handler", [](nv_plugin &d) { d.packet.flags = 2; },
         "Plugin p declares unknown packet.flags=2"},
        {"flags 1 without handler", [](nv_plugin &d) { d.packet.flags = 1; },
         "Plugin p declares packet flags without a packet handler"},
        {"filter without handler", [](nv_plugin &d) { d.packet.dst_port_filter = 53; },
         "Plugin p declares packet filters without a packet handler"},
        {"continuation in explicit-atomic mode",
         [](nv_plugin &d) {
             d.flow_state_mode = 1;
             d.flow_free = flow_free;
             process_hooks(d);
             d.packet.handle = packet;
             d.packet.flags = 1;
         },
         "Plugin p: existing-state packet continuation requires generic flow state"},
        {"port filter alone",
         [](nv_plugin &d) {
             d.packet.handle = packet;
             d.packet.port_filter = 443;
         },
         nullptr},
        {"port filter with destination filter",
         [](nv_plugin &d) {
             d.packet.handle = packet;
             d.packet.port_filter = 443;
             d.packet.dst_port_filter = 443;
         },
         "Plugin p mixes packet.port_filter with directional packet port filters"},
        {"source and destination filters",
         [](nv_plugin &d) {
             d.packet.handle = packet;
             d.packet.src_port_filter = 1;
             d.packet.dst_port_filter = 2;
         },
         nullptr},
        {"match filter 4",
         [](nv_plugin &d) {
             d.packet.handle = packet;
             d.packet.match_filter = 4;
         },
         "Plugin p declares invalid packet.match_filter=4"},
    };
    for (const rule &r : rules) {
        nv_plugin d = base();
        r.change(d);
        log_capture log;
        const int result = nv_plugin_validate_descriptor(&d, "L");
        const std::string text = log.text();
        if (r.message == nullptr) {
            EXPECT_EQ(result, 0) << r.what << ": " << text;
        } else {
            EXPECT_EQ(result, -1) << r.what;
            EXPECT_TRUE(has_line(text, "ERR", r.message)) << r.what << ": " << text;
        }
    }
    log_capture log;
    EXPECT_EQ(nv_plugin_validate_descriptor(nullptr, nullptr), -1);
    EXPECT_EQ(nv_validate_packet_stage_filters(nullptr), -1);
    EXPECT_TRUE(has_line(log.text(), "ERR", "Plugin <plugin> missing nv_plugin"));
}

TEST(PluginDescriptor, MainStageFlowStateAndVersion) {
    struct stage_case {
        std::function<void(nv_plugin &)> add;
        const char *stage;
    };
    const stage_case stages[] = {
        {[](nv_plugin &) {}, "plugin"},
        {[](nv_plugin &d) { d.telemetry_init = telemetry; }, "telemetry"},
        {[](nv_plugin &d) { d.periodic = hook_void; }, "periodic"},
        {[](nv_plugin &d) { d.flow_end = flow_end; }, "flow_end"},
        {[](nv_plugin &d) { d.event.handle = event; }, "event"},
        {[](nv_plugin &d) { d.non_ip.handle = non_ip; }, "non_ip"},
        {[](nv_plugin &d) { d.packet.handle = packet; }, "packet"},
        {[](nv_plugin &d) { d.classify.handle = classify; }, "classify"},
    };
    nv_plugin d = base();
    for (const stage_case &s : stages) {
        s.add(d); /* each adds a hook that outranks the ones before */
        EXPECT_STREQ(nv_plugin_descriptor_main_stage(&d), s.stage);
    }
    EXPECT_STREQ(nv_plugin_descriptor_main_stage(nullptr), "plugin");

    nv_plugin generic = base();
    generic.flow_alloc = flow_alloc;
    EXPECT_FALSE(nv_plugin_descriptor_needs_flow_state(&generic));
    generic.flow_free = flow_free;
    EXPECT_TRUE(nv_plugin_descriptor_needs_flow_state(&generic));
    nv_plugin atomic = base();
    atomic.flow_state_mode = 1;
    EXPECT_TRUE(nv_plugin_descriptor_needs_flow_state(&atomic));

    nv_plugin_entry entry{};
    nv_plugin versioned = base();
    entry.descriptor = &versioned;
    for (const char *empty : {static_cast<const char *>(nullptr), ""}) {
        versioned.version = empty;
        EXPECT_STREQ(nv_plugin_entry_version(&entry), "unknown");
    }
    versioned.version = "2.1";
    EXPECT_STREQ(nv_plugin_entry_version(&entry), "2.1");
    static const int32_t events[] = {0, 2, -1};
    versioned.event.subscribes = events;
    EXPECT_EQ(nv_plugin_entry_subscribes(&entry), nullptr) << "no event hook, no subscriptions";
    versioned.event.handle = event;
    EXPECT_EQ(nv_plugin_entry_subscribes(&entry), events);
}

} /* namespace */
