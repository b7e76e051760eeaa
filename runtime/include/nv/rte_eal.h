/*
 * Environment and lcore calls of the single-worker packet-framework shim: one
 * lcore (the thread that initialised the environment), no remote launches.
 */
#ifndef NV_RTE_EAL_H
#define NV_RTE_EAL_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define RTE_MAX_LCORE 64

/* The calling thread's lcore id; -1 (all ones) until rte_eal_init sets 0 on the initialising thread. */
NV_API extern __thread int32_t nv_shim_thread_lcore_id;
/* Positive error number of the last failed mempool call on this thread. */
NV_API extern __thread int rte_errno;

typedef int (*rte_lcore_function_t)(void *arg);

/* Returns the index of the first "--" after the program name, or argc - 1 without one. */
NV_API int rte_eal_init(int argc, char **argv);
NV_API int rte_eal_cleanup(void);
NV_API unsigned rte_lcore_count(void);
NV_API unsigned rte_get_main_lcore(void);
/* The calling thread's lcore id as unsigned (all ones on a thread that is no lcore). */
NV_API unsigned rte_lcore_id(void);
NV_API int rte_lcore_is_enabled(unsigned lcore_id);
/* The next enabled lcore after i (RTE_MAX_LCORE when none); wrap is ignored. */
NV_API unsigned rte_get_next_lcore(unsigned i, int skip_main, int wrap);
NV_API int rte_eal_remote_launch(rte_lcore_function_t f, void *arg, unsigned worker_id);
/* call_main 1 runs f on the calling thread and returns its result; otherwise nothing runs. */
NV_API int rte_eal_mp_remote_launch(rte_lcore_function_t f, void *arg, int call_main);
NV_API int rte_eal_wait_lcore(unsigned worker_id);
NV_API void rte_eal_mp_wait_lcore(void);
/* Ticks per second of nv_rt_tsc_now; 0 before rte_eal_init. */
NV_API uint64_t nv_shim_timer_hz(void);
/* The system's text for an error number (the runtime's fixed numbering). */
NV_API const char *rte_strerror(int errnum);

NV_EXTERN_C_END

#endif
