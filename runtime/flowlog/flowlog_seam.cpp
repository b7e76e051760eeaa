/*
 * The flow log's producer side until the logger itself exists: no logger can be built or
 * started, so the current instance stays null and every producer does nothing. Only the
 * process-wide instance is real. Keep every definition of this interface in this one file.
 */
#include <atomic>

#include "nv/nv_flowlog.h"

namespace {
std::atomic<nv_flowlog *> g_instance{nullptr};
}

nv_flowlog *nv_flowlog_init(const struct cJSON *) { return nullptr; }
nv_flowlog *nv_flowlog_init_config(const nv_flowlog_config *) { return nullptr; }
int nv_flowlog_add_backend(nv_flowlog *, const char *, const struct cJSON *) { return -1; }
void nv_flowlog_set_clock_domain(nv_flowlog *, int32_t) {}
int nv_flowlog_start(nv_flowlog *) { return -1; }
void nv_flowlog_stop(nv_flowlog *) {}
void nv_flowlog_cleanup(nv_flowlog *) {}

void nv_flowlog_set_instance(nv_flowlog *logger) { g_instance.store(logger, std::memory_order_release); }
nv_flowlog *nv_flowlog_get_instance(void) { return g_instance.load(std::memory_order_acquire); }

uint32_t nv_flowlog_get_update_interval_ms(const nv_flowlog *) { return 0; }

int nv_flowlog_new_at(nv_flowlog *, struct nv_flow *, uint64_t, uint32_t) { return 0; }
int nv_flowlog_update_at(nv_flowlog *, struct nv_flow *, uint64_t, uint32_t) { return 0; }
int nv_flowlog_end_at(nv_flowlog *, struct nv_flow *, uint8_t, uint64_t, uint32_t) { return 0; }

int nv_flowlog_live_clock_offset(int64_t *) { return 0; }
void nv_flowlog_reopen(nv_flowlog *) {}
void nv_flowlog_get_stats(const nv_flowlog *logger, nv_flowlog_stats *stats) {
    if (logger == nullptr || stats == nullptr) return;
    *stats = nv_flowlog_stats{};
}
