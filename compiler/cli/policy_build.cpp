#include "cli/policy_build.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/cli.h"

namespace {

using nrc::cli::holds_failure;

bool internal(nrc_diag *slot, const char *message) {
    nrc::cli::record(slot, nullptr, "E_INTERNAL", message);
    if (slot) slot->code = "E_INTERNAL";
    return false;
}

bool ready(const nrc_policy_build_result *r, nrc_diag *slot) {
    if (holds_failure(slot)) return false;
    if (!r || r->arena.blocks || r->artefact.bytes || r->artefact_present || r->note_count || r->resolved_app_count ||
        r->override_count || r->diagnostic_count)
        return internal(slot, "policy build result must be empty");
    return true;
}

// The accumulated diagnostics of one build; texts stay with their owners until the
// report copies them.
struct NoteList {
    nrc_policy_note *items = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
    ~NoteList() { std::free(items); }
};

bool append(NoteList *list, const nrc_policy_note *entries, uint64_t count, nrc_diag *slot) {
    if (!entries && count) return internal(slot, "missing policy build diagnostics");
    if (count > UINT64_MAX - list->count) return internal(slot, "too many policy build diagnostics");
    if (list->count + count > list->capacity) {
        uint64_t grown = std::max<uint64_t>(list->capacity * 2, list->count + count);
        if (grown > SIZE_MAX / sizeof(nrc_policy_note)) return internal(slot, "too many policy build diagnostics");
        auto *items = static_cast<nrc_policy_note *>(std::realloc(list->items, grown * sizeof(nrc_policy_note)));
        if (!items) return internal(slot, "out of memory accumulating policy diagnostics");
        list->items = items;
        list->capacity = grown;
    }
    for (uint64_t i = 0; i < count; ++i) list->items[list->count++] = entries[i];
    return true;
}

nrc_policy_note error_note(const char *code, const char *message, size_t length) {
    nrc_policy_note n{};
    n.severity = NRC_POLICY_ERROR;
    n.code = code;
    n.message = nrc_policy_str{message, length};
    return n;
}

bool complete_input_failure(const nrc_diag &d) {
    return d.message && d.file && !(d.code && std::strcmp(d.code, "E_INTERNAL") == 0);
}

bool lower_hex(nrc_policy_str text, uint64_t *value) {
    if (text.length != 16) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < 16; ++i) {
        char c = text.bytes[i];
        if (c >= '0' && c <= '9') v = v << 4 | static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v << 4 | static_cast<uint64_t>(c - 'a' + 10);
        else return false;
    }
    *value = v;
    return true;
}

uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool hex_text(nrc_ir *arena, uint64_t value, nrc_policy_str *out) {
    char *text = static_cast<char *>(nrc_ir_alloc(arena, 17, 1));
    if (!text) return false;
    std::snprintf(text, 17, "%016llx", static_cast<unsigned long long>(value));
    *out = nrc_policy_str{text, 16};
    return true;
}

struct Owned {
    nrc_policy_result lowering{};
    nrc_nvpc_output artefact{};
    nrc_diag slot{};
    ~Owned() {
        nrc_policy_result_clear(&lowering);
        nrc_nvpc_output_clear(&artefact);
        nrc_diag_clear(&slot);
    }
};

// Converts the report's sorted notes into the result's diagnostic records.
nrc_policy_diagnostic *diagnostics_of(nrc_ir *arena, const nrc_policy_note *notes, uint64_t count) {
    if (count == 0) return nullptr;
    auto *out = static_cast<nrc_policy_diagnostic *>(nrc_ir_alloc(arena, count, sizeof(nrc_policy_diagnostic)));
    if (!out) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        const nrc_policy_note &n = notes[i];
        out[i] = nrc_policy_diagnostic{n.severity,
                                       n.code,
                                       n.file.length ? n.file.bytes : nullptr,
                                       static_cast<uint32_t>(n.position),
                                       static_cast<uint32_t>(n.position >> 32),
                                       n.message.bytes,
                                       n.message.length};
    }
    return out;
}

