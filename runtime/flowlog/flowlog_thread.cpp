/* The nv-flowlog thread: drains the producer rings in batches, resolves names for each
 * record, writes it to every back end, and runs the periodic flush, clock refresh and reopen
 * checks. At stop it writes everything still queued, then drains and flushes the back ends. */
#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstring>

#include "base/log_line.h"
#include "flowlog/flowlog_internal.h"
#include "flowlog/flowlog_names.h"
#include "flowlog/render_context.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_subscriber.h"
#include "plugin/runtime_seams.h"

namespace {

void process_record(const void *payload, uint32_t length, void *context) {
    auto *logger = static_cast<nv_flowlog *>(context);
    if (length != sizeof(nv_flowlog_record)) return;
    logger->bytes_consumed.fetch_add(NV_FLOWLOG_RECORD_PAYLOAD_BYTES, std::memory_order_relaxed);

    /* Copy what the back ends read: the fields and their value bytes only as far as used. */
    nv_flowlog_record record;
    const auto *in = static_cast<const nv_flowlog_record *>(payload);
    constexpr size_t kHead = offsetof(nv_flowlog_record, fields);
    constexpr size_t kTail = offsetof(nv_flowlog_record, subscriber_mac);
    std::memcpy(&record, payload, kHead);
    const size_t fields = record.field_count < NV_FLOWLOG_MAX_FIELDS ? record.field_count : NV_FLOWLOG_MAX_FIELDS;
    const size_t value_bytes =
        record.field_bytes < NV_FLOWLOG_FIELD_VALUE_BYTES ? record.field_bytes : NV_FLOWLOG_FIELD_VALUE_BYTES;
    std::memcpy(record.fields, in->fields, fields * sizeof(nv_flowlog_field));
    std::memcpy(record.field_values, in->field_values, value_bytes);
    std::memcpy(reinterpret_cast<uint8_t *>(&record) + kTail, static_cast<const uint8_t *>(payload) + kTail,
                NV_FLOWLOG_RECORD_PAYLOAD_BYTES - kTail);
    uint64_t binding;
    std::memcpy(&binding, static_cast<const uint8_t *>(payload) + NV_FLOWLOG_RECORD_PAYLOAD_BYTES, sizeof binding);
    record.subscriber_binding = 0;
    if (binding != 0) {
        nv_subscriber_record subscriber{};
        if (nv_subscriber_binding_snapshot(binding, &subscriber)) {
            flowlog_copy_subscriber_label(record.subscriber_name, subscriber.name, sizeof subscriber.name);
            flowlog_copy_subscriber_label(record.device_detected, subscriber.device, sizeof subscriber.device);
        }
        nv_subscriber_binding_release(binding);
    }

    if (logger->app_slot < 0) {
        logger->write_errors.fetch_add(1, std::memory_order_relaxed);
        NV_LOG_ERR("engine", "FlowLog: missing app registry reader for flow_id=%08x", record.flow_id);
        return;
    }
    nv_flowlog_names names;
    flowlog_init_names(&names);
    nv_app_registry_thread_online(logger->app_slot);
    const int walked = nv_flowlog_copy_app_names(record.base_app_id, record.app_id, &names);
    nv_app_registry_thread_offline(logger->app_slot);
    if (walked != 0) {
        logger->write_errors.fetch_add(1, std::memory_order_relaxed);
        NV_LOG_WARNING("engine", "FlowLog: app registry copy failed for flow_id=%08x", record.flow_id);
        return;
    }

    /* NEW records carry no policy names; UPDATE records carry scores only. */
    const bool is_end = record.type == NV_FLOWLOG_END;
    const bool with_scores = is_end || record.type == NV_FLOWLOG_UPDATE;
    if (flowlog_lookup_policy_names(record.classifier_generation, is_end ? record.classifier_values : nullptr,
                                    with_scores ? record.score_pairs : nullptr, &names, false) == 0)
        logger->dictionary_misses.fetch_add(1, std::memory_order_relaxed);

    for (size_t i = 0; i < logger->backend_count; ++i) {
        nv_flowlog_backend *backend = logger->backends[i];
        if (!backend->active) continue;
        if (nv_backend_write(backend, &record, &names) == 0) {
            logger->records_written.fetch_add(1, std::memory_order_relaxed);
            backend->writes_since_failure++;
        } else {
            logger->write_errors.fetch_add(1, std::memory_order_relaxed);
            backend->writes_since_failure = 0;
            flowlog_report_backend_failure(logger, backend, &record, true);
        }
    }
}

bool drain_round(nv_flowlog *logger, uint32_t batch) {
    bool consumed = false;
    for (uint16_t i = 0; i < logger->ring_count; ++i)
        consumed |= nv_ring_consume_batch(&logger->rings[i], batch, process_record, logger) != 0;
    return consumed;
}

void flush_backends(nv_flowlog *logger) {
    for (size_t i = 0; i < logger->backend_count; ++i) {
        nv_flowlog_backend *backend = logger->backends[i];
        if (!backend->active || backend->type->flush == nullptr) continue;
        if (nv_backend_flush(backend) != 0) {
            backend->writes_since_failure = 0;
            flowlog_report_backend_failure(logger, backend, nullptr, true);
        } else if (backend->writes_since_failure != 0 &&
                   (backend->last_report_ns != 0 || backend->reopen_backoff_ns != 0)) {
            backend->last_report_ns = 0;
            backend->suppressed_failures = 0;
            backend->reopen_backoff_ns = 0;
            backend->next_reopen_ns = 0;
        }
    }
}

void reopen_backends(nv_flowlog *logger) {
    const bool requested = logger->reopen_request.exchange(0, std::memory_order_acq_rel) != 0;
    for (size_t i = 0; i < logger->backend_count; ++i) {
        nv_flowlog_backend *backend = logger->backends[i];
        if (!requested && backend->reopen_requested == 0) continue;
        backend->reopen_requested = 0;
        if (backend->active && backend->type->reopen != nullptr && nv_backend_reopen(backend) != 0) {
            int32_t code = 0;
            bool advised = false;
            char message[NV_BACKEND_ERROR_MESSAGE_BYTES] = "cause unavailable";
            if (nv_backend_last_error(backend, &code, message, sizeof message, &advised) != 0 || message[0] == '\0') {
                std::strcpy(message, "cause unavailable");
                if (code < 0) code = 0;
            }
            NV_LOG_WARNING("engine", "FlowLog: failed to reopen backend '%s': %s (code %d)", backend->name, message,
                           code);
        } else {
            NV_LOG_INFO("engine", "FlowLog: reopened backend '%s'", backend->name);
        }
    }
}

void report_overflow(nv_flowlog *logger) {
    if (logger->overflow_reported || logger->claim_overflow.load(std::memory_order_acquire) == 0) return;
    logger->overflow_reported = true;
    NV_LOG_WARNING("engine",
                   "FlowLog: all %u rings are claimed; records from another logging thread are dropped (ring count "
                   "is undersized)",
                   static_cast<unsigned>(logger->ring_count));
}

void final_drain(nv_flowlog *logger) {
    while (drain_round(logger, UINT32_MAX)) {
    }
    report_overflow(logger);
    flowlog_report_drops(logger, true);
    for (size_t i = 0; i < logger->backend_count; ++i) {
        nv_flowlog_backend *backend = logger->backends[i];
        if (!backend->active) continue;
        if (backend->type->drain != nullptr) backend->type->drain(backend->state);
        if (backend->type->flush != nullptr && nv_backend_flush(backend) != 0)
            flowlog_report_backend_failure(logger, backend, nullptr, false);
        /* Failures held back by the 30 s rate limit are not left unsaid at stop. */
        if (backend->suppressed_failures != 0)
            NV_LOG_WARNING("engine", "FlowLog: backend '%s' failed %llu more times since its last report",
                           backend->name, static_cast<unsigned long long>(backend->suppressed_failures));
    }
}

} /* namespace */

