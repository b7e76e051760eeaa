#include "crash/crash_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "crash/crash_state.h"

struct sentry_options_s {
    std::string dsn;
    std::string handler_path;
    std::string database_path;
    std::string release;
    std::string environment;
    bool debug = false;
};

struct sentry_value_node {
    bool is_object = false;
    std::string text;
    std::map<std::string, sentry_value_node *> members;

    ~sentry_value_node() {
        for (auto &[key, value] : members) delete value;
    }
};

namespace {

std::mutex g_mutex;
crash_state g_state;
bool g_active = false;

void debug_line(const char *what, const std::string &detail) {
    if (g_state.debug) fprintf(stderr, "[crash] %s%s\n", what, detail.c_str());
}

std::string render(const sentry_value_node *value) {
    if (value == nullptr) return "null";
    if (!value->is_object) return crash_json_string(value->text);
    std::string out = "{";
    bool first = true;
    for (const auto &[key, member] : value->members) {
        out += (first ? "" : ",") + crash_json_string(key) + ":" + render(member);
        first = false;
    }
    return out + "}";
}

/* The database folder: made 0700 when missing, opened without following a link. */
int open_database(const std::string &path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} /* namespace */

sentry_options_t *sentry_options_new(void) { return new (std::nothrow) sentry_options_s(); }

void sentry_options_free(sentry_options_t *options) { delete options; }

void sentry_options_set_dsn(sentry_options_t *options, const char *dsn) {
    if (options != nullptr && dsn != nullptr) options->dsn = dsn;
}

void sentry_options_set_handler_path(sentry_options_t *options, const char *path) {
    if (options != nullptr && path != nullptr) options->handler_path = path;
}

void sentry_options_set_database_path(sentry_options_t *options, const char *path) {
    if (options != nullptr && path != nullptr) options->database_path = path;
}

void sentry_options_set_release(sentry_options_t *options, const char *release) {
    if (options != nullptr && release != nullptr) options->release = release;
}

void sentry_options_set_environment(sentry_options_t *options, const char *environment) {
    if (options != nullptr && environment != nullptr) options->environment = environment;
}

void sentry_options_set_auto_session_tracking(sentry_options_t *, int) {}

void sentry_options_set_debug(sentry_options_t *options, int debug) {
    if (options != nullptr) options->debug = debug != 0;
}

int sentry_init(sentry_options_t *options) {
    if (options == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    int rc = -1;
    if (!g_active && !options->dsn.empty() && access(options->handler_path.c_str(), X_OK) == 0) {
        g_state.debug = options->debug;
        const int fd = open_database(options->database_path.empty() ? "." : options->database_path);
        if (fd >= 0) {
            g_state.database_fd = fd;
            g_state.release = options->release;
            g_state.environment = options->environment;
            crash_publish_head(g_state);
            if (crash_install_handlers(fd)) {
                g_active = true;
                rc = 0;
                debug_line("reports go to ", options->database_path);
            } else {
                crash_remove_handlers();
                close(fd);
                g_state = crash_state{};
            }
        }
    }
    delete options;
    return rc;
}

void sentry_set_tag(const char *key, const char *value) {
    if (key == nullptr || value == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_active) return;
    g_state.tags[key] = value;
    crash_publish_head(g_state);
}

sentry_value_t sentry_value_new_object(void) {
    auto *node = new (std::nothrow) sentry_value_node();
    if (node != nullptr) node->is_object = true;
    return node;
}

sentry_value_t sentry_value_new_string(const char *text) {
    auto *node = new (std::nothrow) sentry_value_node();
    if (node != nullptr) node->text = text != nullptr ? text : "";
    return node;
}

int sentry_value_set_by_key(sentry_value_t object, const char *key, sentry_value_t value) {
    if (object == nullptr || !object->is_object || key == nullptr) {
        delete value;
        return -1;
    }
    auto [it, inserted] = object->members.try_emplace(key, value);
    if (!inserted) {
        delete it->second;
        it->second = value;
    }
    return 0;
}

void sentry_set_context(const char *key, sentry_value_t value) {
    if (key != nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_active) {
            g_state.contexts[key] = render(value);
            crash_publish_head(g_state);
        }
    }
    delete value;
}

int sentry_close(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_active) return 0;
    crash_remove_handlers();
    close(g_state.database_fd);
    crash_retire_heads();
    g_state = crash_state{};
    g_active = false;
    return 0;
}
