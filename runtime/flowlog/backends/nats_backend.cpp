/*
 * The "nats" back end: each record published as one NATS message on a fixed subject, the
 * record encoded as a FlowLogMessage, optionally one LZ4 frame, as a core publish or a
 * JetStream publish that waits for the stream's acknowledgement. The logger thread never
 * connects: the link's connector threads do, and a write only takes a finished connection.
 * A record that cannot be published is counted and lost, never queued.
 */
#include <cJSON.h>
#include <lz4frame.h>
#include <nats/nats.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "flowlog/backends/builtin_backends.h"
#include "flowlog/backends/nats_config.h"
#include "flowlog/backends/nats_link.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_nats.h"

namespace {

constexpr size_t kTokenMax = 63;

struct nats_state {
    nats_settings settings;
    natsConnection *nc = nullptr;
    jsCtx *js = nullptr;
    uint64_t holdoff_ms = 0;
    uint64_t sequence = 0;
    char token[kTokenMax + 1] = {};
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> compressed;
    nv_backend_stats stats{};
    nats_link *link = nullptr;
};

int nats_backend_validate(const cJSON *config, char *errbuf, size_t errsize) {
    nats_settings parsed;
    return nats_parse_config(config, &parsed, errbuf, errsize);
}

void free_state(nats_state *s) {
    if (s->link != nullptr) {
        {
            std::lock_guard<std::mutex> held(s->link->lock);
            s->link->stop = true;
            s->link->attempt_wanted.notify_all();
        }
        if (s->js != nullptr) jsCtx_Destroy(s->js);
        if (s->nc != nullptr) {
            natsConnection_Close(s->nc);
            natsConnection_Destroy(s->nc);
        }
        nats_link_release(s->link);
    }
    delete s;
}

int nats_backend_init(const cJSON *config, void **state) {
    if (state == nullptr) return NV_BACKEND_ECONFIG;
    auto *s = new (std::nothrow) nats_state();
    if (s == nullptr) return NV_BACKEND_FAIL;
    char message[NV_BACKEND_ERRBUF_BYTES];
    if (nats_parse_config(config, &s->settings, message, sizeof message) != 0) {
        std::fprintf(stderr, "NATS backend: %s\n", message);
        delete s;
        return NV_BACKEND_ECONFIG;
    }
    if (nats_Open(-1) != NATS_OK) {
        delete s;
        return NV_BACKEND_FAIL;
    }
    natsInbox *inbox = nullptr;
    if (natsInbox_Create(&inbox) != NATS_OK || std::strlen(inbox) > kTokenMax) {
        natsInbox_Destroy(inbox);
        delete s;
        return NV_BACKEND_FAIL;
    }
    std::snprintf(s->token, sizeof s->token, "%s", inbox);
    natsInbox_Destroy(inbox);
    try {
        s->encoded.resize(NV_FLOWLOG_NATS_PAYLOAD_MAX);
        if (s->settings.lz4) s->compressed.resize(LZ4F_compressFrameBound(NV_FLOWLOG_NATS_PAYLOAD_MAX, nullptr));
    } catch (const std::bad_alloc &) {
        delete s;
        return NV_BACKEND_FAIL;
    }
    s->link = nats_link_start(s->settings);
    if (s->link == nullptr) {
        delete s;
        return NV_BACKEND_FAIL;
    }
    take_or_request_connection(s->link, &s->nc, &s->js);
    *state = s;
    return 0;
}

/* Closes the connection and schedules the next attempt after a back-off step. */
void drop_connection(nats_state *s, const char *name, natsStatus status) {
    nats_connection_destroy(s->link, &s->nc, &s->js);
    std::lock_guard<std::mutex> held(s->link->lock);
    s->link->next_attempt_ms = nats_now_ms() + nats_link_step_backoff_locked(s->link);
    record_failure_locked(s->link, status, name, "connection lost, reconnecting with backoff");
}

bool server_answered(const nats_state *s) {
    return s->nc != nullptr && natsConnection_Status(s->nc) == NATS_CONN_STATUS_CONNECTED;
}

void handle_nats_failure(nats_state *s, const char *name, natsStatus status) {
    if (!server_answered(s)) {
        drop_connection(s, name, status);
        return;
    }
    if (status != NATS_TIMEOUT) {
        record_failure(s->link, status, name, "record rejected, connection kept");
        return;
    }
    /* The stream did not acknowledge in time but the connection is up: hold publishes off for
     * a while instead of piling more unacknowledged records on it. */
    const uint64_t now = nats_now_ms();
    const uint64_t holdoff_end = now + 4 * uint64_t{s->settings.publish_timeout_ms};
    std::lock_guard<std::mutex> held(s->link->lock);
    uint32_t backoff = nats_link_step_backoff_locked(s->link);
    s->holdoff_ms = holdoff_end;
    if (now + backoff > holdoff_end) {
        backoff = nats_link_step_backoff_locked(s->link);
        s->holdoff_ms = now + backoff;
    }
    record_failure_locked(s->link, NATS_TIMEOUT, name, "connection still up, kept");
}

/* A connection ready for use, or false after counting what the caller reports. */
bool ensure_connection(nats_state *s) {
    if (s->nc == nullptr && take_or_request_connection(s->link, &s->nc, &s->js)) s->holdoff_ms = 0;
    if (s->nc == nullptr) return false;
    if (natsConnection_Status(s->nc) != NATS_CONN_STATUS_CONNECTED) {
        drop_connection(s, "connection", NATS_CONNECTION_DISCONNECTED);
        return false;
    }
    return true;
}

int fail_record(nats_state *s, int result) {
    s->stats.write_failures++;
    return result;
}

int nats_backend_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<nats_state *>(state);
    if (!ensure_connection(s)) return fail_record(s, -5);
    if (s->settings.jetstream && nats_now_ms() < s->holdoff_ms) return fail_record(s, NV_BACKEND_EWRITE);
    if (s->sequence == UINT64_MAX) {
        record_failure(s->link, NATS_ILLEGAL_STATE, "message id", "sequence exhausted, record dropped");
        return fail_record(s, NV_BACKEND_EWRITE);
    }
    char message_id[256];
    std::snprintf(message_id, sizeof message_id, "%s:%s:%016" PRIx64 ":%08x:%u", s->settings.source_id.c_str(),
                  s->token, s->sequence, record->flow_id, unsigned{record->type});
    s->sequence++;
    size_t length = 0;
    if (nv_flowlog_protobuf_v1_encode(record, names, s->settings.source_id.c_str(), message_id, s->encoded.data(),
                                      s->encoded.size(), &length) != 0) {
        record_failure(s->link, NATS_ERR, "protobuf encode", "record dropped");
        return fail_record(s, NV_BACKEND_EWRITE);
    }
    const void *payload = s->encoded.data();
    if (s->settings.lz4) {
        const size_t packed =
            LZ4F_compressFrame(s->compressed.data(), s->compressed.size(), s->encoded.data(), length, nullptr);
        if (LZ4F_isError(packed)) {
            record_failure(s->link, NATS_ERR, "lz4 compress", "record dropped");
            return fail_record(s, NV_BACKEND_EWRITE);
        }
        payload = s->compressed.data();
        length = packed;
    }
    natsMsg *msg = nullptr;
    natsStatus st = natsMsg_Create(&msg, s->settings.subject.c_str(), nullptr, static_cast<const char *>(payload),
                                   static_cast<int>(length));
    if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Content-Type", "application/x-protobuf");
    if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Content-Encoding", s->settings.lz4 ? "lz4" : "identity");
    if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Norvane-Wire-Schema", "1");
    if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Nats-Msg-Id", message_id);
    if (st != NATS_OK) {
        natsMsg_Destroy(msg);
        record_failure(s->link, st, "message", "record dropped");
        return fail_record(s, NV_BACKEND_EWRITE);
    }
    char name[160] = "publish";
    if (!s->settings.jetstream) {
        st = natsConnection_PublishMsg(s->nc, msg);
    } else {
        jsPubOptions options;
        jsPubOptions_Init(&options);
        options.MaxWait = s->settings.publish_timeout_ms;
        jsErrCode code = static_cast<jsErrCode>(0);
        st = js_PublishMsg(nullptr, s->js, msg, &options, &code);
        if (st != NATS_OK && code != 0) {
            const char *text = nats_GetLastError(nullptr);
            std::snprintf(name, sizeof name, "publish (JetStream error %d: %s)", static_cast<int>(code),
                          text != nullptr && text[0] != '\0' ? text : "no description");
        }
    }
    natsMsg_Destroy(msg);
    if (st != NATS_OK) {
        handle_nats_failure(s, name, st);
        return fail_record(s, NV_BACKEND_EWRITE);
    }
    if (s->settings.jetstream) {
        s->holdoff_ms = 0;
        std::lock_guard<std::mutex> held(s->link->lock);
        s->link->backoff_ms = 0;
    }
    s->stats.records_written++;
    s->stats.bytes_written += length;
    return 0;
}