void *flowlog_thread_main(void *arg) {
    auto *logger = static_cast<nv_flowlog *>(arg);
    pthread_setname_np(pthread_self(), "nv-flowlog");
    /* Renderings count the field groups they had to cut on this logger. */
    flowlog_set_group_truncation_counter(&logger->group_truncations);
    logger->app_slot = nv_app_registry_thread_alloc_slot();
    if (logger->app_slot < 0) {
        NV_LOG_ERR("engine", "FlowLog: app registry reader slot unavailable");
        logger->start_status.store(-1, std::memory_order_release);
        logger->ready.store(1, std::memory_order_release);
        flowlog_set_group_truncation_counter(nullptr);
        return nullptr;
    }
    logger->start_status.store(0, std::memory_order_release);
    logger->ready.store(1, std::memory_order_release);

    const uint64_t flush_interval_ns = uint64_t{logger->config.flush_interval_ms} * 1000000u;
    uint64_t last_flush = flowlog_now_ns(logger);
    const uint32_t batch = logger->config.batch_size == 0 ? 1 : logger->config.batch_size;
    while (logger->running.load(std::memory_order_acquire) != 0) {
        const bool consumed = drain_round(logger, batch);
        const uint64_t now = flowlog_now_ns(logger);
        if (now < last_flush || now - last_flush >= flush_interval_ns) {
            if (logger->clock_domain == NV_FLOWLOG_CLOCK_MONOTONIC) {
                int64_t offset = 0;
                if (flowlog_sample_realtime_offset_ms(&offset)) flowlog_clock_bridge_publish(logger, offset);
            }
            flush_backends(logger);
            last_flush = now;
        }
        reopen_backends(logger);
        report_overflow(logger);
        flowlog_report_drops(logger, false);
        if (!consumed) {
            timespec ts{0, 500000};
            nanosleep(&ts, nullptr);
        }
    }
    final_drain(logger);
    nv_app_registry_thread_free_slot(logger->app_slot);
    logger->app_slot = -1;
    flowlog_set_group_truncation_counter(nullptr);
    return nullptr;
}
