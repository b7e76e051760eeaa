// The small shared pieces of the policy IR: a source position and a deferred
// condition. Kept apart from policy_ir.h so that the headers of the declaration
// bodies can use them while policy_ir.h gathers those bodies into one record.
#pragma once

#include <stdint.h>

#include <mruby.h>

#include "frontend/lowered.h"

// All zero means "no position"; positions read from sources have line and column >= 1.
struct nrc_policy_pos {
    const char *file;
    uint32_t line;
    uint32_t column;
};

// A `where` block kept for lowering: the Proc stays registered with the interpreter's
// garbage collector until the VM closes. Not given means every field is zero.
struct nrc_policy_where {
    nrc_policy_pos pos;
    mrb_value proc;
    bool given;
    nrc_pred *lowered;  // null after collection
};

struct nrc_policy_decl;
struct policy_reader;
