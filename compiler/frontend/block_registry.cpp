#include "frontend/block_registry.h"

#include <cstdlib>

#include <mruby/proc.h>

namespace {

// First error wins: a record that already holds one is left as it is.
void report(nrc_diag *diag, const char *file, uint32_t line, uint32_t column, const char *code,
            const char *message) {
    if (!nrc_diag_has_error(diag)) nrc_diag_set(diag, file, line, column, code, message);
}

}  // namespace

extern "C" {

nrc_blocks *nrc_blocks_open(nrc_vm *vm, nrc_diag *diag) {
    auto *registry = vm ? static_cast<nrc_blocks *>(std::calloc(1, sizeof(nrc_blocks))) : nullptr;
    if (!registry) {
        report(diag, "<input>", 1, 1, "E_INTERNAL", "cannot allocate block registry");
        return nullptr;
    }
    registry->vm = vm;
    return registry;
}

int nrc_blocks_add(nrc_blocks *registry, nrc_source *source, nrc_diag *diag) {
    if (!registry || !source || !nrc_source_proc(source) || source->vm != registry->vm ||
        !source->parser || source->parser->mrb != nrc_vm_state(registry->vm)) {
        report(diag, "<input>", 1, 1, "E_INTERNAL", "block registry requires a completed source in its VM");
        return 0;
    }
    for (const nrc_block_registration *r = registry->registrations; r; r = r->next) {
        if (r->source == source) return 1;
    }
    auto *r = static_cast<nrc_block_registration *>(std::calloc(1, sizeof(nrc_block_registration)));
    if (!r) {
        report(diag, nrc_source_filename(source), 1, 1, "E_INTERNAL", "cannot allocate source registration");
        return 0;
    }
    r->source = source;
    r->next = registry->registrations;
    registry->registrations = r;
    return 1;
}

int nrc_blocks_find(nrc_blocks *registry, const nrc_block_ref *block, nrc_block_source *out,
                    nrc_diag *diag) {
    if (out) *out = nrc_block_source{};
    if (registry && block && out && block->present && block->proc && !MRB_PROC_CFUNC_P(block->proc) &&
        block->proc->body.irep) {
        for (const nrc_block_registration *r = registry->registrations; r; r = r->next) {
            mrb_ast_node *node = nrc_source_block_ast(r->source, block->proc->body.irep);
            if (!node) continue;
            out->parser = nrc_source_parser(r->source);
            out->node = node;
            out->proc = block->proc;
            out->file = nrc_source_filename(r->source);
            out->line = node->lineno;
            out->column = 1;
            return 1;
        }
    }
    if (block)
        report(diag, block->location.file, block->location.line, block->location.column, "E_LOWER",
               "block has no retained source AST in this compilation");
    else
        report(diag, "<input>", 1, 1, "E_LOWER", "block has no retained source AST in this compilation");
    return 0;
}

void nrc_blocks_close(nrc_blocks *registry) {
    if (!registry) return;
    nrc_block_registration *r = registry->registrations;
    while (r) {
        nrc_block_registration *next = r->next;
        std::free(r);
        r = next;
    }
    std::free(registry);
}

}  // extern "C"
