#include "config_route_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <cjson/cJSON.h>

#include "api/api_engine_config.h"
#include "api/api_executor.h"
#include "api/api_transport.h"
#include "api/route_families.h"
#include "api/http_server.h"
#include "nv/nv_config.h"
#include "nv/nv_running_config.h"

namespace configtest {

std::atomic<int> apply_mode{0};

namespace {

struct Serving {
    std::string config;
    int listen_fd = -1;
    nv_http_server *server = nullptr;
    nv_api *api = nullptr;
    std::atomic<nv_api_executor *> executor{nullptr};
    std::thread control;
    std::atomic<bool> stop{false};
    std::atomic<bool> shut_down{false};
    std::atomic<bool> loop_stopped{false};
};

Serving g_serving;

/* As the engine's reload from disk does: only the live parts of the file (direction and api)
 * reach the running configuration; everything else waits for a restart. */
int reload_live_parts(const std::string &path) {
    cJSON *file = nv_config_load_json(path.c_str());
    cJSON *next = cJSON_Duplicate(nv_running_config_engine_json(), true);
    int rc = file != nullptr && next != nullptr ? 0 : -1;
    for (const char *section : {"direction", "api"}) {
        cJSON *value = rc == 0 ? cJSON_DetachItemFromObjectCaseSensitive(file, section) : nullptr;
        if (value != nullptr) cJSON_ReplaceItemInObjectCaseSensitive(next, section, value);
    }
    if (rc == 0) {
        nv_running_config_cleanup();
        rc = nv_running_config_init(next, path.c_str()) < 0 ? -1 : 0;
    }
    cJSON_Delete(file);
    cJSON_Delete(next);
    return rc;
}

int apply(char *message, size_t size) {
    switch (apply_mode.load()) {
    case 0:
        if (reload_live_parts(g_serving.config) == 0) return 0;
        snprintf(message, size, "reload failed");
        return -1;
    case 1: snprintf(message, size, "a plug-in refused the new settings"); return -1;
    default: return -1;
    }
}

int setup(nv_api *api, void *) {
    g_serving.server = nv_http_server_new(nv_api_event_base(api));
    if (g_serving.server == nullptr) return ENOMEM;
    nv_api_configure_http(api, g_serving.server);
    return nv_http_server_listen_fd(g_serving.server, g_serving.listen_fd);
}

void cleanup(nv_api *, void *) { nv_http_server_free(g_serving.server); }
bool admit(nv_api *, int, int, void *) { return true; }
nv_api_executor *current_executor() { return g_serving.executor.load(); }

} /* namespace */

std::string document(const std::string &dir, const std::string &subnet, int stats, const std::string &handler,
                     const std::string &api) {
    return "// engine configuration\n{\n"
           " \"engine\": {\"stats_interval_sec\": " + std::to_string(stats) +
           ", \"plugin_root\": \"" + dir + "/plugins\", \"plugin_override_root\": \"" + dir +
           "/overrides\", \"plugin_trust\": {\"mode\": \"permissive\"}},\n"
           " \"flow_table\": {\"buffer_ring_bytes\": 256},\n"
           " \"direction\": {\"local_subnets\": [\"" + subnet + "\"]},\n"
           " \"flow_logger\": {\"update_interval_sec\": 30, \"backends\": {\"lines\": {\"enabled\": true, "
           "\"type\": \"json\", \"path\": \"" + dir + "/flows.jsonl\"}}},\n"
           " \"crash_reporting\": {\"enabled\": false, \"handler_path\": \"" + handler + "\"},\n"
           " \"api\": " + api + "\n}\n";
}

int load_running(const std::string &path) {
    char version[NV_CONFIG_VERSION_LEN];
    cJSON *doc = nv_config_load_json_versioned(path.c_str(), version);
    if (doc == nullptr || nv_config_load_from_json(doc, path.c_str()) != 0) {
        cJSON_Delete(doc);
        return -1;
    }
    nv_running_config_cleanup();
    const int rc = nv_running_config_init(doc, path.c_str());
    nv_config_set_running_version(version);
    cJSON_Delete(doc);
    return rc < 0 ? -1 : 0;
}

int serve(const std::string &config_path, const std::string &socket_path) {
    g_serving.config = config_path;
    if (load_running(config_path) != 0) {
        fprintf(stderr, "the configuration %s does not load\n", config_path.c_str());
        return -1;
    }
    nv_api_engine_config_set_apply(apply);
    const nv_api_route_binding binding{nullptr, current_executor, nullptr, 0, {}};
    int rc = nv_api_engine_config_register(&binding);
    if (rc != 0) {
        fprintf(stderr, "routes: %s\n", strerror(rc));
        return -1;
    }
    g_serving.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (bind(g_serving.listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(g_serving.listen_fd, 64) != 0) {
        fprintf(stderr, "socket %s: %s\n", socket_path.c_str(), strerror(errno));
        return -1;
    }
    nv_api_limits limits;
    nv_api_limits_default(&limits);
    const nv_api_callbacks callbacks{setup, cleanup, admit, nullptr};
    g_serving.api = nv_api_start(&limits, &callbacks);
    nv_api_executor *executor = g_serving.api != nullptr ? nv_api_executor_create(g_serving.api) : nullptr;
    if (executor == nullptr) {
        fprintf(stderr, "the API loop or executor did not start\n");
        return -1;
    }
    g_serving.executor = executor;
    g_serving.control = std::thread([executor] {
        pollfd p{nv_api_executor_wake_fd(executor), POLLIN, 0};
        while (!g_serving.stop) {
            poll(&p, 1, 1);
            nv_api_executor_poll(executor, nv_api_executor_now_ms());
        }
        /* Shutdown and destroy run here too: the executor belongs to the thread that polls it. */
        while (nv_api_executor_shutdown(executor, nv_api_executor_now_ms()) == EBUSY) poll(nullptr, 0, 1);
        g_serving.shut_down = true;
        while (!g_serving.loop_stopped) poll(nullptr, 0, 1);
        nv_api_executor_destroy(g_serving.executor.exchange(nullptr));
    });
    return 0;
}

void stop_serving() {
    g_serving.stop = true;
    while (g_serving.control.joinable() && !g_serving.shut_down) poll(nullptr, 0, 1);
    nv_api_stop(g_serving.api);
    g_serving.loop_stopped = true;
    if (g_serving.control.joinable()) g_serving.control.join();
    nv_running_config_cleanup();
}

} /* namespace configtest */
