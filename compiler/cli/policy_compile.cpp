#include "cli/policy_compile.h"

#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/source_files.h"
#include "cli/vocabulary.h"
#include "frontend/block_registry.h"
#include "frontend/decl_collect.h"
#include "frontend/lower.h"
#include "frontend/text_helpers.h"
#include "frontend/vm.h"
#include "policy/sort.h"

namespace {

using nrc::cli::SourceContext;

struct FieldNames {
    const char *names[32];
    size_t count;
};

FieldNames policy_field_names() {
    FieldNames f{};
    for (size_t i = 0; i < nrc_policy_field_count() && i < 32; ++i) f.names[f.count++] = nrc_policy_field_name(i);
    return f;
}

bool preflight_coded(SourceContext *ctx, nrc_policy_compilation *c, const char *code, const char *file, uint32_t line,
                     uint32_t column, const char *message, size_t length) {
    if (c->preflight_count == c->preflight_capacity) {
        if (c->preflight_count >= SIZE_MAX / 2 / sizeof(nrc_policy_diagnostic))
            return nrc::cli::fail(ctx, nullptr, "E_INTERNAL", "too many source diagnostics");
        uint64_t grown = c->preflight_capacity ? c->preflight_capacity * 2 : 8;
        auto *items = static_cast<nrc_policy_diagnostic *>(nrc::cli::allocate(ctx, grown, sizeof(nrc_policy_diagnostic)));
        if (!items) return false;
        if (c->preflight_count) std::memcpy(items, c->preflight, c->preflight_count * sizeof(nrc_policy_diagnostic));
        c->preflight = items;
        c->preflight_capacity = grown;
    }
    const char *file_copy = nullptr;
    if (file) {
        char *f = static_cast<char *>(nrc::cli::allocate(ctx, std::strlen(file) + 1, 1));
        if (!f) return false;
        std::memcpy(f, file, std::strlen(file));
        file_copy = f;
    }
    char *m = static_cast<char *>(nrc::cli::allocate(ctx, length + 1, 1));
    if (!m) return false;
    if (length) std::memcpy(m, message, length);
    c->preflight[c->preflight_count++] = nrc_policy_diagnostic{0, code, file_copy, line, column, m, length};
    return true;
}

// A source problem becomes a preflight diagnostic; a failure of the machine moves into
// the context's slot and ends the preparation.
bool preflight_capture(SourceContext *ctx, nrc_policy_compilation *c, nrc_diag *slot) {
    bool internal = slot->code && std::strcmp(slot->code, "E_INTERNAL") == 0;
    if (!internal && slot->code && slot->file && slot->message) {
        const char *code = std::strcmp(slot->code, "E604") == 0 ? "E604"
                           : std::strcmp(slot->code, "E605") == 0 ? "E605"
                                                                  : "E579";
        bool ok = preflight_coded(ctx, c, code, slot->file, slot->line, slot->column, slot->message, slot->message_len);
        nrc_diag_clear(slot);
        return ok;
    }
    if (!nrc::cli::holds_failure(ctx->diag)) {
        nrc_diag moved = *slot;
        moved.code = "E_INTERNAL";
        *ctx->diag = moved;
        *slot = nrc_diag{};
    }
    nrc_diag_clear(slot);
    return false;
}

struct WhereCallback {
    SourceContext *ctx;
    nrc_policy_compilation *compilation;
};

// Lowers every where-clause of the collected declarations in collection order. With a
// callback each failed lowering is handed to it and the walk goes on.
bool lower_declaration_wheres(nrc_lower *lower, nrc_policy_decl *first, WhereCallback *callback) {
    auto one = [&](nrc_policy_where &where) {
        if (!where.given) return true;
        if (nrc_lower_policy_where(lower, &where, &where.lowered)) return true;
        if (!callback) return false;
        return preflight_capture(callback->ctx, callback->compilation, lower->diag);
    };
    for (nrc_policy_decl *d = first; d; d = d->next) {
        bool ok = true;
        switch (d->decl_kind) {
        case NRC_POLICY_RULE: ok = one(d->rule.where); break;
        case NRC_POLICY_RELABEL: ok = one(d->relabel.where); break;
        case NRC_POLICY_CLASSIFIER:
            for (uint64_t i = 0; ok && i < d->classifier.value_count; ++i) ok = one(d->classifier.values[i].where);
            break;
        case NRC_POLICY_SCORE:
            for (uint64_t i = 0; ok && i < d->score.term_count; ++i) ok = one(d->score.terms[i].where);
            break;
        default: break;
        }
        if (!ok) return false;
    }
    return true;
}

struct SortSources {
    nrc_policy_source *items;
};

bool less_sources(void *data, uint64_t i, uint64_t j) {
    auto *s = static_cast<SortSources *>(data);
    return std::strcmp(s->items[i].name, s->items[j].name) < 0;
}

void swap_sources(void *data, uint64_t i, uint64_t j) {
    auto *s = static_cast<SortSources *>(data);
    nrc_policy_source t = s->items[i];
    s->items[i] = s->items[j];
    s->items[j] = t;
}

// Opens the block list and installs the declaration collectors with the policy's
// condition fields.
bool install_collectors(SourceContext *ctx, const FieldNames &fields) {
    ctx->blocks = nrc_blocks_open(ctx->vm, ctx->diag);
    if (!ctx->blocks) return false;
    mrb_state *mrb = nrc_vm_state(ctx->vm);
    return nrc_record_install(mrb, fields.names, fields.count, ctx->diag) &&
           nrc_record_policy_install(mrb, 1, ctx->diag);
}

bool prepare_sources(SourceContext *ctx, nrc_policy_compilation *c, const nrc_policy_source *sources, uint64_t count) {
    nrc_policy_source *sorted = nullptr;
    if (count) {
        sorted = static_cast<nrc_policy_source *>(nrc::cli::allocate(ctx, count, sizeof(nrc_policy_source)));
        if (!sorted) return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        if (!sources[i].name || (!sources[i].bytes && sources[i].length))
            return nrc::cli::fail(ctx, nullptr, "E_INTERNAL", "invalid policy source span or name");
        size_t name_length = std::strlen(sources[i].name);
        char *name = static_cast<char *>(nrc::cli::allocate(ctx, name_length + 1, 1));
        char *bytes = static_cast<char *>(nrc::cli::allocate(ctx, sources[i].length + 1, 1));
        if (!name || !bytes) return false;
        std::memcpy(name, sources[i].name, name_length);
        if (sources[i].length) std::memcpy(bytes, sources[i].bytes, sources[i].length);
        sorted[i] = nrc_policy_source{name, bytes, sources[i].length};
    }
    SortSources sort{sorted};
    nrc_sort_go(count, less_sources, swap_sources, &sort);

    ctx->vm = nrc_vm_open(ctx->diag);
    if (!ctx->vm) return false;

    nrc_source **parsed = nullptr;
    if (count) {
        parsed = static_cast<nrc_source **>(nrc::cli::allocate(ctx, count, sizeof(nrc_source *)));
        if (!parsed) return false;
    }
    for (uint64_t i = 0; i < count;) {
        uint64_t j = i + 1;
        while (j < count && std::strcmp(sorted[j].name, sorted[i].name) == 0) ++j;
        const char *name = sorted[i].name;
        if (name[0] == '\0') {
            static const char kEmpty[] = "source name must not be empty";
            if (!preflight_coded(ctx, c, "E579", nullptr, 0, 0, kEmpty, sizeof kEmpty - 1)) return false;
        } else if (j - i > 1) {
            char *quoted = nrc_ir_quote_n(ctx->arena, name, std::strlen(name), ctx->diag);
            if (!quoted) return false;
            char *text = nullptr;
            int n = asprintf(&text, "source name %s is duplicated", quoted);
            if (n < 0) return nrc::cli::fail(ctx, nullptr, "E_INTERNAL", "out of memory");
            bool ok = preflight_coded(ctx, c, "E579", name, 0, 0, text, static_cast<size_t>(n));
            std::free(text);
            if (!ok) return false;
        } else {
            nrc_diag slot{};
            nrc_diag *outer = ctx->diag;
            ctx->diag = &slot;
            parsed[i] = nrc::cli::parse_bytes(ctx, name, sorted[i].bytes, sorted[i].length);
            ctx->diag = outer;
            if (!parsed[i] && !preflight_capture(ctx, c, &slot)) return false;
        }
        i = j;
    }
    if (c->preflight_count) return true;

    FieldNames fields = policy_field_names();
    if (!install_collectors(ctx, fields)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        nrc_diag slot{};
        if (!nrc_vm_run(ctx->vm, parsed[i], &slot) || !nrc_blocks_add(ctx->blocks, parsed[i], &slot))
            return preflight_capture(ctx, c, &slot);
    }
    nrc_diag slot{};
    if (!nrc_record_policy_collect(nrc_vm_state(ctx->vm), &c->ir, &slot)) return preflight_capture(ctx, c, &slot);

    nrc_lower lower{ctx->vm, ctx->blocks, &c->ir.arena, fields.names, fields.count, &slot};
    WhereCallback callback{ctx, c};
    if (!lower_declaration_wheres(&lower, c->ir.first, &callback)) return false;
    c->source_ready = c->preflight_count == 0;
    return true;
}

void close_context(SourceContext *ctx) {
    nrc_blocks_close(ctx->blocks);
    ctx->blocks = nullptr;
    nrc_vm_close(ctx->vm);
    ctx->vm = nullptr;
}

bool read_sources(SourceContext *ctx, const char *path, nrc::cli::PathList *paths, nrc_policy_source **sources) {
    if (!nrc::cli::walk(ctx, path, true, paths)) return false;
    *sources = nullptr;
    if (paths->count) {
        *sources = static_cast<nrc_policy_source *>(nrc::cli::allocate(ctx, paths->count, sizeof(nrc_policy_source)));
        if (!*sources) return false;
    }
    return true;
}

bool prepare_policy(const nrc_policy_options *options, const nrc_policy_source *sources, uint64_t count,
                    const nrc_vocabulary *vocabulary, nrc_policy_compilation **out, nrc_diag *diag) {
    if (nrc::cli::holds_failure(diag)) return false;
    if (!out || *out || (!options && !sources && count)) {
        nrc::cli::record(diag, nullptr, "E_INTERNAL", "policy prepare requires valid inputs and an empty output");
        return false;
    }
    auto *c = static_cast<nrc_policy_compilation *>(std::calloc(1, sizeof(nrc_policy_compilation)));
    if (!c) {
        nrc::cli::record(diag, nullptr, "E_INTERNAL", "out of memory");
        return false;
    }
    SourceContext ctx{&c->arena, {}, nullptr, nullptr, diag, true};
    bool ok;
    if (options) {
        ok = options->sources && options->sources[0] && options->vocabulary && options->vocabulary[0];
        if (!ok) nrc::cli::fail(&ctx, nullptr, "E_INPUT", "policy prepare requires --sources and --vocabulary");
        nrc::cli::PathList paths{};
        nrc_policy_source *read = nullptr;
        ok = ok && read_sources(&ctx, options->sources, &paths, &read) &&
             nrc::cli::load_vocabulary(&ctx, options->vocabulary, &c->vocabulary);
        for (uint64_t i = 0; ok && i < paths.count; ++i) {
            nrc::cli::Span text{};
            ok = nrc::cli::read_file(&ctx, paths.items[i], &text);
            if (ok) read[i] = nrc_policy_source{paths.items[i], text.bytes, text.length};
        }
        ok = ok && prepare_sources(&ctx, c, read, paths.count);
    } else {
        ok = nrc::cli::copy_vocabulary(&ctx, vocabulary, &c->vocabulary) && prepare_sources(&ctx, c, sources, count);
    }
    close_context(&ctx);
    if (!ok) {
        nrc_policy_compilation_clear(c);
        return false;
    }
    if (!c->source_ready) nrc_policy_ir_clear(&c->ir);
    *out = c;
    return true;
}

// Policy sources run on a thread of their own with a stack of known size, so the
// interpreter's native stack floor is exact whatever stack limit the process has.
constexpr size_t kFrontEndStack = size_t{64} << 20;

template <typename Body>
bool on_front_end_stack(Body &&body, nrc_diag *diag) {
    struct job {
        Body *body;
        bool ok;
        static void run(void *arg) {
            auto *j = static_cast<job *>(arg);
            j->ok = (*j->body)();
        }
    } j{&body, false};
    if (nrc_vm_call_on_stack(kFrontEndStack, &job::run, &j)) return j.ok;
    nrc::cli::record(diag, nullptr, "E_INTERNAL", "cannot start the compiler's evaluation thread");
    return false;
}

bool compile_policy(const nrc_policy_options *options, nrc_policy_compilation **out, nrc_diag *slot) {
    auto *c = static_cast<nrc_policy_compilation *>(std::calloc(1, sizeof(nrc_policy_compilation)));
    if (!c) {
        nrc::cli::record(slot, nullptr, "E_INTERNAL", "out of memory");
        return false;
    }
    SourceContext ctx{&c->arena, {}, nullptr, nullptr, slot, true};
    nrc::cli::PathList paths{};
    FieldNames fields = policy_field_names();
    bool ok = nrc::cli::walk(&ctx, options->sources, true, &paths) &&
              nrc::cli::load_vocabulary(&ctx, options->vocabulary, &c->vocabulary);
    if (ok) {
        nrc::cli::sort_paths(&paths);
        ctx.vm = nrc_vm_open(slot);
        ok = ctx.vm && install_collectors(&ctx, fields);
    }
    for (uint64_t i = 0; ok && i < paths.count; ++i) ok = nrc::cli::execute(&ctx, paths.items[i], false);
    ok = ok && nrc_record_policy_collect(nrc_vm_state(ctx.vm), &c->ir, slot);
    if (ok) {
        nrc_lower lower{ctx.vm, ctx.blocks, &c->ir.arena, fields.names, fields.count, slot};
        ok = lower_declaration_wheres(&lower, c->ir.first, nullptr);
    }
    close_context(&ctx);
    if (ok) {
        c->source_ready = true;
        const nrc_vocabulary &v = c->vocabulary;
        nrc_policy_inputs inputs{v.app_count, v.apps,         v.ceilings,       options->now, v.categories_present,
                                 v.category_count, v.categories, v.vendor_count, v.vendors};
        bool built = nrc_policy_build(&c->ir, &inputs, &c->result, slot);
        ok = built || (c->result.note_count > 0 && !nrc::cli::holds_failure(slot));
    }
    if (!ok) {
        nrc_policy_compilation_clear(c);
        return false;
    }
    *out = c;
    return true;
}

}  // namespace

