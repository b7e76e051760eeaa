// The block registry: finds the syntax tree of a block a declaration captured,
// among the sources that completed their run in one VM.
#pragma once

#include <stdint.h>

#include "frontend/decl_values.h"
#include "frontend/diag.h"
#include "frontend/vm.h"

struct nrc_block_registration {
    nrc_block_registration *next;
    nrc_source *source;
};

struct nrc_blocks {
    nrc_vm *vm;
    nrc_block_registration *registrations;  // most recent first
};

struct nrc_block_source {
    mrb_parser_state *parser;
    mrb_ast_node *node;
    RProc *proc;
    const char *file;
    uint32_t line;    // the node's line
    uint32_t column;  // always 1
};

extern "C" {

nrc_blocks *nrc_blocks_open(nrc_vm *vm, nrc_diag *diag);
int nrc_blocks_add(nrc_blocks *registry, nrc_source *source, nrc_diag *diag);
int nrc_blocks_find(nrc_blocks *registry, const nrc_block_ref *block, nrc_block_source *out,
                    nrc_diag *diag);
// Frees the registry only: the sources and the VM stay.
void nrc_blocks_close(nrc_blocks *registry);

}  // extern "C"
