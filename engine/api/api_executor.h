/* The bridge from loop-thread handlers to jobs stepped on the engine's control thread. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "api/api_c.h"
#include "api/api_loop.h"

NV_API_C_BEGIN

typedef struct nv_api_executor nv_api_executor;
typedef struct nv_api_job nv_api_job;

enum { NV_API_JOB_CONTROL = 0, NV_API_JOB_CALL = 1 };
enum { NV_API_CLASS_CALL = 0, NV_API_CLASS_NORMAL = 1, NV_API_CLASS_LONG = 2 };
enum { NV_API_STEP_RUN = 0, NV_API_STEP_DEADLINE = 1, NV_API_STEP_STOP = 2 };
enum {
    NV_API_JOB_OK = 0,
    NV_API_JOB_CANCELLED = 1,
    NV_API_JOB_EXPIRED = 2,
    NV_API_JOB_SHUT_DOWN = 3,
    NV_API_JOB_NO_MEMORY = 4,
};
enum { NV_API_JOB_QUEUED = 0, NV_API_JOB_RUNNING = 1, NV_API_JOB_FINISHED = 2 };

#define NV_API_JOB_SLOTS 11
#define NV_API_JOB_OUTPUT_BYTES (2u * 1024u * 1024u)

typedef struct nv_api_job_result {
    uint64_t id;
    int status;
    bool started;
    bool cancelled;
    void *output;
} nv_api_job_result;

typedef struct nv_api_job_spec {
    int kind;
    int job_class;
    unsigned char output_buffer;
    int (*work)(nv_api_job *job, void *argument);
    void (*complete)(nv_api *api, void *argument, const nv_api_job_result *result);
    void *argument;
} nv_api_job_spec;

struct nv_api_job {
    int step;
    uint64_t now;
    uint64_t submitted_at;
    uint64_t start_deadline;
    uint64_t run_deadline;
    uint32_t steps;
    void *output;
    uint32_t delay_ms;
    /* for nv_api_job_stop_requested */
    nv_api_executor *executor;
    int slot;
    uint64_t clock_base;
    uint64_t poll_began;
};

typedef struct nv_api_job_state {
    int state;
    uint32_t progress;
    uint32_t steps;
} nv_api_job_state;

typedef struct nv_api_executor_counters {
    uint64_t submitted;
    uint64_t rejected;
    uint64_t deferred;
    uint64_t abandoned;
    uint32_t slots_in_use;
    uint32_t output_jobs;
    uint32_t output_buffers;
} nv_api_executor_counters;

nv_api_executor *nv_api_executor_create(nv_api *api);
nv_api *nv_api_executor_api(nv_api_executor *executor);
uint64_t nv_api_executor_now_ms(void);
int nv_api_executor_submit(nv_api_executor *executor, const nv_api_job_spec *spec, uint64_t *id);
int nv_api_executor_cancel(nv_api_executor *executor, uint64_t id);
int nv_api_executor_job_state(nv_api_executor *executor, uint64_t id, nv_api_job_state *out);
int nv_api_executor_wake_fd(nv_api_executor *executor);
void nv_api_executor_poll(nv_api_executor *executor, uint64_t now);
int nv_api_executor_shutdown(nv_api_executor *executor, uint64_t now);
uint32_t nv_api_executor_pending(nv_api_executor *executor);
void nv_api_executor_stats(nv_api_executor *executor, nv_api_executor_counters *out);
void nv_api_executor_destroy(nv_api_executor *executor);
bool nv_api_job_stop_requested(const nv_api_job *job);
void nv_api_job_set_progress(nv_api_job *job, uint32_t progress);

/* The generation that follows g when a slot is freed (never 0). */
uint32_t nv_api_job_next_generation(uint32_t g);

NV_API_C_END
