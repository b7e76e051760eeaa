#include "dpi/app_args.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "nv/nv_app_conf.h"
#include "nv/nv_pcap.h"

app_options g_app_options;

namespace {

constexpr uint32_t kMaxBurst = 256;
constexpr uint32_t kMaxDelay = 86400;
constexpr int kDefaultBurst = 32;

const char *const kUsage[] = {
    "Usage: %s [EAL options] -- [app options]",
    "",
    "Application options:",
    "  -c CONFIG     Path to config.jsonc (required)",
    "  -b BURST      Burst size for RX/TX (default: %d)",
    "  -P            Disable promiscuous mode",
    "  --debug       Enable debug logging (verbose, not for production)",
    "  --check-config CONFIG",
    "                 Validate CONFIG without starting EAL (exit 0 valid, 2 invalid)",
    "  --version     Print version",
    "  -h            Display this help message",
    "",
    "PCAP mode options:",
    "  -r FILE       Process PCAP file (can specify multiple times)",
    "  -d DIR        Process all PCAPs in directory and exit (batch mode)",
    "  -q DIR        Watch directory for new PCAP files (inotify, runs forever)",
    "  -D SECONDS    Inter-PCAP delay (0-86400): pause between each PCAP file",
    "  -L            Loop: keep replaying PCAP files forever",
    "",
    "Mirror mode options (libpcap live capture, passive, no TX):",
    "  -i IFACE      Inspect a copy of IFACE's traffic (runs forever)",
    "  --promisc     Enable promiscuous mode on IFACE (default: off)",
    "",
    "Inline mode is configured entirely via config.jsonc:",
    "  engine.workers  Number of DPI worker threads (generates -l EAL arg)",
    "  ports.lan/wan   Interface, driver, qpairs (generates --vdev EAL args)",
    "",
    "Examples:",
    "  # Inline mode (ports and workers from config)",
    "  %s -- -c /etc/norvane/config.jsonc",
    "",
    "  # PCAP mode - single file",
    "  %s --no-huge -- -c etc/config.jsonc -r capture.pcap",
    "",
    "  # PCAP mode - multiple files with loop",
    "  %s --no-huge -- -c etc/config.jsonc -r file1.pcap -r file2.pcap -L",
    "",
    "  # PCAP mode - batch directory (process all PCAPs and exit)",
    "  %s --no-huge -- -c etc/config.jsonc -d /path/to/pcaps/ -D 3",
    "",
    "  # PCAP mode - directory watching (inotify, runs forever)",
    "  %s --no-huge -- -c etc/config.jsonc -q /var/spool/pcaps/",
    "",
    "  # Mirror mode - passive live capture of eth0 (Linux shim build)",
    "  %s -- -c etc/config.jsonc -i eth0",
    "",
    "Signals:",
    "  SIGHUP        Reload configuration",
    "  SIGINT/TERM   Graceful shutdown",
    "  SIGUSR1       Dump all stats to log immediately",
    "  SIGUSR2       Reopen flow log files",
    "",
};

int check_input_modes() {
    const int modes = (g_pcap_conf.pcap_file_count > 0) + (g_pcap_conf.batch_dir != nullptr) +
                      (g_pcap_conf.poll_dir != nullptr) + (g_pcap_conf.live_iface != nullptr);
    if (modes >= 2) {
        NV_LOG_ERR("engine", "Cannot use -r, -d, -q, and -i simultaneously. Choose one input mode.");
        return -1;
    }
    if (g_pcap_conf.loop && (g_pcap_conf.poll_dir != nullptr || g_pcap_conf.live_iface != nullptr)) {
        NV_LOG_WARNING("engine", "-L ignored (directory watching and mirror capture run forever)");
        g_pcap_conf.loop = 0;
    }
    if (g_pcap_conf.promisc && g_pcap_conf.live_iface == nullptr) {
        NV_LOG_WARNING("engine", "--promisc ignored without -i");
        g_pcap_conf.promisc = 0;
    }
    for (uint64_t i = 0; i < g_pcap_conf.pcap_file_count; i++) {
        if (std::strcmp(g_pcap_conf.pcap_files[i], "-") != 0) continue;
        const int flags = fcntl(STDIN_FILENO, F_GETFL);
        if (flags < 0) {
            NV_LOG_ERR("engine", "-r -: stdin is closed");
            return -1;
        }
        if ((flags & O_ACCMODE) == O_WRONLY) {
            NV_LOG_ERR("engine", "-r -: stdin is not open for reading");
            return -1;
        }
        if (g_pcap_conf.loop && lseek(STDIN_FILENO, 0, SEEK_CUR) < 0) {
            NV_LOG_ERR("engine", "-L cannot repeat stdin that is a pipe or terminal");
            return -1;
        }
    }
    return 0;
}

} /* namespace */

bool parse_whole_number(const char *text, uint32_t max, uint32_t *out) {
    if (text == nullptr || text[0] == '\0') return false;
    uint64_t value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > max) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

void print_usage(const char *program) {
    for (const char *line : kUsage) {
        if (std::strstr(line, "%s") != nullptr)
            printf(line, program);
        else if (std::strstr(line, "%d") != nullptr)
            printf(line, kDefaultBurst);
        else
            fputs(line, stdout);
        putchar('\n');
    }
    fflush(stdout);
}

int parse_args(int argc, char **argv, const char **config_path) {
    static const option kLong[] = {
        {"debug", no_argument, nullptr, 1},
        {"promisc", no_argument, nullptr, 2},
        {nullptr, 0, nullptr, 0},
    };
    *config_path = nullptr;
    optind = 1;
    opterr = 1;
    int opt;
    while ((opt = getopt_long(argc, argv, "c:b:Phr:d:q:D:Li:", kLong, nullptr)) != -1) {
        uint32_t number = 0;
        switch (opt) {
        case 'c': *config_path = optarg; break;
        case 'b':
            if (!parse_whole_number(optarg, kMaxBurst, &number)) {
                NV_LOG_ERR("engine", "-b needs a whole number from 0 (default) to %u, got '%s'", kMaxBurst, optarg);
                return -1;
            }
            g_app_conf.burst_size = number;
            g_app_options.burst_given = true;
            break;
        case 'P': g_app_conf.promiscuous = 0; break;
        case 'r':
            if (nv_pcap_add_file(optarg) != 0) return -1;
            break;
        case 'd':
            if (nv_pcap_set_batch_dir(optarg) != 0) return -1;
            break;
        case 'q':
            if (nv_pcap_set_poll_dir(optarg) != 0) return -1;
            break;
        case 'i':
            if (nv_pcap_set_live_iface(optarg) != 0) return -1;
            break;
        case 'D':
            if (!parse_whole_number(optarg, kMaxDelay, &number)) {
                NV_LOG_ERR("engine", "-D needs a whole number of seconds from 0 to 86400, got '%s'", optarg);
                return -1;
            }
            g_pcap_conf.inter_file_delay_sec = number;
            break;
        case 'L': g_pcap_conf.loop = 1; break;
        case 1: g_app_options.debug = true; break;
        case 2: g_pcap_conf.promisc = 1; break;
        default: print_usage(argv[0]); return -1;
        }
    }
    return check_input_modes();
}
