/*
 * The route module: registers every route family once, publishes the one API service of the
 * process, starts the history thread and links the service's status to the telemetry registry.
 * The engine's start-up, control work and shutdown call these entry points.
 */
#include <atomic>
#include <cerrno>
#include <cstring>

#include "api/api_executor.h"
#include "api/api_routes.h"
#include "api/route_families.h"
#include "api/service/api_service.h"
#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_telemetry.h"

namespace {

std::atomic<nv_api_service *> g_service{nullptr};
void *g_registered_for = nullptr;
bool g_registered = false;
int g_registration = 0;
nv_telemetry *g_linked = nullptr;

/* Contexts the families keep for the life of the process. */
nv_api_route_binding g_executor_binding;
nv_api_route_binding g_service_binding;

nv_api_executor *current_executor() { return nv_api_service_executor(g_service.load()); }
nv_api_service *published_service() { return g_service.load(); }
void publish_service(nv_api_service *s) { g_service.store(s); }

void service_status(void *context, nv_api_status *out)
{
    nv_api_service_status(static_cast<nv_api_service *>(context), out);
}

int register_families(void *telemetry, const nv_config *config, void *metrics)
{
    g_executor_binding = nv_api_route_binding{telemetry, current_executor, nullptr, 0, {}};
    if (config) nv_api_capabilities_copy_backend_id(&g_executor_binding, config);
    g_service_binding = nv_api_route_binding{telemetry, nullptr, published_service, 0, {}};
    int rc;
    if ((rc = nv_api_capabilities_register(&g_executor_binding)) != 0) return rc;
    if ((rc = nv_api_operations_register(&g_executor_binding)) != 0) return rc;
    if ((rc = nv_api_metrics_register(published_service, metrics)) != 0) return rc;
    if ((rc = nv_api_reload_register(published_service)) != 0) return rc;
    if ((rc = nv_api_catalogue_register(&g_executor_binding)) != 0) return rc;
    if ((rc = nv_api_policy_register(&g_executor_binding)) != 0) return rc;
    if ((rc = nv_api_maps_register(&g_executor_binding)) != 0) return rc;
    if ((rc = nv_api_engine_config_register(&g_executor_binding)) != 0) return rc;
    if ((rc = nv_api_live_register(&g_service_binding)) != 0) return rc;
    if ((rc = nv_api_live_stream_register(&g_service_binding)) != 0) return rc;
    nv_api_capabilities_set_live_provider(nv_api_live_capability, &g_service_binding);
    if ((rc = nv_api_situations_register(&g_service_binding)) != 0) return rc;
    nv_api_capabilities_set_situations_provider(nv_api_situations_capability, &g_service_binding);
    return nv_api_history_register();
}

} // namespace

int nv_api_routes_start(void *telemetry, const nv_config *config, void *metrics, const char *config_path)
{
    if (!telemetry || !config_path || (g_registered && g_registered_for != telemetry)) return EINVAL;
    if (g_service.load()) return EALREADY;
    cJSON *document = nv_config_load_json(config_path);
    nv_api_history_configure(document);
    cJSON_Delete(document);
    if (!g_registered) {
        g_registered = true;
        g_registered_for = telemetry;
        g_registration = register_families(telemetry, config, metrics);
    }
    if (g_registration != 0) {
        NV_LOG_ERR("api", "HTTP API unavailable: route registration failed: %s; inspection continues",
                   strerror(g_registration));
        return g_registration;
    }
    nv_api_service *s = nv_api_service_start_publishing(config_path, publish_service);
    if (!s) {
        int err = errno ? errno : ENOMEM;
        NV_LOG_ERR("api", "HTTP API unavailable: service start failed: %s; inspection continues", strerror(err));
        return err;
    }
    if (nv_api_history_start() != 0)
        NV_LOG_WARNING("api", "history thread unavailable; history routes answer 503");
    g_linked = static_cast<nv_telemetry *>(telemetry);
    nv_telemetry_set_api_service(g_linked, s, service_status);
    nv_api_service_log_outcome("HTTP API start", s, 0);
    return 0;
}

void *nv_api_routes_service(void) { return g_service.load(); }

void nv_api_routes_poll(void)
{
    nv_api_executor *executor = nv_api_service_executor(g_service.load());
    if (executor) nv_api_executor_poll(executor, nv_api_executor_now_ms());
}

int nv_api_routes_wake_fd(void)
{
    nv_api_executor *executor = nv_api_service_executor(g_service.load());
    return executor ? nv_api_executor_wake_fd(executor) : -1;
}

int nv_api_routes_reload(void)
{
    nv_api_service *s = g_service.load();
    if (!s) {
        NV_LOG_WARNING("api", "HTTP API reload skipped: the API service is not running");
        return ENODEV;
    }
    int rc = nv_api_service_reload(s) == 0 ? 0 : (errno ? errno : EIO);
    nv_api_service_log_outcome("HTTP API reload", s, rc);
    return rc;
}

void nv_api_routes_stop(void)
{
    nv_api_service *s = g_service.exchange(nullptr);
    if (!s) return;
    nv_api_history_stop();
    if (g_linked) nv_telemetry_set_api_service(g_linked, nullptr, nullptr);
    g_linked = nullptr;
    nv_api_service_stop(s);
}
