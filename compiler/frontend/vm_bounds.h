// What one interpreter may spend: VM instructions, evaluation time, memory held and
// native stack. A source that reaches a bound ends with a located "E579" resource
// diagnostic; it can neither rescue the stop nor outrun it with `retry` or `ensure`.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mruby.h>

#include "frontend/diag.h"

struct nrc_vm;
struct RObject;

// Zero turns a bound off.
struct nrc_vm_limits {
    uint64_t max_instructions;  // VM instructions over the VM's life, checked every 2^16
    uint64_t max_milliseconds;  // evaluation time from nrc_vm_open, on the monotonic clock
    size_t max_memory;          // bytes the interpreter holds at once
};

enum : uint8_t {
    NRC_VM_RUNNING = 0,
    NRC_VM_OUT_OF_TIME = 1,
    NRC_VM_OUT_OF_INSTRUCTIONS = 2,
};

struct nrc_vm_bounds {
    nrc_vm_limits limits;
    uint32_t countdown;       // instructions left before the next check
    uint8_t stopped;          // NRC_VM_RUNNING or why evaluation was stopped
    uint8_t memory_refused;   // the allocator refused a request at least once
    uint64_t instructions;    // executed so far, in whole check intervals
    int64_t deadline_ns;      // monotonic; 0 when time is not bounded
    size_t memory_in_use;
    const char *stack_floor;  // lowest native stack address Ruby code may reach
    RObject *stop_exc;        // raised on every instruction fetch once stopped
    const char *stop_file;    // where the bound was reached, in the VM's own sources
    int32_t stop_line;
};

extern "C" {

// 30 s of evaluation and 1 GiB of interpreter memory; instructions unbounded.
nrc_vm_limits nrc_vm_default_limits(void);

// The interpreter's allocator function; `ud` is the VM's nrc_vm_bounds.
void *nrc_vm_bounded_alloc(mrb_state *mrb, void *p, size_t size, void *ud);

// Arms the bounds on a freshly opened interpreter whose `ud` is `vm`: the code-fetch
// hook, the deadline and the native stack floor of the calling thread.
int nrc_vm_bounds_arm(nrc_vm *vm);

// Makes the calling thread's stack floor the one the interpreter checks; every entry
// into the interpreter calls it, so a VM may move between threads.
void nrc_vm_bounds_enter(nrc_vm *vm);

// When `exc` is the effect of a bound (the stop, the allocator's refusal or the native
// or VM stack limit), reports "E579" at the innermost position in the VM's sources
// and returns 1; otherwise returns 0 and leaves `diag` alone.
int nrc_vm_report_bound(mrb_state *mrb, mrb_value exc, const char *default_file, nrc_diag *diag);

// Runs `fn(ud)` on a new thread with a stack of `stack_bytes`, so the native stack
// floor sits at a known distance below the entry; returns 0 when no thread could be
// started.
int nrc_vm_call_on_stack(size_t stack_bytes, void (*fn)(void *), void *ud);

}  // extern "C"
