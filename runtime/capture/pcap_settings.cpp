/*
 * Capture settings the engine fills from its command line, and the pure rules derived
 * from them (capture-file names, live read timing).
 */
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "pcap_state.h"

nv_pcap_conf g_pcap_conf = [] {
    nv_pcap_conf initial{};
    initial.watch_fd = -1;
    return initial;
}();

bool pcap_running() { return __atomic_load_n(&g_pcap_conf.running, __ATOMIC_ACQUIRE) != 0; }

void pcap_set_running(bool on) { __atomic_store_n(&g_pcap_conf.running, on ? 1 : 0, __ATOMIC_RELEASE); }

int nv_pcap_add_file(const char *path) {
    if (path == nullptr) return -1;
    if (g_pcap_conf.pcap_file_count >= NV_PCAP_MAX_FILES) {
        NV_LOG_ERR("engine", "Too many PCAP files (max %d)", NV_PCAP_MAX_FILES);
        return -1;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        NV_LOG_ERR("engine", "Memory allocation failed for filename");
        return -1;
    }
    g_pcap_conf.pcap_files[g_pcap_conf.pcap_file_count++] = copy;
    NV_LOG_INFO("engine", "Added PCAP file: %s", path);
    return 0;
}

namespace {

int replace_setting(char *&slot, const char *value, const char *what, const char *log_name) {
    if (value == nullptr) return -1;
    char *copy = strdup(value);
    if (copy == nullptr) {
        NV_LOG_ERR("engine", "Memory allocation failed for %s", what);
        return -1;
    }
    free(slot);
    slot = copy;
    NV_LOG_INFO("engine", "Set %s: %s", log_name, value);
    return 0;
}

bool ends_with(const char *name, size_t length, const char *suffix) {
    size_t n = strlen(suffix);
    return length >= n && memcmp(name + length - n, suffix, n) == 0;
}

} /* namespace */

int nv_pcap_set_poll_dir(const char *dir) {
    return replace_setting(g_pcap_conf.poll_dir, dir, "poll directory", "poll directory");
}

int nv_pcap_set_batch_dir(const char *dir) {
    return replace_setting(g_pcap_conf.batch_dir, dir, "batch directory", "batch directory");
}

int nv_pcap_set_live_iface(const char *iface) {
    return replace_setting(g_pcap_conf.live_iface, iface, "live interface", "live mirror interface");
}

bool nv_pcap_is_enabled(void) {
    return g_pcap_conf.pcap_file_count > 0 || g_pcap_conf.poll_dir != nullptr || g_pcap_conf.batch_dir != nullptr ||
           g_pcap_conf.live_iface != nullptr;
}

bool nv_pcap_is_pcap_file(const char *name) {
    if (name == nullptr) return false;
    size_t length = strlen(name);
    if (length < 5) return false;
    if (length == 5) return ends_with(name, length, ".cap");
    if (ends_with(name, length, ".pcap") || ends_with(name, length, ".cap")) return true;
    return length >= 8 && ends_with(name, length, ".pcapng");
}

nv_pcap_live_timing_params nv_pcap_live_timing(int32_t live_batch_ms) {
    /* Unset is stored as all ones. */
    const bool unset = live_batch_ms < 0;
    nv_pcap_live_timing_params out{};
    out.timeout_ms = (unset || live_batch_ms == 0) ? 20 : live_batch_ms;
    out.immediate = (!unset && live_batch_ms == 0) ? 1 : 0;
    return out;
}
