#include "dpi/cli_scan.h"

#include <cstdio>
#include <cstring>

namespace {

const char kEalShortValues[] = "abcdlmnrs";
const char kAppValues[] = "cbDrdqi";
const char kInputModes[] = "rdqi";

const char *const kEalLongValues[] = {
    "allow",          "base-virtaddr",   "block",        "driver-path",     "file-prefix",      "force-max-simd-bitwidth",
    "huge-dir",       "iova-mode",       "lcores",       "log-level",       "main-lcore",       "mbuf-pool-ops-name",
    "proc-type",      "service-corelist", "service-coremask", "socket-limit", "socket-mem",      "trace",
    "trace-bufsz",    "trace-dir",       "trace-mode",   "vdev",            "vfio-intr",        "vfio-vf-token",
};

} /* namespace */

bool eal_option_takes_value(const char *arg) {
    if (arg[0] != '-') return false;
    if (arg[1] != '-') return arg[1] != '\0' && arg[2] == '\0' && std::strchr(kEalShortValues, arg[1]) != nullptr;
    if (std::strchr(arg, '=') != nullptr) return false;
    for (const char *name : kEalLongValues)
        if (std::strcmp(arg + 2, name) == 0) return true;
    return false;
}

namespace {

/* A cluster of application short options ("-Lc"): its value-taking letter, or 0. The value
 * is attached when *attached is set, else it is the next argument. */
char cluster_value_letter(const char *arg, bool *attached) {
    *attached = false;
    if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0') return 0;
    for (const char *p = arg + 1; *p != '\0'; p++) {
        if (std::strchr(kAppValues, *p) != nullptr) {
            *attached = p[1] != '\0';
            return *p;
        }
    }
    return 0;
}

int region_start(int argc, char **argv) {
    const int separator = eal_separator_index(argc, argv);
    return separator >= 0 ? separator + 1 : 1;
}

/* Walks the application options, calling visit(index, letter, value) for each value-taking
 * cluster (value null when missing) and visit(index, 0, null) for any other argument. Values
 * are stepped over. visit returns false to stop. */
template <typename Visit>
void walk_app_options(int argc, char **argv, Visit visit) {
    for (int i = region_start(argc, argv); i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0) return;
        bool attached = false;
        const char letter = cluster_value_letter(arg, &attached);
        if (letter != 0) {
            const char *value = nullptr;
            const char *p = std::strchr(arg + 1, letter);
            if (attached) {
                value = p + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            }
            if (!visit(i, letter, value)) return;
            continue;
        }
        if (!visit(i, 0, static_cast<const char *>(nullptr))) return;
    }
}

} /* namespace */

int eal_separator_index(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') continue;
        if (std::strcmp(arg, "--") == 0) return i;
        if (eal_option_takes_value(arg)) i++;
    }
    return -1;
}

check_config_scan scan_check_config(int argc, char **argv, const char **path) {
    static const char kOption[] = "--check-config";
    static const char kMissing[] = "--check-config: missing CONFIG path\n";
    *path = nullptr;
    bool seen = false;
    for (int i = region_start(argc, argv); i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        const bool exact = std::strcmp(arg, kOption) == 0;
        const bool with_value = std::strncmp(arg, kOption, sizeof kOption - 1) == 0 && arg[sizeof kOption - 1] == '=';
        if (exact || with_value) {
            if (seen) {
                fputs("--check-config: option may be specified only once\n", stderr);
                return CHECK_CONFIG_BAD;
            }
            seen = true;
            const char *value = nullptr;
            if (exact) {
                if (i + 1 < argc) value = argv[++i];
            } else {
                value = arg + sizeof kOption;
            }
            if (value == nullptr || value[0] == '\0') {
                fputs(kMissing, stderr);
                return CHECK_CONFIG_BAD;
            }
            *path = value;
            continue;
        }
        bool attached = false;
        if (cluster_value_letter(arg, &attached) != 0 && !attached) i++;
    }
    return seen ? CHECK_CONFIG_FOUND : CHECK_CONFIG_NONE;
}

bool scan_version(int argc, char **argv) {
    for (int i = region_start(argc, argv); i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        if (std::strcmp(arg, "--version") == 0) return true;
        if (std::strcmp(arg, "--check-config") == 0) {
            i++;
            continue;
        }
        bool attached = false;
        if (cluster_value_letter(arg, &attached) != 0 && !attached) i++;
    }
    return false;
}

bool scan_input_mode(int argc, char **argv) {
    bool found = false;
    walk_app_options(argc, argv, [&](int, char letter, const char *value) {
        if (letter != 0 && value != nullptr && std::strchr(kInputModes, letter) != nullptr) found = true;
        return !found;
    });
    return found;
}

const char *scan_config_path(int argc, char **argv) {
    const char *path = nullptr;
    walk_app_options(argc, argv, [&](int, char letter, const char *value) {
        if (letter == 'c' && value != nullptr) path = value;
        return true;
    });
    return path;
}
