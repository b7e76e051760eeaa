/*
 * Stage dispatch with no plug-ins loaded, and the bring-up image that lets packets through
 * the pipeline before plug-in discovery, activation and telemetry start exist. Each body is
 * what the runtime does when its registry is empty: no classifiers, no packet hooks, no
 * per-flow state, nothing to quiesce. The plug-in host replaces these with the full stage
 * dispatch and the image builder.
 */
#include <mutex>

#include "nv/nv_flow.h"
#include "nv/nv_packet.h"
#include "nv/nv_plugin_dispatch.h"
#include "nv/nv_subscriber.h"
#include "runtime_context.h"
#include "runtime_readers.h"

namespace {

std::atomic<nv_flow_table *> g_bound_flow_table{nullptr};
std::atomic<bool> g_worker_cleanup_requested[kRuntimeWorkerReaders];

/* Stands for an image with empty stage lists and no routes; nothing reads its bytes. */
alignas(64) unsigned char g_bringup_image[64];
std::atomic<bool> g_bringup_image_active{false};

bool in_complete_burst() { return nv_plugin_runtime_reader_is_active() != 0; }

bool open_for_classification(const nv_flow *flow) {
    return flow->classifier_owner != NV_FLOW_CLASSIFIER_OWNER_NONE ||
           (flow->action == NV_FLOW_ACTION_NONE && (flow->state_flags & NV_FLOW_STATE_CLASSIFIED) == 0);
}

} /* namespace */

int nv_plugin_runtime_dispatch_classify(nv_dispatch_ctx *ctx) {
    if (ctx == nullptr || ctx->packet == nullptr || ctx->flow == nullptr) return 0;
    if (!open_for_classification(ctx->flow)) return 0;
    if (!in_complete_burst()) runtime_contract_violation(nullptr, "classify dispatch outside a complete burst");
    if (ctx->packet->payload_len != 0) ctx->flow->direction_flags |= NV_FLOW_DIR_PAYLOAD_CLASSIFIED;
    return 0; /* no classifier in the list */
}

int nv_plugin_runtime_dispatch_packet(nv_dispatch_ctx *ctx) {
    if (!in_complete_burst()) runtime_contract_violation(nullptr, "packet dispatch outside a complete burst");
    if (ctx == nullptr || ctx->packet == nullptr || ctx->flow == nullptr) return -1;
    return 0; /* no packet hook in the list */
}

void nv_plugin_runtime_periodic(void) {}

const nv_subnet_snapshot *nv_plugin_runtime_direction_snapshot(void) {
    /* The bring-up image carries no subnet copy: callers fall back to the active list. */
    return nullptr;
}

int nv_plugin_runtime_bind_flow_table(nv_flow_table *table) {
    if (table == nullptr || nv_flow_table_capacity(table) == 0) return -1;
    nv_flow_table *expected = nullptr;
    if (!g_bound_flow_table.compare_exchange_strong(expected, table)) return expected == table ? 0 : -1;
    return 0;
}

int nv_plugin_runtime_unbind_flow_table(nv_flow_table *table) {
    nv_flow_table *expected = table;
    return table != nullptr && g_bound_flow_table.compare_exchange_strong(expected, nullptr) ? 0 : -1;
}

void nv_plugin_runtime_flow_end_callback(nv_flow *flow, void *flow_table) {
    (void)flow;
    (void)flow_table; /* no flow_end hooks and no event listeners */
}

void nv_plugin_runtime_free_resources_callback(nv_flow *flow, void *flow_table) {
    if (flow == nullptr || flow_table != g_bound_flow_table.load()) return;
    nv_subscriber_flow_free(flow);
}

int nv_plugin_runtime_thread_init(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders) return -1;
    if (runtime_worker_reader_claim(worker) != 0) return -1;
    std::lock_guard<std::mutex> lock(g_runtime_thread_lifecycle_lock);
    g_runtime_worker_initialized[worker].store(true);
    return 0;
}

void nv_plugin_runtime_thread_cleanup(uint32_t worker) {
    if (worker >= kRuntimeWorkerReaders) return;
    std::lock_guard<std::mutex> lock(g_runtime_thread_lifecycle_lock);
    if (!g_runtime_worker_initialized[worker].load()) return;
    g_worker_cleanup_requested[worker].store(true);
    /* thread_cleanup hooks run together once every initialised worker asked for it. */
    for (uint32_t w = 0; w < kRuntimeWorkerReaders; w++)
        if (g_runtime_worker_initialized[w].load() && !g_worker_cleanup_requested[w].load()) return;
    for (uint32_t w = 0; w < kRuntimeWorkerReaders; w++) {
        g_runtime_worker_initialized[w].store(false);
        g_worker_cleanup_requested[w].store(false);
    }
}

void nv_plugin_runtime_quiesce_process_state(void) {}

void nv_plugin_runtime_cleanup(void) {
    g_runtime_control_admission_open.store(false);
    if (g_bringup_image_active.exchange(false)) {
        /* No reader may keep the image once clean-up returns. */
        g_active_runtime_snapshot.store(nullptr);
        runtime_grace_period();
        g_runtime_first_image_published.store(false);
    }
    runtime_release_nonworker_readers();
    g_bound_flow_table.store(nullptr);
}

int nv_plugin_runtime_bringup_empty_image(void) {
    if (g_runtime_first_image_published.load()) return -1;
    if (!g_runtime_nonworker_readers_registered.load() && runtime_register_nonworker_readers() != 0) return -1;
    g_active_runtime_snapshot.store(reinterpret_cast<nv_runtime_snapshot *>(g_bringup_image));
    g_bringup_image_active.store(true);
    g_runtime_first_image_published.store(true);
    g_runtime_control_admission_open.store(true);
    return 0;
}
