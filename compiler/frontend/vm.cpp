#include "frontend/vm.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string_view>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "frontend/diag_escape.h"
#include "frontend/record_guard.h"

extern "C" const uint8_t nrc_prelude_sandbox[];

// mruby reports errors by longjmp: nothing inside the protected bodies below may own
// a C++ object with a destructor.

namespace {

const char kPreludeFile[] = "<prelude>";

// The parser keeps line numbers in 16 bits; a longer source would report wrong lines.
constexpr size_t kMaxSourceLines = 65535;
// Far above any source a person or a generator writes (a 100,000-rule policy is a few MB).
constexpr size_t kMaxSourceBytes = size_t{64} << 20;
// Statements in one source, counted as the parser adds them to statement lists. A
// source of 65,535 lines holds several per line at most; generating code for half a
// million takes a few seconds, well inside the evaluation time.
constexpr size_t kMaxSourceStatements = 500000;

// The codes a prelude may raise through Nrc.fail; any other text is treated as an
// ordinary Ruby failure.
const char *const kNrcCodes[] = {
    "E_DECL", "E_VERSION", "E522", "E540", "E550",
    "E555_relabel_kv_action_not_allowed", "E533_kv_counter_invalid", "E537_tally_shape",
    "E604", "E605",
};

const char *known_code(const char *text, size_t length) {
    for (const char *code : kNrcCodes) {
        if (std::strlen(code) == length && std::memcmp(code, text, length) == 0) return code;
    }
    return nullptr;
}

void free_assocs(nrc_source *source) {
    std::free(source->index);
    source->index = nullptr;
    source->index_count = 0;
    nrc_block_assoc *a = source->assocs;
    while (a) {
        nrc_block_assoc *next = a->next;
        std::free(a);
        a = next;
    }
    source->assocs = nullptr;
}

bool by_code(const nrc_block_assoc *a, const nrc_block_assoc *b) {
    return std::less<const mrb_irep *>()(a->code, b->code);
}

void build_index(nrc_source *source) {
    size_t n = 0;
    for (const nrc_block_assoc *a = source->assocs; a; a = a->next) ++n;
    auto **index = static_cast<const nrc_block_assoc **>(std::malloc((n ? n : 1) * sizeof(nrc_block_assoc *)));
    if (!index) return;
    size_t i = 0;
    for (const nrc_block_assoc *a = source->assocs; a; a = a->next) index[i++] = a;
    // Stable, so among pairs for one code the most recent stays first, as in the list.
    std::stable_sort(index, index + n, by_code);
    source->index = index;
    source->index_count = n;
}

extern "C" void record_assoc(void *ud, mrb_ast_node *node, const mrb_irep *code) {
    auto *source = static_cast<nrc_source *>(ud);
    if (source->assoc_failed) return;
    auto *a = static_cast<nrc_block_assoc *>(std::calloc(1, sizeof(nrc_block_assoc)));
    if (!a) {
        source->assoc_failed = 1;
        return;
    }
    a->node = node;
    a->code = code;
    a->next = source->assocs;
    source->assocs = a;
}

struct exception_view {
    nrc_vm *vm;
    mrb_value exc;
    const char *default_file;
    const char *message;
    size_t message_len;
    const char *code;
    const char *file;
    int32_t line;
};

// The file of `entry` among the files this VM knows, longest name first so that a
// name which is a prefix of another cannot capture its lines.
const char *match_known_file(nrc_vm *vm, const char *default_file, std::string_view entry,
                             int32_t *line) {
    const char *best = nullptr;
    size_t best_len = 0;
    int32_t best_line = 0;
    auto consider = [&](const char *name) {
        if (!name) return;
        size_t len = std::strlen(name);
        int32_t l = 0;
        if ((!best || len > best_len) && nrc::mrb::backtrace_entry_matches(entry, name, &l)) {
            best = name;
            best_len = len;
            best_line = l;
        }
    };
    consider(default_file);
    for (nrc_source *s = vm->sources; s; s = s->next) consider(nrc_source_filename(s));
    *line = best_line;
    return best;
}

mrb_value read_exception(mrb_state *mrb, void *ud) {
    auto *v = static_cast<exception_view *>(ud);
    mrb_value exc = v->exc;

    mrb_value mesg = nrc::mrb::exception_message(mrb, exc);
    if (mrb_string_p(mesg)) {
        v->message = RSTRING_PTR(mesg);
        v->message_len = static_cast<size_t>(RSTRING_LEN(mesg));
    }

    mrb_value code = mrb_nil_value();
    mrb_value prelude_message = mrb_nil_value();
    if (std::strcmp(mrb_obj_classname(mrb, exc), "Nrc::Error") == 0 &&
        nrc_prelude_error(mrb, exc, &code, &prelude_message) && mrb_string_p(code)) {
        v->code = known_code(RSTRING_PTR(code), static_cast<size_t>(RSTRING_LEN(code)));
        v->message = mrb_string_p(prelude_message) ? RSTRING_PTR(prelude_message) : nullptr;
        v->message_len = mrb_string_p(prelude_message) ? static_cast<size_t>(RSTRING_LEN(prelude_message)) : 0;
    }

    mrb_value bt = mrb_exc_backtrace(mrb, exc);
    if (mrb_array_p(bt)) {
        for (mrb_int i = 0; i < RARRAY_LEN(bt); ++i) {
            mrb_value entry = RARRAY_PTR(bt)[i];
            if (!mrb_string_p(entry)) continue;
            int32_t line = 0;
            const char *file = match_known_file(
                v->vm, v->default_file,
                std::string_view(RSTRING_PTR(entry), static_cast<size_t>(RSTRING_LEN(entry))), &line);
            if (file && line >= 1) {
                v->file = file;
                v->line = line;
                break;
            }
        }
    }
    return mrb_nil_value();
}

struct parse_job {
    nrc_source *source;
    const char *filename;
};

mrb_value parse_body(mrb_state *mrb, void *ud) {
    auto *job = static_cast<parse_job *>(ud);
    nrc_source *s = job->source;
    s->cxt = nrc::mrb::ccontext_new(mrb);
    s->cxt->capture_errors = TRUE;
    if (job->filename) nrc::mrb::ccontext_filename(mrb, s->cxt, job->filename);
    s->parser = mrb_parse_nstring(mrb, s->text, s->length, s->cxt);
    return mrb_nil_value();
}

mrb_value run_body(mrb_state *mrb, void *ud) {
    auto *s = static_cast<nrc_source *>(ud);
    nrc_vm_seal_prelude(mrb);
    RProc *proc = mrb_generate_code_with_block_hook(mrb, s->parser, record_assoc, s);
    if (!proc || s->assoc_failed) {
        free_assocs(s);
        return mrb_nil_value();
    }
    s->proc = proc;
    mrb_gc_register(mrb, mrb_obj_value(proc));
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    return mrb_nil_value();
}

struct guard_job {
    nrc_vm *vm;
    const char *file;
    nrc_diag *diag;
    int ok;
};

mrb_value guard_body(mrb_state *, void *ud) {
    auto *job = static_cast<guard_job *>(ud);
    job->ok = nrc_vm_guard_records(job->vm, job->file, job->diag);
    return mrb_nil_value();
}

mrb_value load_sandbox(mrb_state *mrb, void *) {
    nrc_vm_load_irep(mrb, nrc_prelude_sandbox);
    return mrb_nil_value();
}

mrb_value close_base_env_body(mrb_state *mrb, void *) {
    nrc_vm_close_base_env(mrb);
    return mrb_nil_value();
}

// Runs `body` protected; returns the exception it raised or left pending, or nil.
mrb_value protected_call(mrb_state *mrb, mrb_protect_error_func *body, void *ud) {
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, ud, &failed);
    // Moving the kept locals to the heap allocates, so it can meet the memory budget as well.
    mrb_bool close_failed = FALSE;
    mrb_value close_result = mrb_protect_error(mrb, close_base_env_body, nullptr, &close_failed);
    if (failed) return result;
    if (close_failed) return close_result;
    if (mrb->exc) return mrb_obj_value(mrb->exc);
    return mrb_nil_value();
}

}  // namespace

