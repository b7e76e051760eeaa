/*
 * Deferred reclaim queue: plug-ins hand over an object that other threads may still read,
 * with its free function, and the engine frees it later at a safe point (after a capture
 * batch, around configuration changes). One process-wide bounded ring; when it is full or
 * closed the hand-over is refused and the caller keeps the object.
 */
#ifndef NV_RECLAIM_H
#define NV_RECLAIM_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_plugin_entry;

#define NV_RECLAIM_QUEUE_CAPACITY 16384u

typedef void (*nv_reclaim_free_fn)(void *object);

/* 0 (also when already enabled) or -1 when the ring cannot be allocated. */
NV_API int nv_reclaim_queue_init(void);
/* Closes and disables the queue, frees everything still queued, releases the ring. */
NV_API void nv_reclaim_queue_cleanup(void);
NV_API int nv_reclaim_queue_enabled(void);

/* 1 when queued (or nothing to do: null object or function); 0 when refused, and the
 * caller still owns the object. The free later runs as plugin's call. */
NV_API int nv_reclaim_enqueue(void *object, nv_reclaim_free_fn free_fn, struct nv_plugin_entry *plugin);

/* Frees up to maximum queued objects, oldest first; returns how many. */
NV_API uint32_t nv_reclaim_drain(uint32_t maximum);
NV_API uint32_t nv_reclaim_drain_all(uint32_t maximum);

/* Stops admitting, then drains in batches until one comes back short; returns that count. */
NV_API uint32_t nv_reclaim_queue_close_admission_and_drain(void);
/* Admits again, only while the queue is enabled. */
NV_API void nv_reclaim_queue_open_admission(void);

NV_API uint64_t nv_reclaim_queue_depth(void);
NV_API uint64_t nv_reclaim_dropped_total(void);

NV_EXTERN_C_END

#endif