bool build_prepared(nrc_policy_compilation *c, int64_t now, nrc_policy_build_result *result, nrc_diag *slot) {
    const nrc_vocabulary &vocabulary = c->vocabulary;
    NoteList notes;
    Owned owned;

    static const char kBundleId[] = "source_bundle_id must be exactly 16 lower-case hexadecimal characters";
    uint64_t bundle_id = 0;
    bool bundle_id_valid = lower_hex(vocabulary.source_bundle_id, &bundle_id);
    if (!bundle_id_valid) {
        nrc_policy_note n = error_note("E579", kBundleId, sizeof kBundleId - 1);
        if (!append(&notes, &n, 1, slot)) return false;
    }

    nrc_nvpc_limits ceilings = vocabulary.ceilings;
    nrc_diag limits{};
    if (!nrc_nvpc_validate_limits(&vocabulary.ceilings, &limits)) {
        if (!complete_input_failure(limits)) {
            if (!holds_failure(slot)) *slot = limits;
            else nrc_diag_clear(&limits);
            slot->code = "E_INTERNAL";
            return false;
        }
        // The message must outlive this frame: the result arena keeps it.
        char *text = static_cast<char *>(nrc_ir_alloc(&result->arena, limits.message_len + 1, 1));
        if (!text) {
            nrc_diag_clear(&limits);
            return internal(slot, "out of memory");
        }
        std::memcpy(text, limits.message, limits.message_len);
        nrc_policy_note n = error_note("E576", text, limits.message_len);
        nrc_diag_clear(&limits);
        if (!append(&notes, &n, 1, slot)) return false;
        ceilings = nrc_nvpc_default_limits();
    }

    for (uint64_t i = 0; i < c->preflight_count; ++i) {
        const nrc_policy_diagnostic &d = c->preflight[i];
        nrc_policy_note n{};
        n.severity = d.severity;
        n.code = d.code;
        n.file = nrc_policy_str{d.file ? d.file : "", d.file ? std::strlen(d.file) : 0};
        n.position = uint64_t{d.line} | uint64_t{d.column} << 32;
        n.message = nrc_policy_str{d.message, d.message_length};
        if (!append(&notes, &n, 1, slot)) return false;
    }

    bool lowered = false;
    if (c->source_ready) {
        std::vector<nrc_policy_live_app> apps(vocabulary.apps, vocabulary.apps + vocabulary.app_count);
        nrc_policy_inputs inputs{apps.size(), apps.data(), ceilings, now, vocabulary.categories_present,
                                 vocabulary.category_count, vocabulary.categories, vocabulary.vendor_count,
                                 vocabulary.vendors};
        lowered = nrc_policy_build(&c->ir, &inputs, &owned.lowering, &owned.slot);
        if (holds_failure(&owned.slot)) {
            if (!holds_failure(slot)) {
                *slot = owned.slot;
                owned.slot = nrc_diag{};
            }
            return false;
        }
        if (!append(&notes, owned.lowering.notes, owned.lowering.note_count, slot)) return false;
    }

    bool has_error = false;
    for (uint64_t i = 0; i < notes.count; ++i) has_error = has_error || notes.items[i].severity == NRC_POLICY_ERROR;
    bool emitted = c->source_ready && lowered && !has_error;
    nrc_policy_str revision{"", 0};
    nrc_policy_str bundle_text = bundle_id_valid ? vocabulary.source_bundle_id : nrc_policy_str{"", 0};
    if (emitted) {
        nrc_nvpc_build_options options{bundle_id, vocabulary.ceilings};
        nrc_diag encode{};
        if (nrc_nvpc_build(&owned.lowering.model, &options, &owned.artefact, nullptr, &encode)) {
            if (!hex_text(&result->arena, le64(owned.artefact.bytes + 16), &revision) ||
                !hex_text(&result->arena, le64(owned.artefact.bytes + 24), &bundle_text))
                return internal(slot, "out of memory");
        } else if (complete_input_failure(encode)) {
            static const char kPrefix[] = "NVPC emission or self-verification failed: ";
            size_t length = sizeof kPrefix - 1 + encode.message_len;
            char *text = static_cast<char *>(nrc_ir_alloc(&result->arena, length + 1, 1));
            if (!text) {
                nrc_diag_clear(&encode);
                return internal(slot, "out of memory recording policy emission error");
            }
            std::memcpy(text, kPrefix, sizeof kPrefix - 1);
            std::memcpy(text + sizeof kPrefix - 1, encode.message, encode.message_len);
            nrc_diag_clear(&encode);
            nrc_policy_note n = error_note("E581", text, length);
            if (!append(&notes, &n, 1, slot)) return false;
        } else {
            if (!holds_failure(slot)) *slot = encode;
            else nrc_diag_clear(&encode);
            slot->code = "E_INTERNAL";
            return false;
        }
    }

    nrc_policy_report_inputs inputs{emitted ? &c->ir : nullptr,
                                    emitted ? &owned.lowering.model : nullptr,
                                    vocabulary.app_count,
                                    vocabulary.apps,
                                    vocabulary.ceilings,
                                    revision,
                                    bundle_text,
                                    notes.count,
                                    notes.items};
    nrc_policy_report report{};
    uint64_t sorted_count = 0;
    nrc_policy_note *sorted = nullptr;
    if (!nrc_policy_report_build(&inputs, &result->arena, &report, &sorted_count, &sorted, slot)) return false;

    result->revision = report.revision;
    result->source_bundle_id = report.source_bundle_id;
    result->ceilings = report.ceilings;
    result->resolved_app_count = report.resolved_app_count;
    result->resolved_apps = report.resolved_apps;
    result->override_count = report.override_count;
    result->vendor_labels_overridden = report.overrides;
    result->note_count = report.note_count;
    result->notes = report.notes;
    result->warnings = diagnostics_of(&result->arena, report.warnings, report.warning_count);
    result->diagnostics = diagnostics_of(&result->arena, sorted, sorted_count);
    if ((report.warning_count && !result->warnings) || (sorted_count && !result->diagnostics))
        return internal(slot, "out of memory");
    result->warning_count = report.warning_count;
    result->diagnostic_count = sorted_count;
    if (owned.artefact.bytes) {
        result->artefact = owned.artefact;
        owned.artefact = nrc_nvpc_output{};
        result->artefact_present = true;
    }
    return true;
}

