/* Test-only program: the API service on a configuration file with the reload route, stepped by
 * a control loop on the main thread as the engine's control work steps it. GET /v1/ping answers
 * on the loop at once, for timing the transport alone; GET /v1/ticks streams a line every 100 ms
 * until the client or its authorisation goes. SIGHUP reloads,
 * SIGUSR1 pauses or resumes the control loop (jobs then queue), SIGUSR2 switches the metrics
 * page between its normal size and one past the 1 MiB cap, SIGTERM stops. Prints "ready"
 * when the first apply is done. Not installed. */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <poll.h>

#include "api/api_executor.h"
#include "api/api_router.h"
#include "api/route_families.h"
#include "api/service/api_service.h"
#include "nv/nv_prom.h"

namespace {

std::atomic<nv_api_service *> g_service{nullptr};
volatile sig_atomic_t g_stop = 0, g_reload = 0, g_paused = 0, g_oversized = 0;

void on_signal(int sig)
{
    if (sig == SIGHUP) g_reload = 1;
    else if (sig == SIGUSR1) g_paused = !g_paused;
    else if (sig == SIGUSR2) g_oversized = !g_oversized;
    else g_stop = 1;
}

nv_api_service *published() { return g_service.load(); }

void ping(nv_api_request *r, void *)
{
    cJSON *data = cJSON_CreateObject();
    if (data) nv_api_respond_json(r, 200, data);
    else nv_api_respond_error(r, "internal_error", "out of memory", nullptr);
    cJSON_Delete(data);
    nv_api_request_release(r);
}
void publish(nv_api_service *s) { g_service.store(s); }

/* One sample normally; about 1.4 MiB of samples once oversized. */
void padding_samples(nv_prom_writer *writer, void *)
{
    nv_prom_emit_type(writer, "nvtest_padding", "gauge");
    int samples = g_oversized ? 40000 : 1;
    char labels[32];
    for (int i = 0; i < samples; ++i) {
        snprintf(labels, sizeof labels, "slot=\"%d\"", i);
        nv_prom_emit_gauge(writer, "nvtest_padding", labels, i);
    }
}

void tick(nv_api_request *r, void *)
{
    nv_api_chunk chunk{"tick\n", 5};
    if (nv_api_stream_write(r, &chunk, 1) != 0) {
        nv_api_stream_abort(r);
        nv_api_request_release(r);
    }
}

void tick_drained(nv_api_request *r, void *) { nv_api_stream_wake(r, 100); }
void tick_cancel(nv_api_request *r, void *) { nv_api_request_release(r); }

void ticks(nv_api_request *r, void *)
{
    static const nv_api_stream_hooks hooks{tick_drained, tick, nullptr};
    nv_api_request_hooks rh{nullptr, tick_cancel};
    nv_api_request_set_hooks(r, &rh, nullptr);
    if (!nv_api_respond_stream(r, 200, "text/plain", 0, &hooks, nullptr)) {
        nv_api_request_release(r);
        return;
    }
    tick(r, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CONFIG\n", argv[0]);
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    nv_api_route ping_route{NV_API_GET, "/v1/ping", NV_API_BODY_NONE, 0, nullptr, 2000, ping, nullptr};
    nv_api_route ticks_route{NV_API_GET, "/v1/ticks", NV_API_BODY_NONE, 0, nullptr, 2000, ticks, nullptr};
    if (nv_api_reload_register(published) != 0 || nv_api_metrics_register(published, nullptr) != 0 ||
        nv_api_route_register(&ping_route) != 0 || nv_api_route_register(&ticks_route) != 0 ||
        nv_runtime_register_prometheus_emit_cb("nvtest", padding_samples, nullptr) != 0)
        return 1;
    nv_api_service *s = nv_api_service_start_publishing(argv[1], publish);
    if (!s) return 1;
    nv_api_service_log_outcome("HTTP API start", s, 0);
    printf("ready\n");
    fflush(stdout);
    while (!g_stop) {
        nv_api_executor *executor = nv_api_service_executor(s);
        struct pollfd p = {executor ? nv_api_executor_wake_fd(executor) : -1, POLLIN, 0};
        poll(&p, 1, 5);
        if (g_reload) {
            g_reload = 0;
            int rc = nv_api_service_reload(s) == 0 ? 0 : errno;
            nv_api_service_log_outcome("HTTP API reload", s, rc);
        }
        if (executor && !g_paused) nv_api_executor_poll(executor, nv_api_executor_now_ms());
    }
    g_service.store(nullptr);
    nv_api_service_stop(s);
    return 0;
}
