/*
 * Capture input: a live interface watched passively, a list of capture files (standard
 * input included) or a batch folder of capture files, fed frame by frame to the packet
 * pipeline on the calling thread (packet worker 0).
 *
 * The engine fills g_pcap_conf from its command line, calls nv_pcap_init, installs the
 * loop callback, the watchdog deadline and the control interval, and then runs one source.
 * Nothing is ever transmitted.
 */
#ifndef NV_PCAP_H
#define NV_PCAP_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct cJSON;
struct nv_flow_table;

#define NV_PCAP_MAX_FILES 32
/* Longest "<batch folder>/<name>" path a batch pass opens. */
#define NV_PCAP_MAX_PATH 511

/*
 * Capture settings, shared with the engine process. The strings are owned (malloc'd) and
 * freed by nv_pcap_cleanup. running and the counters are read and written atomically
 * (other threads read them for statistics and stop capture through running).
 */
typedef struct nv_pcap_conf {
    char *pcap_files[NV_PCAP_MAX_FILES]; /* "-" is standard input */
    uint64_t pcap_file_count;
    char *poll_dir;
    char *batch_dir;
    char *live_iface;
    uint8_t promisc;
    uint8_t loop;
    uint32_t loop_count; /* passes after which looping stops; 0 = no limit */
    uint32_t inter_file_delay_sec; /* 0..86400 */
    char *spare; /* only freed at clean-up */
    int32_t running;
    int32_t watch_fd; /* -1 initially */
    uint64_t packets_processed;
    uint64_t bytes_processed; /* wire lengths */
    uint64_t bytes_captured; /* captured lengths */
    uint64_t packets_inspected;
    uint64_t files_processed;
    uint64_t loops_completed;
    uint64_t files_polled;
    uint64_t files_polled_processed;
    uint64_t files_deleted;
    uint64_t files_moved;
    uint64_t frames_delivered;
    uint64_t kernel_received;
    uint64_t kernel_dropped;
    uint64_t iface_dropped;
    uint64_t idle_ticks;
} nv_pcap_conf;

NV_API extern nv_pcap_conf g_pcap_conf;

/* Called on the capture thread between frames: (context, monotonic ms now, control due). */
typedef void (*nv_pcap_loop_callback_fn)(void *context, uint64_t now_ms, bool control_due);
/* The monotonic millisecond by which control work must run; 0 means no deadline. */
typedef uint64_t (*nv_pcap_watchdog_deadline_fn)(void);

/* What the live loop derives from capture.live_batch_ms. */
typedef struct nv_pcap_live_timing_params {
    int32_t timeout_ms;
    uint8_t immediate;
} nv_pcap_live_timing_params;

/* Settings. */
NV_API int nv_pcap_add_file(const char *path);
NV_API int nv_pcap_set_poll_dir(const char *dir);
NV_API int nv_pcap_set_batch_dir(const char *dir);
NV_API int nv_pcap_set_live_iface(const char *iface);
NV_API bool nv_pcap_is_enabled(void);
NV_API bool nv_pcap_is_pcap_file(const char *name);
NV_API nv_pcap_live_timing_params nv_pcap_live_timing(int32_t live_batch_ms);

/* Life cycle. config_json may be null (default flow-log settings). */
NV_API int nv_pcap_init(const struct cJSON *config_json);
NV_API void nv_pcap_cleanup(void);
NV_API struct nv_flow_table *nv_pcap_get_flow_table(void);

/* Sources: each runs until it ends or is stopped; 0 or -1. */
NV_API int nv_pcap_live_loop(void);
NV_API int nv_pcap_process_all(void);
NV_API int nv_pcap_process_batch(void);
NV_API int nv_pcap_poll_loop(void);
/* Frames read, 0 when not running or stopped while opening, -1 on failure. */
NV_API int64_t nv_pcap_process_file(const char *path);

/* Control call-outs. */
NV_API void nv_pcap_set_loop_callback(nv_pcap_loop_callback_fn callback, void *context);
NV_API void nv_pcap_set_watchdog_deadline(nv_pcap_watchdog_deadline_fn deadline);
NV_API void nv_pcap_set_watchdog_interval_ms(uint32_t ms);
/* The source of a descriptor that wakes the capture loop; accepted and not used. */
typedef int (*nv_pcap_loop_wake_fn)(void);
NV_API void nv_pcap_set_loop_wake(nv_pcap_loop_wake_fn wake);

/* Stopping. nv_pcap_cancel is safe in a signal handler; nv_pcap_stop from any thread. */
NV_API int nv_pcap_cancel_init(void);
NV_API void nv_pcap_cancel(void);
NV_API void nv_pcap_stop(void);
NV_API bool nv_pcap_startup_settled(void);

NV_API void nv_pcap_stats_display(void);

NV_EXTERN_C_END

#endif