extern "C" bool nrc_prepare_policy(const nrc_policy_options *options, nrc_policy_compilation **out, nrc_diag *diag) {
    nrc_diag private_slot{};
    nrc_diag *slot = diag ? diag : &private_slot;
    bool ok;
    if (!options) {
        nrc::cli::record(slot, nullptr, "E_INTERNAL", "policy prepare requires options");
        ok = false;
    } else {
        ok = on_front_end_stack([&] { return prepare_policy(options, nullptr, 0, nullptr, out, slot); }, slot);
    }
    nrc_diag_clear(&private_slot);
    return ok;
}

extern "C" bool nrc_prepare_policy_sources(const nrc_policy_source *sources, uint64_t count,
                                           const nrc_vocabulary *vocabulary, nrc_policy_compilation **out,
                                           nrc_diag *diag) {
    nrc_diag private_slot{};
    nrc_diag *slot = diag ? diag : &private_slot;
    bool ok = on_front_end_stack([&] { return prepare_policy(nullptr, sources, count, vocabulary, out, slot); }, slot);
    nrc_diag_clear(&private_slot);
    return ok;
}

extern "C" bool nrc_compile_policy(const nrc_policy_options *options, nrc_policy_compilation **out, nrc_diag *diag) {
    nrc_diag private_slot{};
    nrc_diag *slot = diag ? diag : &private_slot;
    if (nrc::cli::holds_failure(slot)) return false;
    if (!options || !out || *out) {
        nrc::cli::record(slot, nullptr, "E_INTERNAL", "policy compile requires options and an empty output");
        return false;
    }
    if (!options->sources || !options->sources[0]) {
        nrc::cli::record(slot, nullptr, "E_INPUT", "missing --sources path");
        return false;
    }
    if (!options->vocabulary || !options->vocabulary[0]) {
        nrc::cli::record(slot, nullptr, "E_INPUT", "missing --vocabulary file");
        return false;
    }
    bool ok = on_front_end_stack([&] { return compile_policy(options, out, slot); }, slot);
    nrc_diag_clear(&private_slot);
    return ok;
}

extern "C" void nrc_policy_compilation_clear(nrc_policy_compilation *compilation) {
    if (!compilation) return;
    nrc_policy_result_clear(&compilation->result);
    nrc_policy_ir_clear(&compilation->ir);
    nrc_ir_clear(&compilation->arena);
    std::free(compilation);
}

extern "C" const nrc_policy_result *nrc_policy_compilation_result(const nrc_policy_compilation *c) {
    return c ? &c->result : nullptr;
}

extern "C" const nrc_vocabulary *nrc_policy_compilation_vocabulary(const nrc_policy_compilation *c) {
    return c ? &c->vocabulary : nullptr;
}

extern "C" const nrc_policy_ir *nrc_policy_compilation_source(const nrc_policy_compilation *c) {
    return c && c->source_ready ? &c->ir : nullptr;
}

extern "C" const nrc_policy_diagnostic *nrc_policy_compilation_preflight(const nrc_policy_compilation *c,
                                                                         uint64_t *count) {
    if (count) *count = c ? c->preflight_count : 0;
    return c ? c->preflight : nullptr;
}
