#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <mruby.h>
#include <mruby/version.h>

#include "cli/cli.h"

namespace {

using nrc::cli::message;

constexpr char kUsage[] =
    "Usage: nrc --version | --help\n"
    "       nrc build --sources DIR --splits DIR -o OUT.nvsg\n"
    "         [--bundle-definition FILE] [--field-catalog FILE]\n"
    "         [--schema-root DIR ...] [--validate-schema-root DIR ...]\n"
    "         [--schema FILE] [--report FILE] [--deterministic]\n"
    "       nrc lint --sources DIR --splits DIR [--schema FILE] [--strict]\n"
    "         [--bundle-definition FILE] [--field-catalog FILE]\n"
    "         [--schema-root DIR ...] [--validate-schema-root DIR ...]\n"
    "       nrc lint --nvsg FILE [--schema FILE] [--strict]\n"
    "       nrc verify FILE [--abi9-contract-json | --nvpc-contract-json]\n"
    "         [--common-envelope]\n"
    "       nrc diff OLD.nvsg NEW.nvsg --impact [--json]\n"
    "       nrc inspect [--json] FILE\n"
    "       nrc inspect --ir --sources DIR --splits DIR\n"
    "         [--bundle-definition FILE] [--field-catalog FILE]\n"
    "         [--schema-root DIR ...] [--validate-schema-root DIR ...]\n"
    "         [--deterministic]\n"
    "       nrc inspect --ir --policy --sources PATH --vocabulary FILE\n"
    "         [--deterministic]\n"
    "       nrc policy build --sources PATH --vocabulary FILE -o OUT.nvpc\n"
    "         --now SIGNED_UNIX_SECONDS --json\n"
    "       nrc policy verify --json [--expect-format VERSION] [--] FILE\n"
    "       nrc policy migrate --sources PATH --json\n"
    "       nrc policy compat --json\n"
    "       nrc geo build --source KIND:PATH [--source KIND:PATH ...]\n"
    "         [--city-source KIND:PATH] [--min-prefixes N] --output nv-geo.db\n"
    "       nrc geo export --input nv-geo.db --output asn.csv\n"
    "\n"
    "inspect --ir writes the resolved signature or policy IR as JSON.\n"
    "Signature inspection requires a field catalog or at least one schema root.\n"
    "SOURCE_DATE_EPOCH pins the clock and is required with --deterministic.\n";

bool write_all(FILE *stream, const char *text) {
    size_t n = std::strlen(text);
    return std::fwrite(text, 1, n, stream) == n && std::fflush(stream) == 0 && !std::ferror(stream);
}

int usage_error() { return write_all(stderr, kUsage) ? nrc::cli::kUsage : nrc::cli::kIoError; }

int version(const char *text) {
    mrb_state *mrb = mrb_open_core(nullptr, nullptr);
    if (!mrb) return message(nrc::cli::kSoftware, "cannot initialize mruby");
    mrb_close(mrb);
    if (std::printf("nrc %s (mruby %s)\n", text, MRUBY_VERSION) < 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
        return message(nrc::cli::kIoError, "cannot write version");
    return nrc::cli::kOk;
}

// Decides between the intermediate-form inspection and the artefact inspection without
// consuming anything: only an "ir" flag name before the first operand selects the former.
bool inspect_wants_ir(int argc, char **argv) {
    static const char *const valued[] = {"splits",        "sources",           "vocabulary",          "schema-root",
                                         "field-catalog", "bundle-definition", "validate-schema-root"};
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || std::strcmp(arg, "-") == 0 || std::strcmp(arg, "--") == 0) return false;
        const char *name = arg + (arg[1] == '-' ? 2 : 1);
        const char *eq = std::strchr(name, '=');
        if (eq) {
            if (nrc::cli::flag(name, static_cast<size_t>(eq - name), "ir")) return true;
            continue;
        }
        if (std::strcmp(name, "ir") == 0) return true;
        for (const char *v : valued)
            if (std::strcmp(name, v) == 0) {
                ++i;
                break;
            }
    }
    return false;
}

int policy(int argc, char **argv, const char *version_text) {
    if (argc >= 1) {
        const char *word = argv[0];
        if (std::strcmp(word, "build") == 0) return nrc_cli_policy_build(argc - 1, argv + 1);
        if (std::strcmp(word, "verify") == 0) return nrc_cli_policy_verify(argc - 1, argv + 1, version_text);
        if (std::strcmp(word, "migrate") == 0) return nrc_cli_policy_migrate(argc - 1, argv + 1);
        if (std::strcmp(word, "compat") == 0) return nrc_cli_policy_compat(argc - 1, argv + 1);
    }
    return message(nrc::cli::kUsage, "policy requires build, verify, migrate or compat");
}

// A standard stream that was closed at start would be handed out again by the next open,
// and whatever nrc then printed would land in that file. Each closed one is held by a
// read-only /dev/null instead, so writes to it fail and are reported as output failures.
void hold_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (held >= 0 && held != fd) close(held);
    }
}

}  // namespace

extern "C" int nrc_cli_main(int argc, char **argv, const char *version_text) {
    hold_closed_standard_streams();
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return message(nrc::cli::kSoftware, "cannot configure output signal handling");
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return version(version_text);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return write_all(stdout, kUsage) ? nrc::cli::kOk : message(nrc::cli::kIoError, "cannot write help");
    if (argc < 2) return usage_error();
    const char *command = argv[1];
    int rest = argc - 2;
    char **args = argv + 2;
    if (std::strcmp(command, "build") == 0) return nrc_cli_build(rest, args);
    if (std::strcmp(command, "inspect") == 0)
        return inspect_wants_ir(rest, args) ? nrc_cli_inspect_ir(rest, args) : nrc_cli_inspect(rest, args);
    if (std::strcmp(command, "diff") == 0) return nrc_cli_diff(rest, args);
    if (std::strcmp(command, "lint") == 0) return nrc_cli_lint(rest, args);
    if (std::strcmp(command, "policy") == 0) return policy(rest, args, version_text);
    if (std::strcmp(command, "verify") == 0) return nrc_cli_verify(rest, args, version_text);
    if (std::strcmp(command, "geo") == 0) return nrc_cli_geo(rest, args);
    return usage_error();
}
