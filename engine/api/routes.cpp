/*
 * The route module's entry points. The API service behind them (listeners, executor, route
 * families) is not assembled yet, so starting reports that once and the engine inspects
 * traffic without an API; nothing is ever published to poll, reload or stop.
 */
#include <cerrno>

#include "api/api_routes.h"
#include "base/log_line.h"

int nv_api_routes_start(void *telemetry, const nv_config *config, void *metrics, const char *config_path) {
    (void)telemetry;
    (void)config;
    (void)metrics;
    (void)config_path;
    NV_LOG_WARNING("api", "HTTP API unavailable: the API service is not part of this build; inspection continues");
    return ENOSYS;
}

void *nv_api_routes_service(void) { return nullptr; }

void nv_api_routes_poll(void) {}

int nv_api_routes_wake_fd(void) { return -1; }

int nv_api_routes_reload(void) {
    NV_LOG_WARNING("api", "HTTP API reload skipped: the API service is not running");
    return ENODEV;
}

void nv_api_routes_stop(void) {}