int nats_backend_flush(void *state) {
    auto *s = static_cast<nats_state *>(state);
    auto fail = [&] {
        s->stats.flush_failures++;
        return NV_BACKEND_EFLUSH;
    };
    if (!ensure_connection(s)) return fail();
    if (nats_now_ms() < s->holdoff_ms) return fail();
    const natsStatus st = natsConnection_FlushTimeout(s->nc, s->settings.publish_timeout_ms);
    if (st != NATS_OK) {
        handle_nats_failure(s, "flush", st);
        return fail();
    }
    s->holdoff_ms = 0;
    {
        std::lock_guard<std::mutex> held(s->link->lock);
        s->link->backoff_ms = 0;
    }
    s->stats.flushes++;
    return 0;
}

void nats_backend_stats(void *state, nv_backend_stats *stats) {
    auto *s = static_cast<nats_state *>(state);
    *stats = s->stats;
    std::lock_guard<std::mutex> held(s->link->lock);
    stats->reopens = s->link->attempts_after_backoff;
}

int nats_backend_last_error(void *state, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    auto *s = static_cast<nats_state *>(state);
    std::lock_guard<std::mutex> held(s->link->lock);
    if (s->link->last_status == 0) return NV_BACKEND_EWRITE;
    if (code != nullptr) *code = s->link->last_status;
    if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", s->link->last_error);
    if (reopen_advised != nullptr) *reopen_advised = false;
    return 0;
}

void nats_backend_cleanup(void *state) {
    if (state != nullptr) free_state(static_cast<nats_state *>(state));
}

} /* namespace */

const nv_backend_type nv_backend_type_nats = {
    "nats",
    "NATS protobuf flow records",
    nats_backend_validate,
    nats_backend_init,
    nats_backend_write,
    nats_backend_cleanup,
    nats_backend_flush,
    nats_backend_stats,
    nullptr,
    nats_backend_last_error,
    nullptr,
};

int nv_flowlog_nats_test_known_servers(const nv_flowlog_backend *backend, char *buf, size_t size) {
    if (backend == nullptr || backend->type != &nv_backend_type_nats || backend->state == nullptr) return -1;
    auto *s = static_cast<nats_state *>(backend->state);
    std::lock_guard<std::mutex> held(s->link->lock);
    std::string joined;
    for (const nats_known_server &k : s->link->known) {
        if (!joined.empty()) joined.push_back(' ');
        joined += k.url;
    }
    if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", joined.c_str());
    return static_cast<int>(s->link->known.size());
}
