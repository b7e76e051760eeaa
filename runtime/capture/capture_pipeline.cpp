/*
 * One captured frame's road through the pipeline on worker 0, inside one reader burst:
 * parse, find or create the flow, correct its client side, classify, bind the subscriber,
 * count, packet hooks and events, tier placement and the NEW record. The flow is held under
 * its entry lock from lookup to release so readers on other threads see it consistent.
 */
#include <algorithm>

#include "capture_pipeline.h"
#include "nv/nv_flow.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_packet.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_rt.h"
#include "nv/nv_stats.h"
#include "nv/nv_subnet.h"
#include "nv/nv_subscriber.h"
#include "nv/rte_mbuf.h"
#include "pcap_state.h"

namespace {

constexpr uint32_t kCaptureWorker = 0;

void stats_add(uint64_t &counter, uint64_t n) { __atomic_fetch_add(&counter, n, __ATOMIC_RELAXED); }

/* An Ethernet frame that carries no IP packet goes to the non-IP hooks. Captured frames have no
 * packet buffer, so a buffer header over the captured bytes stands in for one; it lives for the
 * dispatch only and belongs to no pool. Malformed IP and tagged frames are not offered. */
void dispatch_non_ip(const uint8_t *frame, uint32_t captured_len, int link_type) {
    if (link_type != 1 || captured_len < 14 || captured_len > NV_PACKET_LEN_MAX) return;
    const uint16_t ether_type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (ether_type == 0x0800 || ether_type == 0x86DD || ether_type == 0x8100 || ether_type == 0x88A8) return;
    rte_mbuf buffer{};
    buffer.buf_addr = const_cast<uint8_t *>(frame);
    buffer.refcnt = 1;
    buffer.nb_segs = 1;
    buffer.port = 0xFFFF;
    buffer.pkt_len = captured_len;
    buffer.data_len = static_cast<uint16_t>(captured_len);
    buffer.buf_len = static_cast<uint16_t>(captured_len);
    nv_plugin_runtime_dispatch_non_ip(&buffer, 0, 0);
}

uint32_t reply_of(const nv_flow *flow, uint32_t reversed) {
    uint32_t client_is_dst = (flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0 ? 1u : 0u;
    return reversed != client_is_dst ? 1u : 0u;
}

int run_pipeline(const uint8_t *frame, uint32_t wire_len, uint32_t captured_len, int link_type, uint64_t ts_ns) {
    pcap_advance_ticks(ts_ns / 1000000u);

    nv_lcore_stats &slot = g_lcore_stats[nv_current_stats_slot() % NV_STATS_ROWS];
    nv_parsed_packet packet;
    if (nv_parse_packet_linktype(frame, captured_len, link_type, &packet) < 0) {
        dispatch_non_ip(frame, captured_len, link_type);
        stats_add(slot.dropped_packets, 1);
        return -1;
    }
    /* The record's length is 16 bits: frames above 65535 bytes (loopback MTU, large snap
     * lengths) saturate there, while the flow's counters below get the full wire length. */
    packet.pkt_len = static_cast<uint16_t>(std::min<uint32_t>(wire_len, NV_PACKET_LEN_MAX));
    packet.timestamp_ns = ts_ns;
    packet.timestamp_is_unix = 1;

    stats_add(slot.rx_packets, 1);
    stats_add(slot.rx_bytes, wire_len);

    nv_flow_table *table = g_pcap_flow_table.load();
    nv_flow_lookup_result found = nv_flow_lookup_ipaddr(table, &packet.src_ip, &packet.dst_ip, packet.src_port,
                                                        packet.dst_port, packet.proto, wire_len, ts_ns);
    nv_flow *flow = found.flow;
    if (flow == nullptr) {
        stats_add(slot.dropped_packets, 1);
        return -1;
    }
    if (found.created) stats_add(slot.flows_created, 1);

    nv_flow_entry_lock(table, flow);
    nv_event_packet events;
    nv_event_packet_begin(&events, flow, (flow->state_flags & NV_FLOW_STATE_FRESH) != 0 ? 1 : 0);

    const nv_subnet_snapshot *direction = nv_plugin_runtime_direction_snapshot();
    nv_flow_correct_direction_in_snapshot(flow, found.reversed, packet.tcp_flags, packet.src_port, packet.dst_port,
                                          direction);

    const bool was_classified = (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0;
    nv_dispatch_ctx classify{&packet, flow, reply_of(flow, found.reversed), found.created, {0, 0, 0}};
    nv_plugin_runtime_dispatch_classify(&classify);
    /* Applications 0 to 2 are the unknown placeholders, not an identification. */
    if (!was_classified && (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0 && flow->app > 2)
        stats_add(slot.flows_identified, 1);
    /* Classification may have settled the client side. */
    const uint32_t reply = reply_of(flow, found.reversed);

    const bool enriched = nv_subscriber_enrich_flow_once_in_snapshot(flow, packet.src_mac, direction);

    nv_flow_update_packet(flow, static_cast<uint8_t>(reply), wire_len, packet.tcp_flags, packet.payload_len, ts_ns);

    nv_dispatch_ctx packet_ctx{&packet, flow, reply, 0, {0, 0, 0}};
    nv_plugin_runtime_dispatch_packet(&packet_ctx);
    nv_event_packet_finish(&events, flow, static_cast<uint8_t>(reply), enriched ? 1 : 0);

    nv_flow_apply_expire_tier(table, flow);
    pcap_count(g_pcap_conf.packets_inspected, 1);
    nv_flowlog *logger = nv_flowlog_get_instance();
    if (__atomic_load_n(&flow->new_logged, __ATOMIC_ACQUIRE) == 0 && logger != nullptr) {
        /* Offline input has no real-time source to fall behind: wait for the flow log rather
         * than lose the record. */
        if (nv_flow_table_flowlog_wait(table)) nv_flowlog_wait_for_room(logger);
        nv_flowlog_new_at(logger, flow, flow->last_seen_ms, kCaptureWorker);
    }
    nv_packet_clear_packet_buffers(&packet);
    nv_flow_entry_unlock(table, flow);
    nv_flow_release(table, flow);
    return 0;
}

} /* namespace */

int process_pcap_packet_rtc(const uint8_t *frame, uint32_t wire_len, uint32_t captured_len, int link_type,
                            uint64_t timestamp_ns) {
    if (nv_plugin_runtime_worker_burst_begin(kCaptureWorker) != 0) return -1;
    int result = run_pipeline(frame, wire_len, captured_len, link_type, timestamp_ns);
    nv_plugin_runtime_worker_burst_end(kCaptureWorker);
    return result;
}
