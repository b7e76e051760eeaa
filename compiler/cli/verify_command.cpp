#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "frontend/text_helpers.h"
#include "jsonout/json_tree.h"
#include "jsonout/json_writer.h"
#include "verify/abi9_verify.h"
#include "verify/nvpolicy_verify.h"

namespace {

using nrc::cli::kIoError;
using nrc::cli::kSoftware;
using nrc::cli::kUsage;

constexpr char kSignatureUsage[] = "usage: nrc verify --abi9-contract-json [--common-envelope] <path>";
constexpr char kPolicyUsage[] = "usage: nrc verify --nvpc-contract-json [--expect-format VERSION] <path>";
constexpr char kSignatureSpec[] = "fd25d0f50a9d71a81300d7101d10f5a7d55fdcbffeabecf529448a87889c351f";
constexpr char kPolicySpec[] = "ba5ade23973a32d16edfb2b1bdfd41e05eb8b7f84d7f9eaebe0ae2953ba218ec";
constexpr size_t kPolicyLimit = (size_t{1} << 20) + 1;
constexpr size_t kBundleLimit = (size_t{16} << 20) + 1;

int error(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
int error(int status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = std::fputs("nrc verify: ", stderr) >= 0 && std::vfprintf(stderr, format, args) >= 0 &&
              std::fputc('\n', stderr) != EOF && std::fflush(stderr) == 0;
    va_end(args);
    return ok ? status : kIoError;
}

const char *abi9_code(int number) {
    static const char *const names[] = {
        "ok",               "file_size",        "header_magic",    "header_abi",         "header_flags",
        "header_timestamp", "header_uuid",      "header_body_size", "header_body_hash",  "header_crc",
        "header_reserved",  "directory_bounds", "directory_order", "directory_flags",    "section_presence",
        "section_alignment", "section_overlap", "section_crc",     "padding_nonzero",    "table_header",
        "pool_header",      "pool_reference",   "pool_canonical",  "record_reserved",    "record_enum",
        "record_flags",     "record_range",     "record_reference", "record_canonical",  "identity_duplicate",
        "graph_invalid",    "metadata_invalid", "field_contract",  "kv_contract",        "matcher_ac",
        "matcher_hostname", "manifest_mismatch", "packet_work"};
    if (number < 0 || number > 37) return nullptr;
    return names[number];
}

int envelope(const char *version, bool policy, const char *state, const char *code, uint32_t section_type,
             uint64_t offset) {
    nrc_ir arena{};
    nrc::json::Tree t(&arena);
    nrc_json_node *root = t.object();
    t.add_unsigned(root, "schema_version", 1);
    t.add_string(root, "state", state);
    if (code) {
        nrc_json_node *fault = t.add_object(root, "fault");
        t.add_string(fault, "code", code);
        t.add_unsigned(fault, "section_type", section_type);
        t.add_unsigned(fault, "offset", offset);
    } else {
        t.add_null(root, "fault");
    }
    nrc_json_node *identity = t.add_object(root, "identity");
    t.add_string(identity, "binary_version", version);
    t.add_string(identity, "build_identity", "development");
    t.add_unsigned(identity, policy ? "format_version" : "abi", policy ? 9 : 13);
    t.add_string(identity, "spec_sha256", policy ? kPolicySpec : kSignatureSpec);
    int status = 0;
    nrc_diag slot{};
    if (t.failed()) {
        status = error(kSoftware, "cannot write verifier result");
    } else if (!nrc_inspect_json_write(stdout, root, 0, &slot) || std::fputc('\n', stdout) == EOF ||
               std::fflush(stdout) != 0) {
        bool internal_failure = slot.code && std::strcmp(slot.code, "E_INTERNAL") == 0;
        status = error(internal_failure ? kSoftware : kIoError, "cannot write verifier result");
    }
    nrc_diag_clear(&slot);
    nrc_ir_clear(&arena);
    return status;
}

struct Options {
    bool abi9 = false;
    bool nvpc = false;
    bool common = false;
    const char *expect = nullptr;
    const char *path = nullptr;
    size_t paths = 0;
    const char *unknown = nullptr;
};

// Reads at most `limit` bytes once the kind is known; 0 or the exit status.
int read_artifact(const char *path, const Options &o, bool *policy, unsigned char **data, size_t *size) {
    char reason[256];
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return error(nrc::cli::kNoInput, "read %s: open %s: %s", path, path,
                             nrc::cli::lower_error_text(errno, reason, sizeof reason));
    size_t capacity = 8192, length = 0, limit = 4;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(capacity));
    if (!buffer) {
        ::close(fd);
        return error(kSoftware, "cannot allocate verifier input");
    }
    bool kind_known = false;
    for (;;) {
        if (length == limit) {
            if (kind_known) break;
            kind_known = true;
            *policy = o.nvpc || (!o.abi9 && length == 4 && std::memcmp(buffer, "NVPC", 4) == 0);
            limit = *policy ? kPolicyLimit : kBundleLimit;
        }
        if (length == capacity) {
            size_t grown = capacity * 2 < limit ? capacity * 2 : limit;
            auto *bigger = static_cast<unsigned char *>(std::realloc(buffer, grown));
            if (!bigger) {
                std::free(buffer);
                ::close(fd);
                return error(kSoftware, "cannot allocate verifier input");
            }
            buffer = bigger;
            capacity = grown;
        }
        size_t want = (limit < capacity ? limit : capacity) - length;
        ssize_t n = ::read(fd, buffer + length, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            std::free(buffer);
            ::close(fd);
            return error(nrc::cli::kNoInput, "read %s: read %s: %s", path, path,
                         nrc::cli::lower_error_text(err, reason, sizeof reason));
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!kind_known) *policy = o.nvpc || (!o.abi9 && length == 4 && std::memcmp(buffer, "NVPC", 4) == 0);
    *data = buffer;
    *size = length;
    return 0;
}

}  // namespace

extern "C" int nrc_cli_verify(int argc, char **argv, const char *version) {
    if (argc < 0 || (!argv && argc) || !version) return error(kSoftware, "invalid verifier invocation");
    Options o;
    bool options_done = false;
    bool expect_seen = false;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) return error(kSoftware, "invalid verifier argument");
        if (!options_done && std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (!options_done && std::strcmp(arg, "--abi9-contract-json") == 0) {
            o.abi9 = true;
        } else if (!options_done && std::strcmp(arg, "--nvpc-contract-json") == 0) {
            o.nvpc = true;
        } else if (!options_done && std::strcmp(arg, "--common-envelope") == 0) {
            o.common = true;
        } else if (!options_done && std::strcmp(arg, "--expect-format") == 0) {
            const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (expect_seen || !value || std::strlen(value) != 1 || value[0] < '1' || value[0] > '9')
                return error(kUsage, "--expect-format requires one supported NVPC version");
            expect_seen = true;
            o.expect = value;
            ++i;
        } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            if (!o.unknown) o.unknown = arg;
        } else {
            o.path = arg;
            ++o.paths;
        }
    }
    bool contract = o.abi9 || o.nvpc;
    const char *usage = o.nvpc ? kPolicyUsage : kSignatureUsage;
    if (o.unknown) {
        nrc_ir arena{};
        nrc_diag slot{};
        char *quoted = nrc_ir_quote_n(&arena, o.unknown, std::strlen(o.unknown), &slot);
        int status = quoted ? error(kUsage, "unknown flag %s%s%s", quoted, contract || o.common ? "; " : "",
                                    contract || o.common ? usage : "")
                            : error(kSoftware, "cannot format verifier arguments");
        nrc_ir_clear(&arena);
        nrc_diag_clear(&slot);
        return status;
    }
    if (o.abi9 && o.nvpc)
        return error(kUsage, "%s; %s", "--abi9-contract-json and --nvpc-contract-json are mutually exclusive",
                     kSignatureUsage);
    if (o.common && o.nvpc)
        return error(kUsage, "%s; %s", "--common-envelope is available only with --abi9-contract-json", kPolicyUsage);
    if (o.common && !contract)
        return error(kUsage, "%s; %s", "--common-envelope requires --abi9-contract-json", kSignatureUsage);
    if (o.expect && !o.nvpc)
        return error(kUsage, "%s; %s", "--expect-format requires --nvpc-contract-json", kSignatureUsage);
    if (o.paths != 1)
        return error(kUsage, "verify requires exactly one artifact path, got %zu%s%s", o.paths, contract ? "; " : "",
                     contract ? usage : "");

    bool policy = false;
    unsigned char *data = nullptr;
    size_t size = 0;
    if (int status = read_artifact(o.path, o, &policy, &data, &size)) return status;

    const char *state;
    const char *code = nullptr;
    uint32_t section_type = 0;
    uint64_t offset = 0;
    char detail[192] = "";
    int rc;
    if (policy) {
        nv_nvpolicy_verify_report report{};
        rc = o.expect ? nv_nvpolicy_verify_format(data, size, static_cast<uint32_t>(o.expect[0] - '0'), &report)
                      : nv_nvpolicy_verify(data, size, &report);
        std::free(data);
        if (rc < 0) return error(kSoftware, "verifier produced invalid result %d", rc);
        state = rc == 0 ? "accepted" : "rejected";
        if (rc > 0) {
            code = nv_nvpolicy_verify_code_name(rc);
            section_type = report.section;
            offset = report.offset;
            std::snprintf(detail, sizeof detail, "%s", report.message);
        }
    } else {
        nvsg_abi9_result result{};
        rc = o.common ? nvsg_abi9_verify_common_envelope(data, size, &result) : nvsg_abi9_verify(data, size, &result);
        std::free(data);
        if (rc == 0) {
            state = o.common ? "incomplete" : "accepted";
        } else if (rc == -1) {
            state = "incomplete";
        } else if (rc > 0 && abi9_code(rc)) {
            state = "rejected";
            code = abi9_code(rc);
            section_type = result.section_type;
            offset = result.offset;
            std::snprintf(detail, sizeof detail, "%s", result.message);
        } else {
            return error(kSoftware, "verifier produced invalid result %d", rc);
        }
    }
    int outcome = std::strcmp(state, "accepted") == 0   ? nrc::cli::kOk
                  : std::strcmp(state, "rejected") == 0 ? nrc::cli::kFailure
                                                        : nrc::cli::kIncomplete;
    if (contract) {
        int status = envelope(version, policy, state, code, section_type, offset);
        return status ? status : outcome;
    }
    if (outcome == nrc::cli::kOk) {
        if (std::fputs("ok\n", stdout) < 0 || std::fflush(stdout) != 0) return error(kIoError, "cannot write verifier result");
        return outcome;
    }
    if (outcome == nrc::cli::kFailure)
        return error(outcome, "rejected: code=%s section_type=%u offset=%llu: %s", code, section_type,
                     static_cast<unsigned long long>(offset), detail);
    return error(outcome, "incomplete: ABI 9 validation is not complete");
}
