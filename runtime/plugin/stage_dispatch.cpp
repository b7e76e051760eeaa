/*
 * Stage dispatch: classification, packet hooks, periodic ticks, flow end and flow free, each
 * over the lists of the image the caller's read section acquired.
 */
#include "plugin/stage_dispatch.h"

#include <atomic>
#include <mutex>

#include "dispatch_image.h"
#include "nv/nv_carryover.h"
#include "nv/nv_event.h"
#include "nv/nv_flow.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_flow_state_ref.h"
#include "nv/nv_non_ip.h"
#include "nv/nv_packet.h"
#include "nv/nv_packet_view.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_plugin_stats.h"
#include "nv/nv_rt.h"
#include "nv/nv_subscriber.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_registry.h"
#include "runtime_context.h"
#include "runtime_readers.h"

uint32_t g_runtime_classify_unidentified_limit = 16;
uint32_t g_runtime_classify_partial_limit = 64;

namespace {

bool in_complete_burst() { return nv_plugin_runtime_reader_is_active() != 0; }

const nv_runtime_snapshot *acquired() { return g_tls_runtime_snapshot; }

bool open_for_classification(const nv_flow *flow) {
    return flow->classifier_owner != NV_FLOW_CLASSIFIER_OWNER_NONE ||
           (flow->action == NV_FLOW_ACTION_NONE && (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) == 0);
}

/* Host names of these protocols may still arrive after classification. */
bool keeps_client_metadata_open(uint16_t base) {
    return base <= 2 || base == 10 || base == 11 || base == 13 || base == 14 || (base >= 20 && base <= 23) ||
           (base >= 30 && base <= 33) || (base >= 40 && base <= 43) || (base >= 50 && base <= 52);
}

void mark_client_metadata(nv_flow *flow) {
    if (!keeps_client_metadata_open(flow->base_app)) flow->direction_flags |= NV_FLOW_DIR_CLIENT_META_FINAL;
}

uint32_t packets_counted(const nv_flow *flow) { return flow->pkts_in + flow->pkts_out; }

uint32_t lcore() { return static_cast<uint32_t>(nv_current_lcore_id()); }

/* The worker whose burst the caller is in: the read section's position names it even on a
 * thread that was never given a worker identity (the capture reader). */
int32_t calling_worker() {
    if (nv_plugin_runtime_reader_is_active() && g_tls_runtime_reader_slot >= 0 &&
        g_tls_runtime_reader_slot < static_cast<int32_t>(NV_RUNTIME_WORKER_READERS))
        return g_tls_runtime_reader_slot;
    return nv_current_worker_id();
}

int call_classify(nv_plugin_entry *entry, nv_dispatch_ctx *ctx) {
    void *state = runtime_pooled_flow_state(entry, ctx->flow, true);
    nv_parsed_packet *packet = ctx->packet;
    nv_flow *flow = ctx->flow;
    const bool was_classified = (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0;
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    const int result = entry->descriptor->classify.handle(state, &packet, &flow, ctx->reply);
    nv_runtime_restore_current_plugin(previous);
    /* A match classifies the flow; one that was classified already is not counted again. */
    nv_plugin_stats_record_classify_result(entry, lcore(), result, was_classified ? 0u : 1u);
    return result;
}

bool ports_match(uint16_t filter, const nv_parsed_packet *packet) {
    return filter == 0 || filter == packet->src_port || filter == packet->dst_port;
}

bool packet_filters_pass(const nv_plugin *d, const nv_parsed_packet *packet, const nv_flow *flow) {
    if (d->packet.proto_filter != 0 && d->packet.proto_filter != packet->proto) return false;
    if (d->packet.src_port_filter == 0 && d->packet.dst_port_filter == 0) {
        if (!ports_match(d->packet.port_filter, packet)) return false;
    } else {
        if (d->packet.src_port_filter != 0 && d->packet.src_port_filter != packet->src_port) return false;
        if (d->packet.dst_port_filter != 0 && d->packet.dst_port_filter != packet->dst_port) return false;
    }
    const bool classified = (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) != 0;
    switch (d->packet.match_filter) {
    case NV_PLUGIN_MATCH_CLASSIFIED: return classified;
    case NV_PLUGIN_MATCH_UNCLASSIFIED: return !classified;
    case NV_PLUGIN_MATCH_SETTLED: return classified && flow->classifier_owner == NV_FLOW_CLASSIFIER_OWNER_NONE;
    default: return true;
    }
}

/* Flow end and flow free run in the caller's read section or in the lifecycle position. */
class lifecycle_section {
public:
    explicit lifecycle_section(const char *reason) {
        if (nv_plugin_runtime_reader_is_active()) {
            if (g_tls_runtime_reader_slot > static_cast<int32_t>(NV_RUNTIME_READER_LIFECYCLE))
                runtime_contract_violation(nullptr, reason);
            return;
        }
        nv_plugin_runtime_lifecycle_begin();
        opened_ = true;
    }
    ~lifecycle_section() {
        if (opened_) nv_plugin_runtime_lifecycle_end();
    }
    bool opened() const { return opened_; }
    lifecycle_section(const lifecycle_section &) = delete;
    lifecycle_section &operator=(const lifecycle_section &) = delete;

private:
    bool opened_ = false;
};

bool lifecycle_ready(const nv_flow *flow, const void *flow_table) {
    return flow != nullptr && flow_table != nullptr && flow_table == g_runtime_flow_table.load() &&
           g_active_runtime_snapshot.load() != nullptr;
}

} /* namespace */

void *runtime_pooled_flow_state(nv_plugin_entry *entry, nv_flow *flow, bool allocate) {
    if (!entry->has_flow_state_slot || entry->flow_state_slot >= NV_FLOW_PLUGIN_STATE_SLOTS) return nullptr;
    std::atomic_ref<void *> slot(flow->plugin_state[entry->flow_state_slot]);
    void *state = slot.load(std::memory_order_acquire);
    const nv_plugin *d = entry->descriptor;
    const int32_t worker = calling_worker();
    if (state != nullptr || !allocate || d->flow_alloc == nullptr || worker < 0 ||
        worker >= static_cast<int32_t>(NV_RUNTIME_WORKER_READERS))
        return state;
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
    void *created = d->flow_alloc(static_cast<uint32_t>(worker), flow->flow_id);
    void *expected = nullptr;
    if (created != nullptr && !slot.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        if (d->flow_free != nullptr) d->flow_free(created);
        created = expected;
    }
    nv_runtime_restore_current_plugin(previous);
    return created;
}

int nv_plugin_runtime_dispatch_classify(nv_dispatch_ctx *ctx) {
    if (ctx == nullptr || ctx->packet == nullptr || ctx->flow == nullptr) return 0;
    nv_flow *flow = ctx->flow;
    const int fresh = (flow->state_flags & NV_FLOW_STATE_FRESH) != 0;
    const bool carried = ctx->created && __atomic_load_n(&g_nv_carryover_remaining, __ATOMIC_ACQUIRE) != 0;
    if (!open_for_classification(flow)) {
        if (carried) nv_carryover_restore_slow(flow, nullptr, fresh);
        return 0;
    }
    if (!in_complete_burst()) runtime_contract_violation(nullptr, "classify dispatch outside a complete burst");
    if (ctx->packet->payload_len != 0) flow->direction_flags |= NV_FLOW_DIR_PAYLOAD_CLASSIFIED;
    if (carried && nv_carryover_restore_slow(flow, ctx->packet, fresh) == 1) return 1;
    nv_flow_table *table = g_runtime_flow_table.load(std::memory_order_acquire);
    if (ctx->created && table != nullptr && flow->proto == 6) {
        const uint8_t ends = NV_TCP_FIN | NV_TCP_SYN | NV_TCP_RST;
        if (nv_carryover_resume_idle_slow(table, flow, fresh && (ctx->packet->tcp_flags & ends) == 0) == 1) return 1;
    }
    const runtime_stage_list &list = acquired()->stages[kStageClassify];
    if (list.count == 0) return 0;

    nv_plugin_entry *former = nullptr;
    if (flow->classifier_owner != NV_FLOW_CLASSIFIER_OWNER_NONE) {
        for (uint32_t i = 0; i < list.count; i++)
            if (list.entries[i]->registry_identity == flow->classifier_owner) former = list.entries[i];
        const int result = former != nullptr ? call_classify(former, ctx) : 0;
        if (result == NV_PLUGIN_CLASSIFY_MATCH) {
            mark_client_metadata(flow);
            flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
            flow->classifier_owner = NV_FLOW_CLASSIFIER_OWNER_NONE;
            return 1;
        }
        if (result == NV_PLUGIN_CLASSIFY_CLAIM) {
            mark_client_metadata(flow);
            if (flow->base_app == 0 || packets_counted(flow) < g_runtime_classify_partial_limit) return 1;
            flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
            if (flow->action == NV_FLOW_ACTION_NONE) flow->action = NV_FLOW_ACTION_ALLOW;
            flow->classifier_owner = NV_FLOW_CLASSIFIER_OWNER_NONE;
            return 1;
        }
        flow->classifier_owner = NV_FLOW_CLASSIFIER_OWNER_NONE;
    }

    const nv_parsed_packet *packet = ctx->packet;
    for (uint32_t i = 0; i < list.count; i++) {
        nv_plugin_entry *entry = list.entries[i];
        const nv_plugin *d = entry->descriptor;
        if (d == nullptr || d->classify.handle == nullptr || entry == former) continue;
        if (d->classify.proto_filter != 0 && d->classify.proto_filter != packet->proto) continue;
        if (!ports_match(d->classify.port_filter, packet)) continue;
        const int result = call_classify(entry, ctx);
        if (result == NV_PLUGIN_CLASSIFY_MATCH) {
            mark_client_metadata(flow);
            flow->state_flags |= NV_FLOW_STATE_CLASSIFIED;
            flow->classifier_owner = NV_FLOW_CLASSIFIER_OWNER_NONE;
            return 1;
        }
        if (result == NV_PLUGIN_CLASSIFY_CLAIM) {
            mark_client_metadata(flow);
            flow->classifier_owner = static_cast<uint8_t>(entry->registry_identity);
            return 1;
        }
    }
    return 0;
}

int nv_plugin_runtime_dispatch_packet(nv_dispatch_ctx *ctx) {
    if (!in_complete_burst()) runtime_contract_violation(nullptr, "packet dispatch outside a complete burst");
    if (ctx == nullptr || ctx->packet == nullptr || ctx->flow == nullptr) return -1;
    const runtime_stage_list &list = acquired()->stages[kStagePacket];
    if (list.count == 0) return 0;
    nv_packet_io io = nv_packet_view_io(&ctx->packet);
    for (uint32_t i = 0; i < list.count; i++) {
        nv_plugin_entry *entry = list.entries[i];
        const nv_plugin *d = entry->descriptor;
        if (d->packet.handle == nullptr || !packet_filters_pass(d, ctx->packet, ctx->flow)) continue;
        const bool explicit_state = d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC;
        nv_flow_state_ref reference{};
        void *state;
        if (explicit_state) {
            const int32_t worker = calling_worker();
            if (worker < 0 || worker >= static_cast<int32_t>(NV_RUNTIME_WORKER_READERS) ||
                !runtime_explicit_state_open(entry, ctx->flow, NV_FLOW_STATE_REF_PACKET,
                                             static_cast<uint16_t>(worker), &reference))
                continue;
            state = &reference;
        } else if ((d->packet.flags & NV_PLUGIN_PACKET_EXISTING_STATE) != 0) {
            state = runtime_pooled_flow_state(entry, ctx->flow, false);
            if (state == nullptr) continue;
        } else {
            state = runtime_pooled_flow_state(entry, ctx->flow, true);
        }
        nv_parsed_packet *packet = ctx->packet;
        nv_flow *flow = ctx->flow;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        const int result = d->packet.handle(state, &packet, &io, &flow, ctx->reply);
        nv_runtime_restore_current_plugin(previous);
        if (explicit_state) runtime_explicit_state_close(entry, &reference);
        nv_plugin_stats_record_packet_result(entry, lcore(), result);
        if (result == NV_PLUGIN_PACKET_DROP || result == NV_PLUGIN_PACKET_CONSUMED) return result;
    }
    return 0;
}

int nv_plugin_runtime_dispatch_non_ip(rte_mbuf *frame, uint16_t ingress_port, uint16_t queue_id) {
    if (!in_complete_burst()) runtime_contract_violation(nullptr, "non-IP dispatch outside a complete burst");
    nv_non_ip_view view{frame, ingress_port, queue_id};
    nv_non_ip_io io = nv_non_ip_view_io(&view);
    const runtime_stage_list &list = acquired()->stages[kStageNonIp];
    for (uint32_t i = 0; i < list.count; i++) {
        nv_plugin_entry *entry = list.entries[i];
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        const int result = entry->descriptor->non_ip.handle(&view, &io);
        nv_runtime_restore_current_plugin(previous);
        nv_plugin_stats_record_packet_result(entry, lcore(), result);
        if (result == NV_PLUGIN_PACKET_DROP || result == NV_PLUGIN_PACKET_CONSUMED) return result;
    }
    return 0;
}

void nv_plugin_runtime_periodic(void) {
    if (nv_plugin_runtime_reader_is_active() || g_tls_runtime_reader_depth != 0)
        runtime_contract_violation(nullptr, "nested control dispatch reader entry");
    if (g_active_runtime_snapshot.load() == nullptr || !g_runtime_nonworker_readers_registered.load()) return;
    if (!g_runtime_control_reader_lock.try_lock()) return;
    nv_plugin_runtime_reader_enter(NV_RUNTIME_READER_CONTROL);
    const runtime_stage_list &list = acquired()->stages[kStagePeriodic];
    for (uint32_t i = 0; i < list.count; i++) {
        nv_plugin_entry *entry = list.entries[i];
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        entry->descriptor->periodic();
        nv_runtime_restore_current_plugin(previous);
    }
    nv_plugin_runtime_reader_exit(NV_RUNTIME_READER_CONTROL);
    g_runtime_control_reader_lock.unlock();
}

const nv_subnet_snapshot *nv_plugin_runtime_direction_snapshot(void) {
    return nv_plugin_runtime_reader_is_active() ? &acquired()->subnets : nullptr;
}

void nv_plugin_runtime_flow_end_callback(nv_flow *flow, void *flow_table) {
    if (!lifecycle_ready(flow, flow_table)) return;
    lifecycle_section section("flow-end traversal used a non-lifecycle control source");
    /* A worker expiring its flows calls in its own read section; its state references name it. */
    const int32_t worker = calling_worker();
    const uint16_t state_worker =
        !section.opened() && worker >= 0 && worker < static_cast<int32_t>(NV_RUNTIME_WORKER_READERS)
            ? static_cast<uint16_t>(worker)
            : NV_FLOW_STATE_REF_NO_WORKER;
    nv_event_fire(NV_EVENT_FLOW_END, flow, flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST, nullptr);
    const runtime_stage_list &list = acquired()->stages[kStageFlowEnd];
    for (uint32_t i = 0; i < list.count; i++) {
        nv_plugin_entry *entry = list.entries[i];
        const nv_plugin *d = entry->descriptor;
        if (d->flow_end == nullptr) continue;
        const bool explicit_state = d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC;
        nv_flow_state_ref state_reference{};
        void *state;
        if (explicit_state) {
            if (!runtime_explicit_state_open(entry, flow, NV_FLOW_STATE_REF_FLOW_END, state_worker, &state_reference))
                continue;
            state = &state_reference;
        } else {
            state = runtime_pooled_flow_state(entry, flow, false);
        }
        nv_flow *reference = flow;
        nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
        d->flow_end(state, &reference);
        nv_runtime_restore_current_plugin(previous);
        if (explicit_state) runtime_explicit_state_close(entry, &state_reference);
    }
    if (flow->verdict_action != 0) {
        const nv_flow_verdict cleared{};
        nv_runtime_flow_verdict_publish(flow, &cleared);
    }
}

void nv_plugin_runtime_free_resources_callback(nv_flow *flow, void *flow_table) {
    if (flow == nullptr || flow_table == nullptr || flow_table != g_runtime_flow_table.load()) return;
    if (g_active_runtime_snapshot.load() != nullptr) {
        lifecycle_section section("flow-free roster used a non-lifecycle control source");
        for (uint32_t slot = g_runtime_registry_high_water; slot-- > 0;) {
            if (slot >= NV_PLUGIN_REGISTRY_CAPACITY) continue;
            nv_plugin_entry *entry = &g_runtime_registry[slot];
            const nv_plugin *d = entry->descriptor;
            if (d == nullptr || !entry->has_flow_state_slot || d->flow_free == nullptr) continue;
            if (d->flow_state_mode == NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC) {
                runtime_explicit_state_free(entry, flow);
                continue;
            }
            std::atomic_ref<void *> state(flow->plugin_state[entry->flow_state_slot]);
            void *old = state.exchange(nullptr, std::memory_order_acq_rel);
            if (old == nullptr) continue;
            nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(entry);
            d->flow_free(old);
            nv_runtime_restore_current_plugin(previous);
        }
    }
    nv_subscriber_flow_free(flow);
}
