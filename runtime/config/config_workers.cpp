#include <cstring>

#include "base/log_line.h"
#include "config/config_keys.h"
#include "nv/nv_config.h"

namespace {

constexpr int kMaxWorkers = 16;

/* Hints follow their error as further ERR lines; only the error itself is a diagnostic. */
void hint(const char *text) { NV_LOG_ERR("engine", "%s", text); }

int check_port(const cJSON *ports, const char *side, int workers) {
    const cJSON *port = cJSON_GetObjectItemCaseSensitive(ports, side);
    if (port == nullptr) return 0;
    const cJSON *driver = cJSON_GetObjectItemCaseSensitive(port, "driver");
    if (cJSON_IsString(driver) && driver->valuestring != nullptr &&
        (std::strcmp(driver->valuestring, "net_af_xdp") == 0 || std::strcmp(driver->valuestring, "af_xdp") == 0)) {
        const char *path = std::strcmp(side, "lan") == 0 ? "ports.lan.driver" : "ports.wan.driver";
        config_key_error(path, "Config error: ports.%s.driver='%s' requires an experimental XDP build", side,
                         driver->valuestring);
        hint("  Rebuild nv-dpi with --with-experimental-xdp or switch to net_af_packet");
        return -1;
    }
    if (cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(port, "qpairs"))) {
        int qpairs = json_get_int(port, "qpairs", 0);
        if (qpairs != workers) {
            config_key_error("engine.workers", "Config error: engine.workers=%d but ports.%s.%s=%d — they must match",
                             workers, side, "qpairs", qpairs);
            hint("  Each worker needs exactly one queue pair.");
            NV_LOG_ERR("engine", "  Fix: set both engine.workers and ports.%s.%s to the same value", side, "qpairs");
            return -1;
        }
    }
    return 0;
}

} /* namespace */

int nv_config_validate_workers(const cJSON *document) {
    const cJSON *ports = cJSON_GetObjectItemCaseSensitive(document, "ports");
    if (ports == nullptr) return 0;
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(document, "engine");
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(engine, "workers");
    int workers = cJSON_IsNumber(item) ? json_get_int(engine, "workers", 0) : 0;
    if (workers <= 0) {
        config_key_error("engine.workers",
                         "Config error: 'engine.workers' is required when 'ports' section is present");
        hint("  Add to config:  \"engine\": { \"workers\": 2 }");
        return -1;
    }
    if (workers > kMaxWorkers) {
        config_key_error("engine.workers", "Config error: engine.workers=%d exceeds maximum (%d)", workers,
                         kMaxWorkers);
        return -1;
    }
    if (check_port(ports, "lan", workers) != 0 || check_port(ports, "wan", workers) != 0) return -1;
    return workers;
}
