/* A logger's life: creation from settings, back ends, start, stop, cleanup, the process-wide
 * instance, and its counters. */
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log_line.h"
#include "flowlog/flowlog_internal.h"
#include "nv/nv_subscriber.h"
#include "nv/rte_eal.h"

void *flowlog_thread_main(void *arg);

namespace {

constexpr uint32_t kMaxRings = 64;
constexpr size_t kInitialBackends = 8;

std::atomic<nv_flowlog *> g_instance{nullptr};
std::atomic<uint64_t> g_next_instance{1};

void discard_entry(const void *payload, uint32_t length, void *) {
    if (length != sizeof(nv_flowlog_record)) return;
    uint64_t binding;
    std::memcpy(&binding, static_cast<const uint8_t *>(payload) + offsetof(nv_flowlog_record, subscriber_binding),
                sizeof binding);
    if (binding != 0) nv_subscriber_binding_release(binding);
}

void free_logger(nv_flowlog *logger) {
    for (size_t i = 0; i < logger->backend_count; ++i) nv_backend_destroy(logger->backends[i]);
    std::free(logger->backends);
    if (logger->rings != nullptr) {
        for (uint16_t i = 0; i < logger->ring_count; ++i) {
            while (nv_ring_consume_batch(&logger->rings[i], UINT32_MAX, discard_entry, nullptr) != 0) {
            }
            nv_ring_cleanup(&logger->rings[i]);
        }
        delete[] logger->rings;
    }
    delete[] logger->ring_owners;
    delete logger;
}

void sleep_us(long us) {
    timespec ts{0, us * 1000};
    nanosleep(&ts, nullptr);
}

} /* namespace */

nv_flowlog *nv_flowlog_init_config(const nv_flowlog_config *config) {
    if (config == nullptr) return nullptr;
    nv_backend_register_builtins();
    auto *logger = new (std::nothrow) nv_flowlog;
    if (logger == nullptr) return nullptr;
    logger->config = *config;

    const unsigned lcores = rte_lcore_count();
    uint32_t count = (lcores <= 1 ? 1u : lcores) + config->aux_producers;
    if (count > kMaxRings) count = kMaxRings;
    logger->ring_owners = new (std::nothrow) std::atomic<uintptr_t>[count];
    if (logger->ring_owners == nullptr) {
        std::fprintf(stderr, "nv_flowlog_init: failed to allocate ring owners\n");
        free_logger(logger);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) logger->ring_owners[i].store(0, std::memory_order_relaxed);
    logger->rings = new (std::nothrow) nv_ring[count];
    if (logger->rings == nullptr) {
        std::fprintf(stderr, "nv_flowlog_init: failed to allocate %u rings\n", count);
        free_logger(logger);
        return nullptr;
    }
    std::memset(static_cast<void *>(logger->rings), 0, sizeof(nv_ring) * count);
    for (uint32_t i = 0; i < count; ++i) {
        if (nv_ring_init(&logger->rings[i], config->ring_size, kFlowlogSlotBytes) != 0) {
            std::fprintf(stderr, "nv_flowlog_init: failed to init ring %u\n", i);
            logger->ring_count = static_cast<uint16_t>(i);
            free_logger(logger);
            return nullptr;
        }
    }
    logger->ring_count = static_cast<uint16_t>(count);
    logger->instance = g_next_instance.fetch_add(1, std::memory_order_relaxed);
    NV_LOG_INFO("engine", "FlowLog: initialized %u SPSC ring(s) x %u slots (%u auxiliary producer(s))", count,
                config->ring_size, static_cast<unsigned>(config->aux_producers));
    return logger;
}

int flowlog_append_backend(nv_flowlog *logger, nv_flowlog_backend *backend) {
    if (logger->backend_count == logger->backend_capacity) {
        const size_t capacity = logger->backend_capacity == 0 ? kInitialBackends : logger->backend_capacity * 2;
        void *grown = std::realloc(logger->backends, capacity * sizeof *logger->backends);
        if (grown == nullptr) {
            NV_LOG_ERR("engine", "FlowLog: backend realloc failed");
            nv_backend_destroy(backend);
            return -1;
        }
        logger->backends = static_cast<nv_flowlog_backend **>(grown);
        logger->backend_capacity = capacity;
    }
    logger->backends[logger->backend_count++] = backend;
    return 0;
}

int nv_flowlog_add_backend(nv_flowlog *logger, const char *type, const struct cJSON *options) {
    if (logger == nullptr || logger->running.load(std::memory_order_acquire) != 0) return -1;
    nv_flowlog_backend *backend = nv_backend_create_type(type, options);
    if (backend == nullptr) return -1;
    return flowlog_append_backend(logger, backend);
}

