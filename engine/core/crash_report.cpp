#include "core/crash_report.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "crash/crash_kit.h"
#include "dpi/version.h"
#include "nv/nv_config.h"
#include "nv/nv_plugin_loader.h"

namespace {

constexpr size_t kPathBytes = 1024;
constexpr unsigned kMaxTestDelay = 86400;

std::atomic<bool> g_active{false};

struct crash_test {
    char kind[8];
    unsigned delay_sec;
};

crash_test g_test;

const char *string_key(const cJSON *section, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(section, name);
    return cJSON_IsString(item) && item->valuestring[0] != '\0' ? item->valuestring : nullptr;
}

bool executable(const char *path) { return path[0] != '\0' && access(path, X_OK) == 0; }

bool find_handler(const cJSON *section, char out[kPathBytes]) {
    const cJSON *given = cJSON_GetObjectItemCaseSensitive(section, "handler_path");
    if (cJSON_IsString(given) && given->valuestring[0] != '\0') {
        /* A path cut short could name another file: refuse it instead. */
        const size_t length = strlen(given->valuestring);
        if (length < kPathBytes) {
            memcpy(out, given->valuestring, length + 1);
            if (executable(out)) return true;
        }
        NV_LOG_WARNING("engine", "crashpad_handler not found or not executable%s%s; crash reporting stays off", " at ",
                       given->valuestring);
        return false;
    }
    char self[PATH_MAX];
    bool found = false;
    if (realpath("/proc/self/exe", self) != nullptr) {
        char *slash = strrchr(self, '/');
        if (slash != nullptr) {
            *slash = '\0';
            found = crash_handler_search(self, out);
        }
    }
    if (!found)
        NV_LOG_WARNING("engine", "crashpad_handler not found or not executable%s%s; crash reporting stays off", "", "");
    return found;
}

void *crash_test_main(void *) {
    sleep(g_test.delay_sec);
    NV_LOG_WARNING("engine", "NV_CRASH_REPORT_TEST: crashing now (%s)", g_test.kind);
    fflush(stderr);
    if (strcmp(g_test.kind, "abort") == 0) abort();
    raise(SIGSEGV);
    return nullptr;
}

void start_crash_test() {
    const char *value = getenv("NV_CRASH_REPORT_TEST");
    if (value == nullptr || value[0] == '\0') return;
    if (!crash_test_parse(value, g_test.kind, &g_test.delay_sec)) {
        NV_LOG_WARNING("engine", "NV_CRASH_REPORT_TEST=%s ignored; use segv:<seconds> or abort:<seconds>", value);
        return;
    }
    NV_LOG_WARNING("engine", "NV_CRASH_REPORT_TEST: engine will crash (%s) in %u s", g_test.kind, g_test.delay_sec);
    fflush(stderr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, crash_test_main, nullptr) == 0) pthread_detach(thread);
}

void set_tags(const char *mode) {
    sentry_set_tag("mode", mode != nullptr ? mode : "unknown");
    sentry_set_tag("dpdk_backend", "shim");
    char backend_id[37];
    if (nv_config_backend_id(nv_config_get(), backend_id) == 1) sentry_set_tag("backend_id", backend_id);
}

int add_plugin(nv_plugin_entry *entry, void *context) {
    auto object = static_cast<sentry_value_t>(context);
    sentry_value_set_by_key(object, entry->id, sentry_value_new_string(nv_plugin_entry_version(entry)));
    return 0;
}

} /* namespace */

bool crash_handler_search(const char *executable_dir, char out[kPathBytes]) {
    static const char *const kPlaces[] = {"%s/crashpad_handler", "%s/../libexec/norvane/crashpad_handler"};
    for (const char *format : kPlaces) {
        const int n = snprintf(out, kPathBytes, format, executable_dir);
        if (n <= 0 || static_cast<size_t>(n) >= kPathBytes) continue;
        if (executable(out)) return true;
    }
    out[0] = '\0';
    return false;
}

bool crash_test_parse(const char *text, char kind[8], unsigned *delay_sec) {
    const char *colon = strchr(text, ':');
    const size_t length = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (!((length == 4 && strncmp(text, "segv", 4) == 0) || (length == 5 && strncmp(text, "abort", 5) == 0)))
        return false;
    unsigned delay = 0;
    if (colon != nullptr) {
        const char *digits = colon + 1;
        if (*digits == '\0') return false;
        for (const char *p = digits; *p != '\0'; p++) {
            if (*p < '0' || *p > '9') return false;
            delay = delay * 10 + static_cast<unsigned>(*p - '0');
            if (delay > kMaxTestDelay) return false;
        }
    }
    memcpy(kind, text, length);
    kind[length] = '\0';
    *delay_sec = delay;
    return true;
}

void nv_crash_report_init(const cJSON *config, const char *mode) {
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(config, "crash_reporting");
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(section, "enabled");
    char handler[kPathBytes];
    if (!cJSON_IsTrue(enabled)) {
        NV_LOG_INFO("engine", "Crash reporting disabled by config");
    } else if (string_key(section, "dsn") == nullptr) {
        NV_LOG_WARNING("engine",
                       "crash_reporting.enabled is true but crash_reporting.dsn is empty; crash reporting stays off");
    } else if (find_handler(section, handler)) {
        const char *database = string_key(section, "database_path");
        const char *environment = string_key(section, "environment");
        if (database == nullptr) database = "crash-reports";
        if (environment == nullptr) environment = "production";
        sentry_options_t *options = sentry_options_new();
        int rc = -1;
        if (options != nullptr) {
            sentry_options_set_dsn(options, string_key(section, "dsn"));
            sentry_options_set_handler_path(options, handler);
            sentry_options_set_database_path(options, database);
            sentry_options_set_release(options, NV_DPI_PROGRAM "@" NV_DPI_VERSION);
            sentry_options_set_environment(options, environment);
            sentry_options_set_auto_session_tracking(options, 0);
            sentry_options_set_debug(options, cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(section, "debug")));
            rc = sentry_init(options);
        }
        if (rc != 0) {
            NV_LOG_WARNING("engine", "Sentry initialization failed; crash reporting stays off");
        } else {
            g_active.store(true);
            atexit(crash_report_close);
            set_tags(mode);
            NV_LOG_INFO("engine", "Crash reporting enabled (handler %s, database %s)", handler, database);
        }
    }
    fflush(stderr);
    start_crash_test();
}

void nv_crash_report_set_plugins(void) {
    if (!g_active.load()) return;
    sentry_value_t plugins = sentry_value_new_object();
    if (plugins == nullptr) return;
    nv_plugin_foreach(nullptr, nullptr, add_plugin, plugins);
    sentry_set_context("plugins", plugins);
}

void crash_report_close(void) {
    if (!g_active.exchange(false)) return;
    sentry_close();
}
