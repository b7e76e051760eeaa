/* A flow table's live table, its binding to the live service and the creation sequences. */
#include <cstdlib>
#include <new>

#include "flow/flow_table_internal.h"
#include "flow/live_table_internal.h"
#include "nv/nv_classifier_dictionary.h"
#include "nv/nv_errno.h"

using namespace nvflow;

live_control &live_state() {
    static live_control state;
    return state;
}

int nv_live_table_init(nv_flow_table *table) {
    if (table == nullptr) return -NV_EINVAL;
    auto *live = new (std::nothrow) nv_live_table{};
    uint64_t *seqs = static_cast<uint64_t *>(std::calloc(table->max_entries, sizeof(uint64_t)));
    if (live == nullptr || seqs == nullptr) {
        delete live;
        std::free(seqs);
        return -NV_ENOMEM;
    }
    live->creation_seq = seqs;
    live->max_entries = table->max_entries;
    table->live = live;
    table->clock_domain.store(NV_FLOW_CLOCK_LIVE, std::memory_order_relaxed);
    return 0;
}

void nv_live_table_cleanup(nv_flow_table *table) {
    if (table == nullptr || table->live == nullptr) return;
    nv_live_unbind(table);
    std::free(table->live->creation_seq);
    delete table->live;
    table->live = nullptr;
}

void nv_live_created(nv_flow_table *table, nv_flow *flow, uint64_t creation_seq) {
    if (table == nullptr || flow == nullptr || table->live == nullptr) return;
    std::atomic_ref<uint64_t>(table->live->creation_seq[index_of(table, flow)])
        .store(creation_seq, std::memory_order_relaxed);
}

int nv_live_bind(nv_flow_table *table) {
    if (table == nullptr || table->live == nullptr) return -NV_EINVAL;
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    if (state.bound != nullptr && state.bound != table) return -NV_EBUSY;
    state.bound = table;
    return 0;
}

void nv_live_unbind(nv_flow_table *table) {
    if (table == nullptr) return;
    live_control &state = live_state();
    std::lock_guard<std::mutex> hold(state.control);
    if (state.bound != table) return;
    if (state.current != 0 && table->live != nullptr) live_stop_locked(table->live);
    state.bound = nullptr;
}

uint32_t nv_live_score_generation(void) { return nv_classifier_dictionary_latest_generation(); }