int nv_flowlog_add_backend_json(nv_flowlog *logger, const struct cJSON *config) {
    if (logger == nullptr || logger->running.load(std::memory_order_acquire) != 0) return -1;
    nv_flowlog_backend *backend = nv_backend_create(config);
    if (backend == nullptr) return -1;
    return flowlog_append_backend(logger, backend);
}

int nv_flowlog_start(nv_flowlog *logger) {
    if (logger == nullptr || logger->running.load(std::memory_order_acquire) != 0) return -1;
    if (logger->backend_count == 0) {
        std::fprintf(stderr, "nv_flowlog_start: no backends configured\n");
        return -1;
    }
    if (logger->clock_domain == NV_FLOWLOG_CLOCK_MONOTONIC) {
        int64_t offset = 0;
        if (!flowlog_sample_realtime_offset_ms(&offset) || !flowlog_clock_bridge_publish(logger, offset))
            NV_LOG_WARNING("engine", "FlowLog: could not sample CLOCK_REALTIME; record timestamps stay uptime-based "
                                     "until a refresh succeeds");
    }
    logger->ready.store(0, std::memory_order_release);
    logger->start_status.store(-1, std::memory_order_release);
    logger->running.store(1, std::memory_order_release);
    if (pthread_create(&logger->thread, nullptr, flowlog_thread_main, logger) != 0) {
        logger->running.store(0, std::memory_order_release);
        std::fprintf(stderr, "nv_flowlog_start: failed to create thread\n");
        return -1;
    }
    while (logger->ready.load(std::memory_order_acquire) == 0) sleep_us(100);
    if (logger->start_status.load(std::memory_order_acquire) == 0) return 0;
    pthread_join(logger->thread, nullptr);
    logger->running.store(0, std::memory_order_release);
    return -1;
}

void nv_flowlog_stop(nv_flowlog *logger) {
    if (logger == nullptr || logger->running.load(std::memory_order_acquire) == 0) return;
    logger->running.store(0, std::memory_order_release);
    pthread_join(logger->thread, nullptr);
}

void nv_flowlog_reopen(nv_flowlog *logger) {
    if (logger == nullptr || logger->running.load(std::memory_order_acquire) == 0) return;
    logger->reopen_request.store(1, std::memory_order_release);
}

void nv_flowlog_cleanup(nv_flowlog *logger) {
    if (logger == nullptr) return;
    nv_flowlog_stop(logger);
    nv_flowlog *self = logger;
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    free_logger(logger);
}

void nv_flowlog_set_instance(nv_flowlog *logger) { g_instance.store(logger, std::memory_order_release); }
nv_flowlog *nv_flowlog_get_instance(void) { return g_instance.load(std::memory_order_acquire); }

uint32_t nv_flowlog_get_update_interval_ms(const nv_flowlog *logger) {
    return logger == nullptr ? 0 : logger->config.update_interval_ms;
}

void nv_flowlog_set_clock_domain(nv_flowlog *logger, int32_t domain) {
    if (logger != nullptr) logger->clock_domain = static_cast<uint32_t>(domain);
}

int32_t nv_flowlog_get_clock_domain(const nv_flowlog *logger) {
    return logger == nullptr ? NV_FLOWLOG_CLOCK_MONOTONIC : static_cast<int32_t>(logger->clock_domain);
}

void nv_flowlog_get_stats(const nv_flowlog *logger, nv_flowlog_stats *stats) {
    if (logger == nullptr || stats == nullptr) return;
    stats->records_enqueued = logger->records_enqueued.load(std::memory_order_relaxed);
    stats->records_dropped = logger->records_dropped.load(std::memory_order_relaxed);
    stats->records_written = logger->records_written.load(std::memory_order_relaxed);
    stats->write_errors = logger->write_errors.load(std::memory_order_relaxed);
    stats->bytes_written = logger->bytes_consumed.load(std::memory_order_relaxed);
    stats->named_field_snapshot_discards = logger->snapshots_dropped.load(std::memory_order_relaxed);
    stats->classifier_dictionary_misses = logger->dictionary_misses.load(std::memory_order_relaxed);
    stats->named_field_group_truncations = logger->group_truncations.load(std::memory_order_relaxed);
    stats->clock_bridge_refreshes = logger->clock_refreshes.load(std::memory_order_relaxed);
    stats->clock_steps = logger->clock_steps.load(std::memory_order_relaxed);
}

