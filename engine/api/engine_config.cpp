/*
 * The configuration routes' hooks into the engine: the live-apply function, the start-up note
 * of the history, the restart hand-over to the control work, and the candidate check that the
 * routes and --check-config share.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api_config.h"
#include "api/api_engine_config.h"
#include "api/api_executor.h"
#include "api/config/config_job.h"
#include "api/config/config_store.h"
#include "base/log_line.h"
#include "nv/nv_config.h"
#include "nv/nv_config_diag.h"
#include "nv/nv_flowlog.h"
#include "nv/nv_running_config.h"

namespace {

constexpr uint64_t kRestartGraceMs = 2000;
constexpr size_t kConfigNameMax = 250;

std::atomic<nv_api_engine_config_apply_fn> g_apply{nullptr};
std::atomic<uint64_t> g_restart_deadline{0};
std::atomic<bool> g_restart_sent{false};

/* The key a diagnostic carries for an api or flow_logger message. */
std::string message_key(const std::string &message) {
    std::string key;
    static const char kInvalid[] = "Invalid or missing ";
    if (message.rfind(kInvalid, 0) == 0) {
        const size_t start = sizeof kInvalid - 1;
        const size_t end = message.find(' ', start);
        key = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    } else {
        const size_t stop = message.find_first_of(": ");
        if (stop != std::string::npos && message[stop] == ':') key = message.substr(0, stop);
    }
    std::string plain;
    int depth = 0;
    for (char c : key) {
        if (c == '[') depth++;
        else if (c == ']' && depth > 0) depth--;
        else if (depth == 0) plain.push_back(c);
    }
    if (plain.size() > 127) plain.resize(127);
    return plain;
}

template <typename Step>
bool run_growing(Step step, std::string *message) {
    for (size_t size = 256;; size *= 2) {
        std::string buffer(size, '\0');
        const int rc = step(buffer.data(), size);
        const size_t length = strnlen(buffer.data(), size);
        if (rc == 0) return true;
        if (length + 1 < size || size >= (1u << 20)) {
            message->assign(buffer.data(), length);
            return false;
        }
    }
}

int fail_with(const std::string &message, char **out_message) {
    nv_config_diag_add(message_key(message).c_str(), 0, message.c_str());
    if (out_message != nullptr) *out_message = strdup(message.c_str());
    return -1;
}

} /* namespace */

namespace nvconf {

nv_api_engine_config_apply_fn apply_function() { return g_apply.load(); }

void restart_accept(uint64_t now_ms) {
    uint64_t unset = 0;
    g_restart_deadline.compare_exchange_strong(unset, now_ms + kRestartGraceMs);
}

void restart_answer_sent() { g_restart_sent = true; }

std::string error_text(int error) { return strerror(error); }

void log_history_failure(const char *directory, const char *version, int error) {
    NV_LOG_WARNING("api", "config history %s: could not record version %.12s: %s", directory, version,
                   strerror(error));
}

} /* namespace nvconf */

void nv_api_engine_config_set_apply(nv_api_engine_config_apply_fn apply) { g_apply = apply; }

void nv_api_engine_config_note_startup(void) {
    const nv_config *config = nv_config_get();
    if (!config->loaded || config->config_path[0] == '\0') return;
    const char *path = config->config_path;
    const char *slash = strrchr(path, '/');
    if (strlen(slash != nullptr ? slash + 1 : path) > kConfigNameMax) {
        NV_LOG_WARNING("api", "%s.lock is longer than a file name may be; rename the config file to use the config API",
                       path);
        return;
    }
    const char *history = config->config_history_dir;
    struct stat st;
    if (history[0] == '\0' || stat(history, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    int lock = -1;
    const int locked = nv_config_file_lock(path, &lock);
    if (locked == EAGAIN) return;
    if (locked != 0) {
        NV_LOG_WARNING("api", "config history: %s.lock: %s", path, strerror(locked));
        return;
    }
    nv_config_file file;
    if (nv_config_file_read(path, NV_CONFIG_STORE_MAX_BYTES, &file) == 0) {
        const int noted = nv_config_history_note(history, &file, nv_config_running_version());
        if (noted != 0) nvconf::log_history_failure(history, file.version, noted);
        nv_config_file_free(&file);
    }
    nv_config_file_unlock(lock);
}

int nv_api_engine_restart_due(void) {
    const uint64_t deadline = g_restart_deadline.load();
    if (deadline == 0) return 0;
    return g_restart_sent.load() || nv_api_executor_now_ms() >= deadline ? 1 : 0;
}

int nv_api_engine_config_check(const cJSON *tree, const char *path, int load_mode, char **out_message) {
    if (out_message != nullptr) *out_message = nullptr;
    const int checked = load_mode ? nv_config_load_check_json(tree, path) : nv_config_check_json(tree, path);
    if (checked != 0) return -1;
    if (nv_config_validate_workers(tree) < 0) return -1;

    std::string message;
    const bool api_ok = run_growing(
        [&](char *buffer, size_t size) {
            nv_api_config *parsed = nullptr;
            const int rc = nv_api_config_from_json(tree, &parsed, buffer, size);
            nv_api_config_free(parsed);
            return rc;
        },
        &message);
    if (!api_ok) return fail_with(message.empty() ? "api: invalid config" : message, out_message);

    const bool flowlog_ok =
        run_growing([&](char *buffer, size_t size) { return nv_flowlog_validate_config(tree, buffer, size); }, &message);
    if (!flowlog_ok) return fail_with(message.empty() ? "flow_logger: invalid config" : message, out_message);

    /* Plug-in sections are checked against a running configuration; without a plug-in folder
     * there is nothing to check them against. */
    if (g_running_config.valid && access(nv_config_get()->plugin_root, F_OK) == 0) {
        if (nv_running_config_validate(tree, path) < 0) return -1;
    }
    return 0;
}
