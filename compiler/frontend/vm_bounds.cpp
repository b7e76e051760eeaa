#include "frontend/vm_bounds.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <mruby/error.h>
#include <mruby/irep.h>
#include <mruby/proc.h>

#include "frontend/mruby_compat.h"
#include "frontend/vm.h"

namespace {

constexpr uint32_t kCheckInterval = 1u << 16;
// Room kept below the stack floor for raising SystemStackError and unwinding.
constexpr size_t kStackReserve = 512 * 1024;
// Every block keeps its size in front of it, so a free knows what it gives back.
constexpr size_t kHeader = alignof(std::max_align_t);

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The lowest address this thread's stack may use, or null when the thread's
// stack cannot be read.
const char *thread_stack_floor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void *low = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !low || size == 0) return nullptr;
    size_t reserve = size / 4 < kStackReserve ? size / 4 : kStackReserve;
    return static_cast<const char *>(low) + reserve;
}

const char *known_source_file(nrc_vm *vm, const char *name) {
    if (!name) return nullptr;
    for (nrc_source *s = vm->sources; s; s = s->next) {
        const char *file = nrc_source_filename(s);
        if (file && std::strcmp(file, name) == 0) return file;
    }
    return nullptr;
}

bool source_position(nrc_vm *vm, const mrb_irep *irep, uint32_t offset, const char **file, int32_t *line) {
    const char *name = nullptr;
    int32_t l = 0;
    if (!nrc::mrb::debug_get_position(vm->mrb, irep, offset, &name, &l) || l < 1) return false;
    const char *known = known_source_file(vm, name);
    if (!known) return false;
    *file = known;
    *line = l;
    return true;
}

// The innermost position in one of the VM's sources: the instruction at `pc` when
// given, else the frames from the innermost outwards (a frame's pc is just past its
// current call).
void record_position(nrc_vm *vm, const mrb_irep *irep, const mrb_code *pc) {
    nrc_vm_bounds &b = vm->bounds;
    if (irep && pc && source_position(vm, irep, static_cast<uint32_t>(pc - irep->iseq), &b.stop_file, &b.stop_line))
        return;
    mrb_state *mrb = vm->mrb;
    for (mrb_context *c = mrb->c; c; c = c->prev) {
        if (!c->ci || !c->cibase) continue;
        for (mrb_callinfo *ci = c->ci; ci >= c->cibase; --ci) {
            const RProc *proc = ci->proc;
            if (!proc || MRB_PROC_CFUNC_P(proc) || !ci->pc || !proc->body.irep) continue;
            const mrb_irep *code = proc->body.irep;
            uint32_t offset = static_cast<uint32_t>(ci->pc - code->iseq);
            if (offset > 0) --offset;
            if (source_position(vm, code, offset, &b.stop_file, &b.stop_line)) return;
        }
    }
}

void fetch_hook(mrb_state *mrb, const mrb_irep *irep, const mrb_code *pc, mrb_value *) {
    auto *vm = static_cast<nrc_vm *>(mrb->ud);
    nrc_vm_bounds &b = vm->bounds;
    if (--b.countdown != 0) return;
    if (!b.stopped) {
        b.instructions += kCheckInterval;
        if (b.limits.max_instructions && b.instructions >= b.limits.max_instructions)
            b.stopped = NRC_VM_OUT_OF_INSTRUCTIONS;
        else if (b.deadline_ns && now_ns() >= b.deadline_ns)
            b.stopped = NRC_VM_OUT_OF_TIME;
        if (!b.stopped) {
            b.countdown = kCheckInterval;
            return;
        }
        b.stop_file = nullptr;
        b.stop_line = 0;
        record_position(vm, irep, pc);
    }
    // Once stopped, every instruction raises again, so a rescue, retry or ensure
    // body cannot run a single instruction of its own. The frame's pc must point
    // past this instruction for the unwinding to find the handlers around it.
    b.countdown = 1;
    mrb->c->ci->pc = pc + 1;
    mrb_exc_raise(mrb, mrb_obj_value(b.stop_exc));
}

}  // namespace

extern "C" {

nrc_vm_limits nrc_vm_default_limits(void) {
    nrc_vm_limits limits{};
    limits.max_milliseconds = 30 * 1000;
    limits.max_memory = size_t{1} << 30;
    return limits;
}

void *nrc_vm_bounded_alloc(mrb_state *mrb, void *p, size_t size, void *ud) {
    auto *b = static_cast<nrc_vm_bounds *>(ud);
    char *base = p ? static_cast<char *>(p) - kHeader : nullptr;
    size_t old = 0;
    if (base) std::memcpy(&old, base, sizeof old);
    if (size == 0) {
        std::free(base);
        b->memory_in_use -= old;
        return nullptr;
    }
    size_t cap = b->limits.max_memory;
    if ((cap && (size > cap || b->memory_in_use - old > cap - size)) || size > SIZE_MAX - kHeader) {
        b->memory_refused = 1;
        if (mrb && mrb->ud && mrb->c) {
            auto *vm = static_cast<nrc_vm *>(mrb->ud);
            b->stop_file = nullptr;
            b->stop_line = 0;
            record_position(vm, nullptr, nullptr);
        }
        return nullptr;
    }
    auto *grown = static_cast<char *>(std::realloc(base, size + kHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    b->memory_in_use = b->memory_in_use - old + size;
    return grown + kHeader;
}

int nrc_vm_bounds_arm(nrc_vm *vm) {
    mrb_state *mrb = vm->mrb;
    nrc_vm_bounds &b = vm->bounds;
    mrb_value exc = mrb_exc_new_lit(mrb, mrb->eException_class, "evaluation stopped");
    b.stop_exc = mrb_obj_ptr(exc);
    mrb_gc_register(mrb, exc);
    b.countdown = kCheckInterval;
    if (b.limits.max_milliseconds)
        b.deadline_ns = now_ns() + static_cast<int64_t>(b.limits.max_milliseconds) * 1000000;
    mrb->code_fetch_hook = fetch_hook;
    nrc_vm_bounds_enter(vm);
    return 1;
}

void nrc_vm_bounds_enter(nrc_vm *) {
    static thread_local const char *floor = thread_stack_floor();
    mrb_native_stack_floor_set(floor);
}

int nrc_vm_call_on_stack(size_t stack_bytes, void (*fn)(void *), void *ud) {
    struct call {
        void (*fn)(void *);
        void *ud;
        static void *run(void *arg) {
            auto *c = static_cast<call *>(arg);
            c->fn(c->ud);
            return nullptr;
        }
    } c{fn, ud};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread, &attr, &call::run, &c);
    pthread_attr_destroy(&attr);
    if (rc != 0) return 0;
    pthread_join(thread, nullptr);
    return 1;
}

}  // extern "C"
