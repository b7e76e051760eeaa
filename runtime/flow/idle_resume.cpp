#include "flow/idle_resume.h"

#include <cstdlib>
#include <cstring>

#include "base/log_line.h"

/* A TCP connection that went quiet past the idle timeout keeps its application for a window:
 * eight records per stripe, guarded by the stripe's lock. */
struct nv_idle_resume_record {
    uint64_t time_ms;
    uint32_t seq;
    uint16_t base_app;
    uint16_t app;
    nv_ip_addr client;
    nv_ip_addr server;
    uint16_t client_port;
    uint16_t server_port;
    uint8_t in_use;
    uint8_t confirmed;
};

namespace {

using namespace nvflow;

constexpr uint32_t kRecordsPerStripe = 8;

nv_idle_resume_record *group_of(nv_flow_table *t, const nv_flow_stripe *s) {
    return t->idle_records + static_cast<size_t>(s - t->stripes) * kRecordsPerStripe;
}

bool same_addr(const nv_ip_addr &a, const nv_ip_addr &b) {
    return a.version == b.version && std::memcmp(a.addr, b.addr, a.version == 4 ? 4 : 16) == 0;
}

bool same_orientation(const nv_idle_resume_record &r, const nv_flow *f) {
    return r.client_port == f->src_port && r.server_port == f->dst_port && same_addr(r.client, f->src_ip) &&
           same_addr(r.server, f->dst_ip);
}

bool matches(const nv_idle_resume_record &r, const nv_flow *f) {
    return same_orientation(r, f) || (r.client_port == f->dst_port && r.server_port == f->src_port &&
                                      same_addr(r.client, f->dst_ip) && same_addr(r.server, f->src_ip));
}

nv_idle_resume_record *find(nv_flow_table *t, nv_flow_stripe *s, const nv_flow *f) {
    if (s->idle_resume_count == 0) return nullptr;
    nv_idle_resume_record *group = group_of(t, s);
    for (uint32_t i = 0; i < kRecordsPerStripe; i++)
        if (group[i].in_use && matches(group[i], f)) return &group[i];
    return nullptr;
}

void clear(nv_flow_table *t, nv_flow_stripe *s, nv_idle_resume_record *r, std::atomic<uint64_t> *counter) {
    r->in_use = 0;
    s->idle_resume_count--;
    t->idle.pending.fetch_sub(1, std::memory_order_relaxed);
    if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
}

} /* namespace */

int nv_flow_table_configure_idle_resume(nv_flow_table *table, const nv_idle_resume_settings *settings) {
    if (table == nullptr || settings == nullptr || settings->enabled != 1) return 0;
    if (table->idle_records != nullptr) {
        NV_LOG_WARNING("engine", "flow_table.idle_resume is already on for this flow table");
        return -1;
    }
    const size_t bytes = sizeof(nv_idle_resume_record) * kRecordsPerStripe * table->stripe_count;
    void *records = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (records == nullptr) {
        NV_LOG_WARNING("engine", "flow_table.idle_resume is off: its records could not be allocated");
        return -1;
    }
    std::memset(records, 0, bytes);
    table->idle_window_ms = static_cast<uint64_t>(settings->window_sec) * 1000;
    table->idle_records = static_cast<nv_idle_resume_record *>(records);
    return 0;
}

int nv_flow_idle_resume_take(nv_flow_table *table, nv_flow *flow, int mid_stream, nv_idle_resume_hint *hint) {
    if (table == nullptr || flow == nullptr || table->idle_records == nullptr ||
        table->idle.pending.load(std::memory_order_relaxed) == 0)
        return 0;
    uint32_t index = 0;
    if (nv_flow_table_entry_index(table, flow, &index) != 1) return 0;
    nv_flow_stripe *s = &table->stripes[stripe_of(table, flow)];
    stripe_lock(s);
    nv_idle_resume_record *r =
        table->state[index].load(std::memory_order_relaxed) == NV_FLOW_ENTRY_ACTIVE ? find(table, s, flow) : nullptr;
    int result = 0;
    if (r != nullptr) {
        std::atomic<uint64_t> *outcome = &table->idle.invalidated;
        if (mid_stream && flow->first_seen_ms >= r->time_ms) {
            if (flow->first_seen_ms - r->time_ms <= table->idle_window_ms) {
                if (hint != nullptr)
                    *hint = nv_idle_resume_hint{r->base_app, r->app, r->confirmed,
                                                static_cast<uint8_t>(same_orientation(*r, flow) ? 1 : 0)};
                outcome = &table->idle.resumed;
                result = 1;
            } else {
                outcome = &table->idle.expired;
            }
        }
        clear(table, s, r, outcome);
    }
    stripe_unlock(s);
    return result;
}

