#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/source_version.h"
#include "jsonout/json_tree.h"
#include "jsonout/json_writer.h"

namespace {

using nrc::cli::kIoError;
using nrc::cli::kSoftware;
using nrc::cli::kUsage;

int policy_error(int status, const char *text) { return nrc::cli::message_with("nrc policy: ", status, text); }
int fail(int status, const char *text) { return nrc::cli::message_with("nrc policy compat: ", status, text); }

}  // namespace

extern "C" int nrc_cli_policy_verify(int argc, char **argv, const char *version) {
    if (argc < 0 || (!argv && argc > 0) || !version) return policy_error(kSoftware, "invalid verify invocation");
    bool json = false;
    bool flags_done = false;
    const char *expect = nullptr;
    const char *path = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) return policy_error(kSoftware, "invalid verify argument");
        if (flags_done) {
            if (path) return policy_error(kUsage, "unknown verify argument");
            path = arg;
        } else if (std::strcmp(arg, "--") == 0) {
            flags_done = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            if (json) return policy_error(kUsage, "duplicate --json");
            json = true;
        } else if (std::strcmp(arg, "--expect-format") == 0) {
            if (expect || i + 1 >= argc || !argv[i + 1])
                return policy_error(kUsage, "--expect-format requires one supported NVPC version");
            expect = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return policy_error(kUsage, "unknown verify argument");
        } else {
            if (path) return policy_error(kUsage, "unknown verify argument");
            path = arg;
        }
    }
    if (!json || !path || !path[0])
        return policy_error(kUsage, "usage: nrc policy verify --json [--expect-format VERSION] [--] PATH");
    char contract[] = "--nvpc-contract-json";
    char expect_flag[] = "--expect-format";
    char separator[] = "--";
    char *args[5];
    int count = 0;
    args[count++] = contract;
    if (expect) {
        args[count++] = expect_flag;
        args[count++] = const_cast<char *>(expect);
    }
    args[count++] = separator;
    args[count++] = const_cast<char *>(path);
    return nrc_cli_verify(count, args, version);
}

extern "C" int nrc_cli_policy_compat(int argc, char **argv) {
    if (argc < 0 || (!argv && argc > 0)) return fail(kSoftware, "invalid invocation");
    if (argc != 1 || !argv[0] || std::strcmp(argv[0], "--json") != 0) return fail(kUsage, "usage: nrc policy compat --json");
    size_t count = 0;
    const char *const *versions = nrc_policy_supported_source_versions(&count);
    if (!versions || count == 0 || count > 1024) return fail(kSoftware, "invalid supported source versions");

    for (size_t i = 0; i < count; ++i)
        if (!versions[i]) return fail(kSoftware, "invalid source version");

    nrc_ir arena{};
    nrc::json::Tree t(&arena);
    nrc_json_node *root = t.object();
    t.add_unsigned(root, "schema_version", 1);
    t.add_unsigned(root, "nvpc_format_version", 2);
    t.add_unsigned(root, "nvpc_default_writer_format_version", 5);
    t.add_unsigned(root, "nvpc_max_format_version", 9);
    nrc_json_node *formats = t.add_array(root, "nvpc_supported_format_versions");
    for (unsigned v = 2; v <= 9; ++v) t.add_unsigned(formats, nullptr, v);
    t.add_string(root, "language_version", "1.4");
    nrc_json_node *sources = t.add_array(root, "supported_source_versions");
    for (size_t i = 0; i < count; ++i) t.add_string(sources, nullptr, versions[i]);
    int status = nrc::cli::kOk;
    nrc_diag slot{};
    if (t.failed()) {
        status = fail(kSoftware, "cannot allocate compatibility report");
    } else if (!nrc_inspect_json_write(stdout, root, 0, &slot)) {
        bool internal_failure = slot.code && std::strcmp(slot.code, "E_INTERNAL") == 0;
        status = fail(internal_failure ? kSoftware : kIoError, slot.message ? slot.message : "cannot write compatibility JSON");
    } else if (std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
        status = fail(kIoError, "cannot write compatibility JSON");
    }
    nrc_diag_clear(&slot);
    nrc_ir_clear(&arena);
    return status;
}
