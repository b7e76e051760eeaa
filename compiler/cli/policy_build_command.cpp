#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/atomic_file.h"
#include "cli/cli.h"
#include "cli/policy_build.h"
#include "jsonout/json_tree.h"
#include "jsonout/json_writer.h"

namespace {

using nrc::cli::kIoError;
using nrc::cli::kSoftware;
using nrc::cli::kUsage;

constexpr char kBuildUsage[] =
    "usage: nrc policy build --sources PATH --vocabulary PATH --output PATH --now SIGNED_UNIX_SECONDS --json";

int error(int status, const char *text) { return nrc::cli::message_with("nrc policy: ", status, text); }

int diagnostic_status(const nrc_diag *slot) {
    if (!slot->message) return kSoftware;
    return nrc::cli::status_for_code(slot->code);
}

// An optional '-' and decimal digits only, within a signed 64-bit integer.
bool parse_now(const char *text, int64_t *out) {
    const char *p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    if (!*p) return false;
    uint64_t magnitude = 0;
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t d = static_cast<uint64_t>(*p - '0');
        if (magnitude > (limit - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

void number(nrc::json::Tree &t, nrc_json_node *parent, const char *name, uint32_t value) {
    t.add_unsigned(parent, name, value);
}

void str(nrc::json::Tree &t, nrc_json_node *parent, const char *name, nrc_policy_str s) {
    t.add_string(parent, name, s.bytes, s.length);
}

void diagnostics(nrc::json::Tree &t, nrc_json_node *parent, const char *name, const nrc_policy_diagnostic *list,
                 uint64_t count) {
    nrc_json_node *array = t.add_array(parent, name);
    for (uint64_t i = 0; i < count && !t.failed(); ++i) {
        const nrc_policy_diagnostic &d = list[i];
        nrc_json_node *o = t.add_object(array, nullptr);
        t.add_string(o, "severity", d.severity == 0 ? "error" : "warning");
        t.add_string(o, "code", d.code ? d.code : "");
        if (d.file && d.file[0]) t.add_string(o, "file", d.file);
        if (d.line) number(t, o, "line", d.line);
        if (d.column) number(t, o, "column", d.column);
        t.add_string(o, "message", d.message, d.message_length);
    }
}

nrc_json_node *envelope(nrc_ir *arena, const nrc_policy_build_result &r, const char *output) {
    nrc::json::Tree t(arena);
    nrc_json_node *root = t.object();
    nrc_json_node *report = t.add_object(root, "report");
    str(t, report, "revision", r.revision);
    str(t, report, "source_bundle_id", r.source_bundle_id);
    nrc_json_node *ceilings = t.add_object(report, "ceilings");
    number(t, ceilings, "max_chains", r.ceilings.max_chains);
    number(t, ceilings, "max_rules", r.ceilings.max_rules);
    number(t, ceilings, "max_conditions_per_rule", r.ceilings.max_conditions_per_rule);
    number(t, ceilings, "max_condition_depth", r.ceilings.max_condition_depth);
    number(t, ceilings, "max_values_per_leaf", r.ceilings.max_values_per_leaf);
    number(t, ceilings, "max_relabels", r.ceilings.max_relabels);
    nrc_json_node *apps = t.add_array(report, "resolved_apps");
    for (uint64_t i = 0; i < r.resolved_app_count && !t.failed(); ++i) {
        const nrc_policy_resolved_app &a = r.resolved_apps[i];
        nrc_json_node *o = t.add_object(apps, nullptr);
        str(t, o, "source_token", a.source_token);
        number(t, o, "id", a.id);
        str(t, o, "name", a.name);
        str(t, o, "slug", a.slug);
        str(t, o, "category", a.category);
        str(t, o, "origin", a.origin);
        str(t, o, "storage", a.storage);
    }
    nrc_json_node *overrides = t.add_array(report, "vendor_labels_overridden");
    for (uint64_t i = 0; i < r.override_count && !t.failed(); ++i) {
        const nrc_policy_label_override &v = r.vendor_labels_overridden[i];
        nrc_json_node *o = t.add_object(overrides, nullptr);
        number(t, o, "id", v.id);
        str(t, o, "name", v.name);
        str(t, o, "slug", v.slug);
        str(t, o, "category", v.category);
        nrc_json_node *relabels = t.add_array(o, "relabels");
        for (uint64_t k = 0; k < v.relabel_count && !t.failed(); ++k) str(t, relabels, nullptr, v.relabels[k]);
    }
    nrc_json_node *notes = t.add_array(report, "notes");
    for (uint64_t i = 0; i < r.note_count && !t.failed(); ++i) {
        nrc_json_node *o = t.add_object(notes, nullptr);
        str(t, o, "policy", r.notes[i].policy);
        str(t, o, "text", r.notes[i].text);
    }
    diagnostics(t, report, "warnings", r.warnings, r.warning_count);
    diagnostics(t, root, "diagnostics", r.diagnostics, r.diagnostic_count);
    t.add_string(root, "artifact", r.artefact_present ? output : "");
    return t.failed() ? nullptr : root;
}

struct Arguments {
    bool json = false;
    const char *output = nullptr;
    const char *sources = nullptr;
    const char *vocabulary = nullptr;
    const char *now = nullptr;
};

// 0 when the arguments are complete, else the exit status after the message.
int parse(int argc, char **argv, Arguments *a) {
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg) return error(kSoftware, "invalid build argument");
        if (std::strcmp(arg, "--json") == 0) {
            if (a->json) return error(kUsage, "duplicate --json");
            a->json = true;
            continue;
        }
        const char *eq = std::strchr(arg, '=');
        size_t name_length = eq ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        const char **slot = nullptr;
        if (nrc::cli::flag(arg, name_length, "-o") || nrc::cli::flag(arg, name_length, "--output")) slot = &a->output;
        else if (nrc::cli::flag(arg, name_length, "--sources")) slot = &a->sources;
        else if (nrc::cli::flag(arg, name_length, "--vocabulary")) slot = &a->vocabulary;
        else if (nrc::cli::flag(arg, name_length, "--now")) slot = &a->now;
        else return error(kUsage, "unknown build argument");
        if (*slot) return error(kUsage, "duplicate build argument");
        const char *value;
        if (eq) {
            value = eq + 1;
        } else {
            if (i + 1 >= argc || !argv[i + 1]) return error(kUsage, "missing build argument value");
            value = argv[++i];
        }
        if (!value[0]) return error(kUsage, "empty build argument value");
        *slot = value;
    }
    return 0;
}

// Copies the staged document to standard output; false on any failure.
bool copy_out(FILE *staged) {
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, staged)) > 0)
        if (std::fwrite(buffer, 1, n, stdout) != n) return false;
    return !std::ferror(staged) && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int run(const Arguments &a, int64_t now) {
    nrc_policy_options options{a.sources, a.vocabulary, now};
    nrc_policy_build_result result{};
    nrc_diag slot{};
    if (!nrc_policy_build_paths(&options, &result, &slot)) {
        int status = diagnostic_status(&slot);
        int printed = error(status, slot.message ? slot.message : "policy build failed");
        nrc_diag_clear(&slot);
        return printed;
    }
    nrc_ir json_arena{};
    int status = result.artefact_present ? nrc::cli::kOk : nrc::cli::kFailure;
    FILE *staged = nullptr;
    nrc_json_node *root = envelope(&json_arena, result, a.output);
    if (!root) {
        status = error(kSoftware, "cannot allocate policy JSON");
    } else if (!nrc::cli::stdout_writable()) {
        status = error(kIoError, "cannot write policy JSON");
    } else if (!(staged = std::tmpfile())) {
        status = error(kIoError, "cannot stage policy JSON");
    } else if (!nrc_inspect_json_write(staged, root, 0, &slot) || std::fputc('\n', staged) == EOF ||
               std::fflush(staged) != 0 || std::fseek(staged, 0, SEEK_SET) != 0) {
        bool internal_failure = slot.code && std::strcmp(slot.code, "E_INTERNAL") == 0;
        status = error(internal_failure ? kSoftware : kIoError, "cannot stage policy JSON");
    } else if (result.artefact_present &&
               !nrc_atomicfile_write(a.output, result.artefact.bytes, result.artefact.size, 0644, &slot)) {
        bool internal_failure = slot.code && std::strcmp(slot.code, "E_INTERNAL") == 0;
        status = error(internal_failure ? kSoftware : kIoError,
                       slot.message ? slot.message : "cannot publish policy artifact");
    } else if (!copy_out(staged)) {
        status = error(kIoError, "cannot write policy JSON");
    }
    if (staged && std::fclose(staged) != 0 && status != kIoError)
        status = error(kIoError, "cannot close staged policy JSON");
    nrc_diag_clear(&slot);
    nrc_ir_clear(&json_arena);
    nrc_policy_build_result_clear(&result);
    return status;
}

}  // namespace

extern "C" int nrc_cli_policy_build(int argc, char **argv) {
    if (argc < 0 || (!argv && argc > 0)) return error(kSoftware, "invalid build invocation");
    Arguments a;
    if (int status = parse(argc, argv, &a)) return status;
    int64_t now = 0;
    if (!a.json || !a.sources || !a.vocabulary || !a.output || !a.now || !parse_now(a.now, &now))
        return error(kUsage, kBuildUsage);
    return run(a, now);
}