void nv_flow_idle_resume_get_stats(const nv_flow_table *table, nv_idle_resume_stats *stats) {
    if (stats == nullptr) return;
    *stats = nv_idle_resume_stats{};
    if (table == nullptr) return;
    stats->pending = table->idle.pending.load(std::memory_order_relaxed);
    stats->recorded = table->idle.recorded.load(std::memory_order_relaxed);
    stats->resumed = table->idle.resumed.load(std::memory_order_relaxed);
    stats->overwritten = table->idle.overwritten.load(std::memory_order_relaxed);
    stats->expired = table->idle.expired.load(std::memory_order_relaxed);
    stats->invalidated = table->idle.invalidated.load(std::memory_order_relaxed);
}

void idle_resume_on_retire(nv_flow_table *table, nv_flow_stripe *stripe, nv_flow *flow, uint8_t reason,
                           bool finalized_now) {
    if (table->idle_records == nullptr) return;
    nv_idle_resume_record *place = find(table, stripe, flow);
    if (place != nullptr) clear(table, stripe, place, &table->idle.invalidated);
    if (!finalized_now || reason != NV_FLOW_END_TIMEOUT || flow->app <= 2 ||
        (flow->state_flags & (NV_FLOW_STATE_FIN | NV_FLOW_STATE_RST)) != 0)
        return;
    nv_idle_resume_record *group = group_of(table, stripe);
    for (uint32_t i = 0; place == nullptr && i < kRecordsPerStripe; i++)
        if (!group[i].in_use) place = &group[i];
    if (place == nullptr) {
        place = &group[0];
        for (uint32_t i = 1; i < kRecordsPerStripe; i++)
            if (group[i].time_ms < place->time_ms) place = &group[i];
        clear(table, stripe, place, &table->idle.overwritten);
    }
    const bool client_is_dst = (flow->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0;
    place->time_ms = load_last_seen(flow);
    place->seq = ++stripe->idle_resume_seq;
    place->base_app = flow->base_app;
    place->app = flow->app;
    place->client = client_is_dst ? flow->dst_ip : flow->src_ip;
    place->server = client_is_dst ? flow->src_ip : flow->dst_ip;
    place->client_port = client_is_dst ? flow->dst_port : flow->src_port;
    place->server_port = client_is_dst ? flow->src_port : flow->dst_port;
    place->confirmed = (flow->direction_flags & NV_FLOW_DIR_CONFIRMED) != 0 ? 1 : 0;
    place->in_use = 1;
    stripe->idle_resume_count++;
    table->idle.pending.fetch_add(1, std::memory_order_relaxed);
    table->idle.recorded.fetch_add(1, std::memory_order_relaxed);
}

void idle_resume_on_create(nv_flow_table *table, nv_flow_stripe *stripe, nv_flow *flow, uint32_t seq_before) {
    if (table->idle_records == nullptr) return;
    nv_idle_resume_record *r = find(table, stripe, flow);
    if (r != nullptr && static_cast<int32_t>(r->seq - seq_before) >= 1) clear(table, stripe, r, &table->idle.invalidated);
}

void idle_resume_expire_window(nv_flow_table *table, nv_flow_stripe *stripe, uint64_t now_ms) {
    if (table->idle_records == nullptr || stripe->idle_resume_count == 0) return;
    nv_idle_resume_record *group = group_of(table, stripe);
    for (uint32_t i = 0; i < kRecordsPerStripe; i++)
        if (group[i].in_use && group[i].time_ms < now_ms && now_ms - group[i].time_ms > table->idle_window_ms)
            clear(table, stripe, &group[i], &table->idle.expired);
}

void idle_resume_release(nv_flow_table *table) {
    if (table == nullptr) return;
    std::free(table->idle_records);
    table->idle_records = nullptr;
}
