// The NorRuby interpreter host: one sandboxed mruby state per compilation, the
// sources parsed in it (their syntax trees stay alive until the VM closes), one run
// of each source, and the block literal <-> syntax node pairs recorded while the
// source's code is generated.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mruby.h>
#include <mruby/compile.h>

#include "frontend/diag.h"
#include "frontend/mruby_compat.h"
#include "frontend/prelude_code.h"
#include "frontend/vm_bounds.h"

struct mrb_irep;
struct RProc;

struct nrc_source;

struct nrc_vm {
    mrb_state *mrb;
    nrc_source *sources;  // every source parsed here, newest first
    nrc_vm_bounds bounds;
    mrb_value records_kept;  // the declarations as the last source left them
    nrc_prelude_code prelude;
    // Nrc's own variables as the preludes left them, as [name, value, ...]; nil until
    // the first source runs. Each must still hold the same object after every source.
    mrb_value state_kept;
    mrb_value languages_kept;  // a copy of the language directives after the last source
    mrb_value locations;       // positions Nrc.__location made since the last source ended
};

struct nrc_block_assoc {
    nrc_block_assoc *next;
    mrb_ast_node *node;
    const mrb_irep *code;
};

struct nrc_source {
    nrc_source *next;
    nrc_vm *vm;
    nrc::mrb::ccontext *cxt;
    mrb_parser_state *parser;
    RProc *proc;
    const char *text;  // borrowed, read only while parsing
    size_t length;
    uint8_t ran;
    uint8_t completed;
    uint8_t assoc_failed;
    nrc_block_assoc *assocs;  // most recent first
    // The same pairs ordered by code address once the source completed, so finding a
    // block's syntax stays logarithmic however many blocks a source has; null when
    // it could not be allocated (the list is searched instead).
    const nrc_block_assoc **index;
    size_t index_count;
};

extern "C" {

// nrc_vm_open_bounded with nrc_vm_default_limits().
nrc_vm *nrc_vm_open(nrc_diag *diag);
// Opens an interpreter whose evaluation stays within `limits` (see vm_bounds.h).
nrc_vm *nrc_vm_open_bounded(const nrc_vm_limits *limits, nrc_diag *diag);
void nrc_vm_close(nrc_vm *vm);
mrb_state *nrc_vm_state(nrc_vm *vm);
nrc_source *nrc_vm_parse(nrc_vm *vm, const char *filename, const char *text, size_t length,
                         nrc_diag *diag);
int nrc_vm_run(nrc_vm *vm, nrc_source *source, nrc_diag *diag);

mrb_parser_state *nrc_source_parser(nrc_source *source);
RProc *nrc_source_proc(const nrc_source *source);
const char *nrc_source_filename(const nrc_source *source);
mrb_ast_node *nrc_source_block_ast(const nrc_source *source, const mrb_irep *code);

// Turns an exception into the diagnostic: message (control bytes escaped), innermost
// position in a file this VM knows, and the Nrc::Error code when it is one of the
// known ones; "E579" at the stopping position when a bound ended the evaluation.
// Shared with the later stages that run prelude code (declaration collection).
void nrc_vm_report_exception(nrc_vm *vm, mrb_value exc, const char *default_file, nrc_diag *diag);

// Top-level code runs in the interpreter's base frame, whose environment mruby leaves on the
// stack and drops at the next top-level run. Blocks and lambdas that top-level code keeps
// (a source's deferred blocks, a prelude's lambdas) would then read a stack that later runs
// overwrite or reallocate. This moves the captured values to the heap, as a returning
// method's frame does; call it after every top-level run.
void nrc_vm_close_base_env(mrb_state *mrb);
// Loads and runs a prelude's bytecode, followed by nrc_vm_close_base_env. Its code is
// known as the preludes' (and kept) for the life of the VM.
mrb_value nrc_vm_load_irep(mrb_state *mrb, const uint8_t *irep);

}  // extern "C"