extern "C" {

void nrc_vm_close_base_env(mrb_state *mrb) {
    mrb_callinfo *base = mrb->c->cibase;
    if (!base || mrb->c->ci != base) return;
    REnv *env = mrb_vm_ci_env(base);
    if (!env) return;
    // mrb_env_unshare leaves the base frame's own environment alone, so detach it first.
    mrb_vm_ci_env_set(base, nullptr);
    mrb_env_unshare(mrb, env);
}

mrb_value nrc_vm_load_irep(mrb_state *mrb, const uint8_t *irep) {
    nrc::mrb::ccontext *cxt = nrc::mrb::ccontext_new(mrb);
    cxt->no_exec = TRUE;
    mrb_value proc = mrb_load_irep_cxt(mrb, irep, cxt);
    nrc::mrb::ccontext_free(mrb, cxt);
    if (!mrb_proc_p(proc)) return proc;
    auto *vm = static_cast<nrc_vm *>(mrb->ud);
    // Kept, so that no code block of a prelude is freed and its address reused by a source's.
    mrb_gc_register(mrb, proc);
    if (vm && !nrc_prelude_code_add(&vm->prelude, mrb_proc_ptr(proc)->body.irep))
        mrb_raise(mrb, E_RUNTIME_ERROR, "cannot record prelude code");
    mrb_value result = mrb_top_run(mrb, mrb_proc_ptr(proc), mrb_top_self(mrb), 0);
    nrc_vm_close_base_env(mrb);
    return result;
}

void nrc_vm_report_exception(nrc_vm *vm, mrb_value exc, const char *default_file, nrc_diag *diag) {
    if (!diag || nrc_diag_has_error(diag)) return;
    mrb_state *mrb = vm->mrb;
    const nrc_vm_bounds &b = vm->bounds;
    char text[128];
    if (b.stopped || (b.memory_refused && mrb_obj_ptr(exc) == mrb->nomem_err)) {
        if (b.stopped == NRC_VM_OUT_OF_INSTRUCTIONS)
            std::snprintf(text, sizeof text, "evaluation exceeded its budget of %" PRIu64 " instructions",
                          b.limits.max_instructions);
        else if (b.stopped == NRC_VM_OUT_OF_TIME)
            std::snprintf(text, sizeof text, "evaluation exceeded its time budget of %" PRIu64 " ms",
                          b.limits.max_milliseconds);
        else
            std::snprintf(text, sizeof text, "evaluation exceeded its memory budget of %zu bytes",
                          b.limits.max_memory);
        const char *file = b.stop_file ? b.stop_file : default_file;
        nrc_diag_set(diag, file, b.stop_file ? static_cast<uint32_t>(b.stop_line) : 1, 1, "E579", text);
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    exception_view v{vm, exc, default_file, nullptr, 0, nullptr, nullptr, 0};
    // Reading the exception allocates; should that fail too, the parts read so far
    // still make the report.
    mrb_bool failed = FALSE;
    mrb_value pending = mrb_obj_value(mrb->exc);
    bool had_pending = mrb->exc != nullptr;
    mrb_protect_error(mrb, read_exception, &v, &failed);
    if (had_pending) mrb->exc = mrb_obj_ptr(pending);
    const char *file = v.file ? v.file : default_file;
    uint32_t line = v.file ? static_cast<uint32_t>(v.line) : 1;
    const char *code = v.code ? v.code : "E_RUBY";
    if (mrb_obj_ptr(exc) == mrb->stack_err)
        nrc_diag_set(diag, file, line, 1, "E579", "nesting too deep: evaluation exceeded its stack budget");
    else if (v.message)
        nrc_diag_set_escaped(diag, file, line, 1, code, v.message, v.message_len);
    else
        nrc_diag_set(diag, file, line, 1, code, "Ruby execution failed");
    mrb_gc_arena_restore(mrb, ai);
}

int nrc_vm_report_bound(mrb_state *mrb, mrb_value exc, const char *default_file, nrc_diag *diag) {
    auto *vm = static_cast<nrc_vm *>(mrb->ud);
    if (!vm) return 0;
    const nrc_vm_bounds &b = vm->bounds;
    bool bound = b.stopped || (b.memory_refused && mrb_obj_ptr(exc) == mrb->nomem_err) ||
                 mrb_obj_ptr(exc) == mrb->stack_err;
    if (!bound) return 0;
    nrc_vm_report_exception(vm, exc, default_file, diag);
    return 1;
}

nrc_vm *nrc_vm_open(nrc_diag *diag) {
    nrc_vm_limits limits = nrc_vm_default_limits();
    return nrc_vm_open_bounded(&limits, diag);
}

nrc_vm *nrc_vm_open_bounded(const nrc_vm_limits *limits, nrc_diag *diag) {
    nrc_diag_clear(diag);
    auto *vm = static_cast<nrc_vm *>(std::calloc(1, sizeof(nrc_vm)));
    if (vm && limits) vm->bounds.limits = *limits;
    mrb_state *mrb = vm ? mrb_open_allocf(nrc_vm_bounded_alloc, &vm->bounds) : nullptr;
    if (!mrb) {
        std::free(vm);
        nrc_diag_set(diag, kPreludeFile, 1, 1, "E_INTERNAL", "cannot allocate Ruby VM");
        return nullptr;
    }
    vm->mrb = mrb;
    vm->records_kept = mrb_nil_value();
    vm->state_kept = mrb_nil_value();
    vm->languages_kept = mrb_nil_value();
    vm->locations = mrb_nil_value();
    mrb->ud = vm;
    int ai = mrb_gc_arena_save(mrb);
    nrc_vm_bounds_arm(vm);
    mrb_value exc = protected_call(mrb, load_sandbox, nullptr);
    if (!mrb_nil_p(exc)) {
        nrc_vm_report_exception(vm, exc, kPreludeFile, diag);
        nrc_vm_close(vm);
        return nullptr;
    }
    mrb_gc_arena_restore(mrb, ai);
    return vm;
}

void nrc_vm_close(nrc_vm *vm) {
    if (!vm) return;
    nrc_source *s = vm->sources;
    while (s) {
        nrc_source *next = s->next;
        free_assocs(s);
        if (s->parser) mrb_parser_free(s->parser);
        if (s->cxt) nrc::mrb::ccontext_free(vm->mrb, s->cxt);
        std::free(s);
        s = next;
    }
    mrb_close(vm->mrb);
    nrc_prelude_code_free(&vm->prelude);
    std::free(vm);
}

mrb_state *nrc_vm_state(nrc_vm *vm) { return vm->mrb; }

nrc_source *nrc_vm_parse(nrc_vm *vm, const char *filename, const char *text, size_t length,
                         nrc_diag *diag) {
    nrc_diag_clear(diag);
    auto *s = static_cast<nrc_source *>(std::calloc(1, sizeof(nrc_source)));
    if (!s) {
        nrc_diag_set(diag, filename, 1, 1, "E_INTERNAL", "cannot allocate source state");
        return nullptr;
    }
    // A leading UTF-8 byte order mark is not part of the first token.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    s->text = text;
    s->length = length;
    s->vm = vm;
    s->next = vm->sources;
    vm->sources = s;
    if (length > kMaxSourceBytes) {
        char message[96];
        std::snprintf(message, sizeof message, "source is larger than %zu bytes", kMaxSourceBytes);
        nrc_diag_set(diag, filename, 1, 1, "E579", message);
        return nullptr;
    }
    size_t lines = text ? static_cast<size_t>(std::count(text, text + length, '\n')) : 0;
    if (length && text[length - 1] != '\n') ++lines;
    if (lines > kMaxSourceLines) {
        char message[96];
        std::snprintf(message, sizeof message, "source has more than %zu lines", kMaxSourceLines);
        nrc_diag_set(diag, filename, static_cast<uint32_t>(kMaxSourceLines + 1), 1, "E579", message);
        return nullptr;
    }

    mrb_state *mrb = vm->mrb;
    nrc_vm_bounds_enter(vm);
    int ai = mrb_gc_arena_save(mrb);
    parse_job job{s, filename};
    mrb_value exc = protected_call(mrb, parse_body, &job);
    s->text = nullptr;  // the caller may release it now
    if (!mrb_nil_p(exc)) {
        nrc_vm_report_exception(vm, exc, filename, diag);
        nrc::mrb::clear_error(mrb);
        mrb_gc_arena_restore(mrb, ai);
        return nullptr;
    }
    mrb_gc_arena_restore(mrb, ai);

    mrb_parser_state *p = s->parser;
    if (p && (p->tree || p->nerr > 0)) {
        if (p->nerr == 0 && p->nstatements > kMaxSourceStatements) {
            char message[96];
            std::snprintf(message, sizeof message, "source has more than %zu statements", kMaxSourceStatements);
            nrc_diag_set(diag, filename, 1, 1, "E579", message);
            return nullptr;
        }
        if (p->nerr == 0) return s;
        const mrb_parser_message &m = p->error_buffer[0];
        nrc_diag_set(diag, filename, m.lineno, m.column < 2 ? 1 : static_cast<uint32_t>(m.column),
                     "E_PARSE", m.message ? m.message : "syntax error");
        return nullptr;
    }
    nrc_diag_set(diag, filename, 1, 1, "E_PARSE", "cannot parse Ruby source");
    return nullptr;
}

int nrc_vm_run(nrc_vm *vm, nrc_source *source, nrc_diag *diag) {
    nrc_diag_clear(diag);
    if (!vm || !source || source->vm != vm || source->ran || !source->parser ||
        source->parser->nerr > 0) {
        nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", "source must run once in its owning VM");
        return 0;
    }
    source->ran = 1;
    mrb_state *mrb = vm->mrb;
    nrc_vm_bounds_enter(vm);
    const char *file = nrc_source_filename(source);
    int ai = mrb_gc_arena_save(mrb);
    mrb_value exc = protected_call(mrb, run_body, source);
    if (!mrb_nil_p(exc)) {
        free_assocs(source);
        if (source->proc) {
            mrb_gc_unregister(mrb, mrb_obj_value(source->proc));
            source->proc = nullptr;
        }
        nrc_vm_report_exception(vm, exc, file, diag);
        nrc::mrb::clear_error(mrb);
        mrb_gc_arena_restore(mrb, ai);
        return 0;
    }
    mrb_gc_arena_restore(mrb, ai);
    if (source->proc) {
        guard_job guard{vm, file, diag, 0};
        exc = protected_call(mrb, guard_body, &guard);
        if (!mrb_nil_p(exc)) {
            nrc_vm_report_exception(vm, exc, file, diag);
            nrc::mrb::clear_error(mrb);
        }
        mrb_gc_arena_restore(mrb, ai);
        if (!guard.ok) return 0;
        source->completed = 1;
        build_index(source);
        return 1;
    }
    if (source->assoc_failed)
        nrc_diag_set(diag, file, 1, 1, "E_INTERNAL", "cannot allocate block associations");
    else if (source->parser->codegen_error)
        nrc_diag_set(diag, file, source->parser->codegen_error_line, 1, "E_RUBY",
                     source->parser->codegen_error);
    else
        nrc_diag_set(diag, file, 1, 1, "E_RUBY", "Ruby code generation failed");
    return 0;
}

mrb_parser_state *nrc_source_parser(nrc_source *source) { return source->parser; }

RProc *nrc_source_proc(const nrc_source *source) { return source ? source->proc : nullptr; }

const char *nrc_source_filename(const nrc_source *source) {
    if (!source || !source->cxt) return nullptr;
    return source->cxt->filename;
}

mrb_ast_node *nrc_source_block_ast(const nrc_source *source, const mrb_irep *code) {
    if (!source || !code || !source->completed) return nullptr;
    if (source->index) {
        nrc_block_assoc key{};
        key.code = code;
        const nrc_block_assoc *const *begin = source->index;
        const nrc_block_assoc *const *end = begin + source->index_count;
        const nrc_block_assoc *const *at = std::lower_bound(begin, end, &key, by_code);
        return at != end && (*at)->code == code ? (*at)->node : nullptr;
    }
    for (const nrc_block_assoc *a = source->assocs; a; a = a->next) {
        if (a->code == code) return a->node;
    }
    return nullptr;
}

}  // extern "C"