void nv_flowlog_get_drop_stats(const nv_flowlog *logger, nv_flowlog_drop_stats *stats) {
    if (logger == nullptr || stats == nullptr) return;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < NV_FLOWLOG_DROP_CAUSES; ++c)
            stats->dropped[k][c] = logger->drops[k][c].load(std::memory_order_relaxed);
}

void nv_flowlog_reset_stats(nv_flowlog *logger) {
    if (logger == nullptr) return;
    for (std::atomic<uint64_t> *c :
         {&logger->records_enqueued, &logger->records_dropped, &logger->records_written, &logger->write_errors,
          &logger->bytes_consumed, &logger->snapshots_dropped, &logger->dictionary_misses, &logger->group_truncations,
          &logger->clock_refreshes, &logger->clock_steps})
        c->store(0, std::memory_order_relaxed);
    for (auto &kind : logger->drops)
        for (std::atomic<uint64_t> &c : kind) c.store(0, std::memory_order_relaxed);
    for (uint16_t i = 0; i < logger->ring_count; ++i) nv_ring_reset_stats(&logger->rings[i]);
}

void nv_flowlog_print_stats(const nv_flowlog *logger) {
    if (logger == nullptr) return;
    nv_flowlog_stats s{};
    nv_flowlog_get_stats(logger, &s);
    std::printf("\n=== Flow Logger Statistics ===\n");
    std::printf("  Records enqueued:  %lu\n", static_cast<unsigned long>(s.records_enqueued));
    std::printf("  Records dropped:   %lu\n", static_cast<unsigned long>(s.records_dropped));
    std::printf("  Records written:   %lu\n", static_cast<unsigned long>(s.records_written));
    std::printf("  Field snapshots dropped: %lu\n", static_cast<unsigned long>(s.named_field_snapshot_discards));
    std::printf("  Classifier dictionary misses: %lu\n", static_cast<unsigned long>(s.classifier_dictionary_misses));
    std::printf("  Field group truncations: %lu\n", static_cast<unsigned long>(s.named_field_group_truncations));
    std::printf("  Clock bridge refreshes:  %lu (steps: %lu)\n", static_cast<unsigned long>(s.clock_bridge_refreshes),
                static_cast<unsigned long>(s.clock_steps));
    std::printf("  Write errors:      %lu\n", static_cast<unsigned long>(s.write_errors));
    std::printf("  SPSC rings:        %u\n", static_cast<unsigned>(logger->ring_count));
    for (uint16_t i = 0; i < logger->ring_count; ++i) {
        const nv_ring *r = &logger->rings[i];
        const uint64_t head = __atomic_load_n(&r->head, __ATOMIC_ACQUIRE);
        const uint64_t tail = __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE);
        std::printf("  Ring[%u] fill:      %u / %u\n", static_cast<unsigned>(i),
                    static_cast<unsigned>((head - tail) & r->mask), r->slots);
    }
    for (size_t i = 0; i < logger->backend_count; ++i) {
        nv_backend_stats b{};
        nv_backend_get_stats(logger->backends[i], &b);
        std::printf("  Backend '%s': %lu written, %lu failed, %lu bytes\n", logger->backends[i]->name,
                    static_cast<unsigned long>(b.records_written), static_cast<unsigned long>(b.write_failures),
                    static_cast<unsigned long>(b.bytes_written));
    }
    nv_flowlog_drop_stats d{};
    nv_flowlog_get_drop_stats(logger, &d);
    std::printf("  Records dropped by kind:  NEW %lu, UPDATE %lu, END %lu\n",
                static_cast<unsigned long>(d.dropped[0][0] + d.dropped[0][1]),
                static_cast<unsigned long>(d.dropped[1][0] + d.dropped[1][1]),
                static_cast<unsigned long>(d.dropped[2][0] + d.dropped[2][1]));
    std::printf("  Records dropped by cause: ring full %lu, no ring for the producing thread %lu\n",
                static_cast<unsigned long>(d.dropped[0][0] + d.dropped[1][0] + d.dropped[2][0]),
                static_cast<unsigned long>(d.dropped[0][1] + d.dropped[1][1] + d.dropped[2][1]));
    std::fflush(stdout);
}

void flowlog_set_clock_for_test(nv_flowlog *logger, flowlog_clock_fn clock, void *context) {
    logger->clock = clock;
    logger->clock_context = context;
}

void flowlog_set_admit_for_test(nv_flowlog *logger, flowlog_admit_fn admit, void *context) {
    logger->admit = admit;
    logger->admit_context = context;
}
