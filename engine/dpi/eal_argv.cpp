#include "dpi/eal_argv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "dpi/cli_scan.h"
#include "nv/nv_config.h"

namespace {

/* They outlive the call: the packet framework keeps pointers into its vector. */
char g_lcore_list[32];
char g_vdev[2][NV_VDEV_BYTES];

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

/* True when the packet-framework part already names its cores. */
bool has_core_list(char **argv, int end) {
    for (int i = 1; i < end; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] == 'l') return true;
        if (std::strcmp(arg, "--lcores") == 0 || starts_with(arg, "--lcores=")) return true;
        if (eal_option_takes_value(arg)) i++;
    }
    return false;
}

} /* namespace */

int build_vdev_string(const cJSON *section, int port_index, char out[NV_VDEV_BYTES]) {
    const cJSON *driver = cJSON_GetObjectItemCaseSensitive(section, "driver");
    const cJSON *iface = cJSON_GetObjectItemCaseSensitive(section, "iface");
    if (!cJSON_IsString(driver) || !cJSON_IsString(iface)) return 0;
    const char *name = driver->valuestring;
    if (starts_with(name, "net_af_xdp") || std::strcmp(name, "af_xdp") == 0) {
        NV_LOG_ERR("engine", "Driver '%s' requires an experimental XDP build", name);
        NV_LOG_ERR("engine", "  Rebuild nv-dpi with --with-experimental-xdp or switch to net_af_packet");
        return 0;
    }
    if (!starts_with(name, "net_af_packet") && std::strcmp(name, "af_packet") != 0) {
        NV_LOG_WARNING("engine", "Unknown driver '%s' in ports config, skipping --vdev injection", name);
        return 0;
    }
    int qpairs = 1;
    const cJSON *q = cJSON_GetObjectItemCaseSensitive(section, "qpairs");
    /* Compared before converting: a double beyond int's range has no defined conversion. */
    if (cJSON_IsNumber(q) && q->valuedouble >= 2) qpairs = q->valuedouble >= 65535 ? 65535 : static_cast<int>(q->valuedouble);
    const cJSON *fanout = cJSON_GetObjectItemCaseSensitive(section, "fanout_mode");
    const char *mode = cJSON_IsString(fanout) ? fanout->valuestring : "hash";
    const cJSON *bypass = cJSON_GetObjectItemCaseSensitive(section, "qdisc_bypass");
    int n;
    if (cJSON_IsBool(bypass))
        n = snprintf(out, NV_VDEV_BYTES, "net_af_packet%d,iface=%s,qpairs=%d,fanout_mode=%s,qdisc_bypass=%d", port_index,
                     iface->valuestring, qpairs, mode, cJSON_IsTrue(bypass) ? 1 : 0);
    else
        n = snprintf(out, NV_VDEV_BYTES, "net_af_packet%d,iface=%s,qpairs=%d,fanout_mode=%s", port_index,
                     iface->valuestring, qpairs, mode);
    if (n < 0 || n >= NV_VDEV_BYTES) {
        NV_LOG_ERR("engine", "vdev string truncated for iface '%s' (buf too small)", iface->valuestring);
        out[0] = '\0';
        return 0;
    }
    return 1;
}

char **build_eal_argv(int argc, char **argv, const cJSON *config, int *new_argc) {
    *new_argc = argc;
    const cJSON *ports = cJSON_GetObjectItemCaseSensitive(config, "ports");
    int devices = 0;
    const char *vdev[2] = {nullptr, nullptr};
    const char *names[2] = {"lan", "wan"};
    for (int p = 0; p < 2; p++) {
        const cJSON *section = cJSON_GetObjectItemCaseSensitive(ports, names[p]);
        if (cJSON_IsObject(section) && build_vdev_string(section, p, g_vdev[p])) vdev[devices++] = g_vdev[p];
    }
    const int workers = nv_config_validate_workers(config);
    if (workers < 0) return nullptr;

    const int separator = eal_separator_index(argc, argv);
    const int eal_end = separator >= 0 ? separator : argc;
    bool inject_cores = false;
    if (workers > 0 && !has_core_list(argv, eal_end)) {
        snprintf(g_lcore_list, sizeof g_lcore_list, "0-%d", workers);
        NV_LOG_INFO("engine", "Injecting EAL arg: -l %s (from engine.workers=%d)", g_lcore_list, workers);
        inject_cores = true;
    }
    if (!inject_cores && devices == 0) return argv;

    const int count = argc + 2 * devices + (inject_cores ? 2 : 0);
    auto **out = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (out == nullptr) {
        NV_LOG_ERR("engine", "Failed to allocate EAL argv for --vdev injection");
        return nullptr;
    }
    int n = 0;
    for (int i = 0; i < eal_end; i++) out[n++] = argv[i];
    if (inject_cores) {
        out[n++] = const_cast<char *>("-l");
        out[n++] = g_lcore_list;
    }
    for (int d = 0; d < devices; d++) {
        out[n++] = const_cast<char *>("--vdev");
        out[n++] = const_cast<char *>(vdev[d]);
        NV_LOG_INFO("engine", "Injecting EAL arg: --vdev %s", vdev[d]);
    }
    for (int i = eal_end; i < argc; i++) out[n++] = argv[i];
    out[n] = nullptr;
    *new_argc = n;
    return out;
}
