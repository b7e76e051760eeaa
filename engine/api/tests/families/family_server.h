/* A loop serving the engine's own route families (history, capabilities) on a private Unix
 * socket, with an executor stepped by a stand-in control thread. */
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "api/api_executor.h"
#include "api/api_loop.h"
#include "http_test_support.h"
#include "support/temp_dir.h"

namespace famtest {

/* Registers the families once per process, before any loop seals the registry. */
void register_families();

class Server {
public:
    /* control_thread false: the test's own thread steps the executor (get() does it while it
     * waits), as the engine's control thread is also the one that set the plug-ins up. */
    explicit Server(bool control_thread = true);
    ~Server();
    const std::string &path() const { return path_; }
    nv_api *api() const { return api_; }
    /* One request on a fresh connection. */
    apitest::Reply get(const std::string &target);
    apitest::Reply post(const std::string &target, const std::string &body);
    /* One raw request on a fresh connection, stepping the executor while it waits. */
    apitest::Reply exchange(const std::string &request);

private:
    nvtest::temp_dir dir_;
    std::string path_;
    int listen_fd_ = -1;
    void *server_ = nullptr;
    nv_api *api_ = nullptr;
    std::thread control_;
    std::atomic<bool> stop_{false}, shut_down_{false}, loop_stopped_{false};
    bool control_thread_;
};

/* The executor of the running server (null when none). */
nv_api_executor *current_executor();

/* The envelope's data (or error) member of a reply body, parsed strictly. */
struct envelope {
    cJSON *root = nullptr;
    explicit envelope(const std::string &body);
    ~envelope() { cJSON_Delete(root); }
    envelope(const envelope &) = delete;
    envelope &operator=(const envelope &) = delete;
    const cJSON *data() const { return cJSON_GetObjectItemCaseSensitive(root, "data"); }
    std::string code() const;
    std::string message() const;
};

std::string print(const cJSON *value);

} // namespace famtest
