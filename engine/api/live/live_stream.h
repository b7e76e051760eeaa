/*
 * The event stream of one live subscription: attach, then sweep, announce, fetch chunks, close
 * and schedule, one executor job at a time, all other steps on the loop thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "api/api_executor.h"
#include "api/api_router.h"
#include "api/api_sse.h"
#include "api/live/live_pages.h"
#include "api/live/live_subscriptions.h"
#include "api/route_families.h"
#include "nv/nv_stats.h"

struct event;

enum { NV_API_LIVE_ATTACHING = 0, NV_API_LIVE_STREAMING = 1, NV_API_LIVE_FINISHED = 2 };
enum {
    NV_API_LIVE_WAITING = 0,
    NV_API_LIVE_TAKEN = 1,
    NV_API_LIVE_FETCHING = 2,
    NV_API_LIVE_CLOSING = 3,
    NV_API_LIVE_SCHEDULING = 4,
};
enum {
    NV_API_LIVE_JOB_ATTACH = 0,
    NV_API_LIVE_JOB_REATTACH = 1,
    NV_API_LIVE_JOB_SWEEP = 2,
    NV_API_LIVE_JOB_CHUNK = 3,
    NV_API_LIVE_JOB_DETACH = 4,
};
enum {
    NV_API_LIVE_EVENT_RESET = 0,
    NV_API_LIVE_EVENT_BEGIN = 1,
    NV_API_LIVE_EVENT_CHUNK = 2,
    NV_API_LIVE_EVENT_END = 3,
    NV_API_LIVE_EVENT_ERROR = 4,
};

#define NV_API_LIVE_EVENT_BYTES (1024u * 1024u)
#define NV_API_LIVE_SMALL_ANSWER_BYTES 224u
#define NV_API_LIVE_CHUNK_ANSWER_BYTES 1048368u
#define NV_API_LIVE_CHUNK_BUDGET 1048320u
#define NV_API_LIVE_CHUNK_ROWS 4000u
#define NV_API_LIVE_SNAPSHOT_CAP (32u * 1024u * 1024u)
#define NV_API_LIVE_RETRY_MS 100u

struct nv_api_live_stream {
    const nv_api_route_binding *binding;
    nv_api_executor *executor;
    nv_api *loop;
    nv_api_request *request;
    nv_api_live_subscription *subscription;
    struct event *timer;
    nv_api_sse sse;
    int state;
    int phase;
    uint32_t references;
    char epoch[33];
    uint64_t sequence;
    uint64_t generation;
    uint64_t session_id;
    const char *reason;
    uint32_t resets;
    uint32_t cadence_ms;
    bool attached;
    nv_api_live_attachment attachment;
    uint64_t next_due;
    bool reset_pending;
    bool reattach_needed;
    bool late;
    bool in_flight;
    int job_type;
    uint64_t job_id;
    uint64_t page_generation;
    uint32_t page_cadence_ms;
    unsigned char page[16603];
    size_t page_length;
    unsigned char answer[NV_API_LIVE_SMALL_ANSWER_BYTES];
    unsigned char *chunk_answer;
    int result;
    int32_t status;
    size_t answer_length;
    bool ran;
    nv_api_live_sweep sweep;
    bool degraded;
    nv_stats_input input;
    nv_stats_input previous;
    bool previous_valid;
    uint64_t received_delta;
    uint64_t dropped_delta;
    bool deltas_valid;
    uint32_t rows_fetched;
    uint32_t chunks_sent;
    uint64_t snapshot_bytes;
    bool unit_open;
    uint64_t sweep_time;
    bool pending;
    int pending_kind;
    char *event;
    size_t event_length;
};

/* Jobs (live_stream_jobs.cpp). */
int nv_api_live_stream_submit(nv_api_live_stream *stream, int type);
void nv_api_live_stream_attach_start(nv_api_live_stream *stream);
void nv_api_live_stream_start_job(nv_api_live_stream *stream, int type);

/* The driver (live_stream_driver.cpp). */
void nv_api_live_stream_advance(nv_api_live_stream *stream);
void nv_api_live_stream_fail(nv_api_live_stream *stream, const char *code, const char *message, const char *reason);
void nv_api_live_stream_finish(nv_api_live_stream *stream);
void nv_api_live_stream_enter(nv_api_live_stream *stream);
void nv_api_live_stream_leave(nv_api_live_stream *stream);
/* Arms the timer; false when it cannot be (the stream then failed as out of memory). */
bool nv_api_live_stream_arm(nv_api_live_stream *stream, uint64_t delay_ms);
bool nv_api_live_stream_make_timer(nv_api_live_stream *stream);
void nv_api_live_stream_drop_pending(nv_api_live_stream *stream);

/* Events (live_stream_events.cpp): each builds into the event buffer and sets it pending;
 * false when it cannot be built (the sequence number is then given back). */
bool nv_api_live_stream_reset_event(nv_api_live_stream *stream);
bool nv_api_live_stream_begin_event(nv_api_live_stream *stream);
bool nv_api_live_stream_chunk_event(nv_api_live_stream *stream, const nv_api_live_chunk *chunk);
bool nv_api_live_stream_end_event(nv_api_live_stream *stream);
bool nv_api_live_stream_error_event(nv_api_live_stream *stream, const char *code, const char *message,
                                    const char *reason);
/* The SSE id of the pending event: "<epoch>:<sequence>". */
void nv_api_live_stream_event_id(const nv_api_live_stream *stream, char *out, size_t capacity);
const char *nv_api_live_stream_event_name(int kind);

/* The SSE layer's hooks (live_stream_route.cpp). */
void nv_api_live_stream_on_writable(nv_api_sse *sse, void *argument);
void nv_api_live_stream_on_terminal(nv_api_sse *sse, const char *code, void *argument);
/* Ends the open response unit, if any. */
void nv_api_live_stream_unit_end(nv_api_live_stream *stream);

/* Input counters since the previous sweep of this stream. */
void nv_api_live_stream_input_step(nv_api_live_stream *stream);
