/*
 * nv-dpi: the command line is scanned before anything starts (configuration check, version,
 * root refusal, input mode), then the packet framework and the application options, then one
 * of the two start-up roads.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log_line.h"
#include "core/crash_report.h"
#include "dpi/app_args.h"
#include "dpi/check_config.h"
#include "dpi/cli_scan.h"
#include "dpi/control_signals.h"
#include "dpi/eal_argv.h"
#include "dpi/engine_state.h"
#include "dpi/startup.h"
#include "dpi/version.h"
#include "nv/nv_config.h"
#include "nv/nv_log.h"
#include "nv/nv_pcap.h"
#include "nv/rte_eal.h"

namespace {

constexpr int kBannerWidth = 59;

bool refuse_root() {
    if (geteuid() != 0) return false;
    const char *allow = getenv("NV_ALLOW_ROOT");
    if (allow != nullptr && std::strcmp(allow, "1") == 0) {
        fputs("WARNING: running as root (NV_ALLOW_ROOT=1)\n", stderr);
        return false;
    }
    fputs("\nERROR: nv-dpi must not run as root.\n"
          "  Use systemd:  systemctl start nv-dpi\n"
          "  Or run as:    su -s /bin/sh norvane -c 'nv-dpi ...'\n"
          "  Override:     NV_ALLOW_ROOT=1 (testing only)\n\n",
          stderr);
    return true;
}

void print_rule(const char *left, const char *right) {
    fputs(left, stdout);
    for (int i = 0; i < kBannerWidth; i++) fputs("═", stdout);
    fputs(right, stdout);
    fputc('\n', stdout);
}

void print_banner() {
    char title[64];
    snprintf(title, sizeof title, "  VT Norvane DPI Engine v%s", NV_DPI_VERSION);
    printf("\n");
    print_rule("╔", "╗");
    printf("║%-59s║\n", title);
    print_rule("╚", "╝");
    printf("\n");
    fflush(stdout);
}

/* Input-mode road: the application options alone, without the packet framework. */
int parse_input_mode_args(int argc, char **argv, const char **config_path) {
    const int separator = eal_separator_index(argc, argv);
    if (separator < 0) return parse_args(argc, argv, config_path);
    const int count = argc - separator;
    auto **app_argv = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (app_argv == nullptr) {
        NV_LOG_ERR("engine", "Failed to prepare app argv for PCAP mode");
        return -2;
    }
    app_argv[0] = argv[0];
    for (int i = 1; i < count; i++) app_argv[i] = argv[separator + i];
    /* The parser keeps pointers into the strings, never into the array. */
    const int rc = parse_args(count, app_argv, config_path);
    free(app_argv);
    return rc;
}

} /* namespace */

int main(int argc, char **argv) {
    const char *check_path = nullptr;
    switch (scan_check_config(argc, argv, &check_path)) {
    case CHECK_CONFIG_BAD: return 2;
    case CHECK_CONFIG_FOUND: return run_check_config(check_path);
    case CHECK_CONFIG_NONE: break;
    }
    if (scan_version(argc, argv)) {
        printf("%s %s\n", NV_DPI_PROGRAM, NV_DPI_VERSION);
        return 0;
    }
    if (refuse_root()) return 1;

    const char *config_path = nullptr;
    cJSON *preloaded = nullptr;
    const char *preloaded_path = nullptr;
    char preloaded_version[NV_CONFIG_VERSION_LEN] = "";
    if (scan_input_mode(argc, argv)) {
        const int rc = parse_input_mode_args(argc, argv, &config_path);
        if (rc != 0) return 1;
    } else {
        preloaded_path = scan_config_path(argc, argv);
        char **eal_argv = argv;
        int eal_argc = argc;
        if (preloaded_path != nullptr) {
            preloaded = nv_config_load_json_versioned(preloaded_path, preloaded_version);
            if (preloaded != nullptr) {
                eal_argv = build_eal_argv(argc, argv, preloaded, &eal_argc);
                if (eal_argv == nullptr) {
                    cJSON_Delete(preloaded);
                    return 1;
                }
            }
        }
        const int first = rte_eal_init(eal_argc, eal_argv);
        if (first < 0) {
            NV_LOG_ERR("engine", "EAL initialization failed");
            if (eal_argv != argv) free(eal_argv);
            cJSON_Delete(preloaded);
            return 1;
        }
        g_engine.eal_started = true;
        const int rc = parse_args(eal_argc - first, eal_argv + first, &config_path);
        if (eal_argv != argv) free(eal_argv);
        if (rc != 0) {
            cJSON_Delete(preloaded);
            engine_eal_cleanup();
            return 1;
        }
        if (preloaded != nullptr && (config_path == nullptr || std::strcmp(config_path, preloaded_path) != 0)) {
            cJSON_Delete(preloaded);
            preloaded = nullptr;
        }
    }

    print_banner();
    signal(SIGPIPE, SIG_IGN);
    g_engine.main_thread = pthread_self();
    if (nv_pcap_cancel_init() != 0) {
        NV_LOG_ERR("engine", "Failed to create the PCAP stop pipe: %s", strerror(errno));
        cJSON_Delete(preloaded);
        engine_eal_cleanup();
        return 1;
    }
    install_signal_handlers();
    if (g_app_options.debug) {
        g_nv_debug = 1;
        NV_LOG_INFO("engine", "Debug logging enabled (--debug)");
    }

    if (config_path == nullptr) {
        NV_LOG_ERR("engine", "No config file specified. Use -c /path/to/config.jsonc");
        engine_eal_cleanup();
        return 1;
    }
    cJSON *config = preloaded;
    if (config == nullptr) config = nv_config_load_json_versioned(config_path, preloaded_version);
    if (config == nullptr || nv_config_load_from_json(config, config_path) != 0) {
        NV_LOG_ERR("engine", "Failed to load config: %s", config_path);
        cJSON_Delete(config);
        engine_eal_cleanup();
        return 1;
    }
    nv_config_set_running_version(preloaded_version);
    nv_config_dump();

    const char *mode = g_pcap_conf.live_iface != nullptr ? "mirror" : nv_pcap_is_enabled() ? "pcap" : "inline";
    nv_crash_report_init(config, mode);

    if (nv_pcap_is_enabled()) return run_capture_road(config, config_path);
    return run_inline_road(config, config_path);
}
