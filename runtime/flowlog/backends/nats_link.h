#pragma once

/*
 * The connection link of a "nats" back end: shared with detached connector threads that make
 * one connection attempt at a time on request, walk the configured server and the servers the
 * cluster announced, back off, and replace an attempt that hangs. The logger thread never
 * connects: it asks for an attempt and takes a finished connection. The link also keeps the
 * back end's last error, since both sides record failures. Every field is guarded by `lock`.
 */

#include <nats/nats.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "flowlog/backends/nats_config.h"

inline constexpr size_t kNatsErrorBytes = 192;
inline constexpr size_t kNatsResolvedMax = 8;

struct nats_known_server {
    std::string url;
    std::string host;
    int port = 0;
    bool listed = false;
    int failures = 0;
    int missing = 0;
};

struct nats_link {
    const nats_settings settings;
    std::string host;
    int port = 4222;
    std::string default_tls_host; /* the configured host when it is a name */

    std::mutex lock;
    std::condition_variable attempt_wanted; /* the connector waits for a request */
    std::condition_variable attempt_done; /* the back end waits for an attempt's end */

    std::vector<std::string> resolved; /* addresses of the configured host name */
    std::vector<nats_known_server> known;
    size_t rotation = 0; /* 0: the configured URL; k: the k-th known server */
    uint32_t backoff_ms = 0;
    uint64_t next_attempt_ms = 0;
    bool requested = false;
    bool in_progress = false;
    uint64_t attempt_start_ms = 0;
    std::string attempt_url;
    uint64_t generation = 0;
    int stalled_running = 0;
    std::string stalled_url;
    natsConnection *handover = nullptr;
    jsCtx *handover_js = nullptr;
    bool stop = false;
    int references = 0;
    uint64_t attempts_after_backoff = 0;
    int32_t last_status = 0;
    char last_error[kNatsErrorBytes] = {};

    explicit nats_link(const nats_settings &s) : settings(s) {}
};

uint64_t nats_now_ms();

/* Host and port of a NATS URL ("nats://user:pass@host:4222/..."), port 4222 when absent. */
bool url_host_port(const std::string &url, std::string *host, int *port);
bool host_is_ip_literal(const std::string &host);

/* Makes the link with one reference for the caller and an attempt requested, starts its
 * connector and waits up to connect_timeout_ms + 250 ms for that attempt. Null when a thread
 * or memory cannot be had. */
nats_link *nats_link_start(const nats_settings &settings);

/* Called at each write or flush that finds no connection: replaces a stalled attempt, hands
 * over a finished connection (true), or requests an attempt when one is due. */
bool take_or_request_connection(nats_link *link, natsConnection **nc, jsCtx **js);

/* Stores "name: <status text>; outcome" as the last error. Caller holds the lock. */
void record_failure_locked(nats_link *link, natsStatus status, const char *name, const char *outcome);
void record_failure(nats_link *link, natsStatus status, const char *name, const char *outcome);

/* One back-off step (caller holds the lock); returns the new back-off. */
uint32_t nats_link_step_backoff_locked(nats_link *link);

/* Closes the back end's connection and JetStream context, and refreshes the known servers
 * from what the connection knew. Both pointers are cleared. */
void nats_connection_destroy(nats_link *link, natsConnection **nc, jsCtx **js);

/* Drops one reference; the last one frees the link (closing a connection left in the
 * hand-over slot). */
void nats_link_release(nats_link *link);