bool finish(nrc_policy_compilation *c, bool prepared, int64_t now, nrc_policy_build_result *result, nrc_diag *slot) {
    bool ok = prepared && build_prepared(c, now, result, slot);
    nrc_policy_compilation_clear(c);
    if (!ok) nrc_policy_build_result_clear(result);
    return ok;
}

}  // namespace

extern "C" bool nrc_policy_build_paths(const nrc_policy_options *options, nrc_policy_build_result *result,
                                       nrc_diag *diag) {
    if (!ready(result, diag)) return false;
    nrc_policy_compilation *c = nullptr;
    bool prepared = nrc_prepare_policy(options, &c, diag);
    return finish(c, prepared, options ? options->now : 0, result, diag);
}

extern "C" bool nrc_policy_build_sources(const nrc_policy_source *sources, uint64_t count,
                                         const nrc_vocabulary *vocabulary, int64_t now,
                                         nrc_policy_build_result *result, nrc_diag *diag) {
    if (!ready(result, diag)) return false;
    nrc_policy_compilation *c = nullptr;
    bool prepared = nrc_prepare_policy_sources(sources, count, vocabulary, &c, diag);
    return finish(c, prepared, now, result, diag);
}

extern "C" void nrc_policy_build_result_clear(nrc_policy_build_result *result) {
    if (!result) return;
    nrc_nvpc_output_clear(&result->artefact);
    nrc_ir_clear(&result->arena);
    *result = nrc_policy_build_result{};
}
