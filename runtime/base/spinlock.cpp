#include <sched.h>

#include "base/cpu_relax.h"
#include "nv/nv_rt.h"

namespace {
/* Busy reads with the spin-wait hint before each scheduler yield. */
constexpr unsigned kSpinsBeforeYield = 128;

bool try_take(volatile uint32_t *lock) {
    uint32_t expected = 0;
    return __atomic_compare_exchange_n(lock, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
} /* namespace */

void nv_rt_spinlock_init(volatile uint32_t *lock) {
    if (lock == nullptr) return;
    __atomic_store_n(lock, 0u, __ATOMIC_RELAXED);
}

void nv_rt_spinlock_lock(volatile uint32_t *lock) {
    if (lock == nullptr) return;
    if (try_take(lock)) return;
    unsigned busy = 0;
    for (;;) {
        if (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) {
            if (++busy >= kSpinsBeforeYield) {
                sched_yield();
                busy = 0;
            } else {
                nv_cpu_relax();
            }
            continue;
        }
        if (try_take(lock)) return;
    }
}

void nv_rt_spinlock_unlock(volatile uint32_t *lock) {
    if (lock == nullptr) return;
    __atomic_store_n(lock, 0u, __ATOMIC_RELEASE);
}
