/*
 * The table of the two live subscriptions: identifiers, accepted generations, the idle lapse
 * and the event stream attached to each. Loop thread only, so it needs no lock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "api/api_c.h"
#include "api/live/live_query.h"

NV_API_C_BEGIN

typedef struct nv_api_live_stream nv_api_live_stream;

enum {
    NV_API_LIVE_FREE = 0,
    NV_API_LIVE_RESERVED = 1,
    NV_API_LIVE_IDLE = 2,
    NV_API_LIVE_ATTACHED = 3,
};

#define NV_API_LIVE_SUBSCRIPTIONS 2
#define NV_API_LIVE_IDLE_MS 30000u

typedef struct nv_api_live_subscription {
    int state;
    char id[33];
    uint64_t generation;
    uint64_t session_id;
    uint64_t idle_expiry;
    uint32_t reconnects;
    nv_api_live_stream *stream;
    nv_api_live_stored_query query;
} nv_api_live_subscription;

typedef struct nv_api_live_subscription_view {
    const char *id;
    uint64_t generation;
    uint64_t session_id;
    uint32_t reconnects;
    nv_api_live_query query;
} nv_api_live_subscription_view;

typedef struct nv_api_live_stream_hooks {
    void (*replaced)(nv_api_live_subscription *subscription, nv_api_live_stream *stream, void *argument);
    void (*deleted)(nv_api_live_stream *stream, void *argument);
} nv_api_live_stream_hooks;

/* The idle or attached subscription with exactly this identifier (32 lowercase hex), after
 * letting expired idle ones lapse; null otherwise. */
nv_api_live_subscription *nv_api_live_find(const char *id);
/* 0, EINVAL, ENOENT or EBUSY (a stream is already attached). */
int nv_api_live_attach(const char *id, nv_api_live_stream *stream, nv_api_live_subscription **out);
void nv_api_live_detach(nv_api_live_subscription *subscription, bool was_streaming);
uint32_t nv_api_live_subscriptions_in_use(void);
void nv_api_live_view(const nv_api_live_subscription *subscription, nv_api_live_subscription_view *out);
/* Null hooks clear the argument as well. */
void nv_api_live_set_stream_hooks(const nv_api_live_stream_hooks *hooks, void *argument);

/* For the routes: reserve a free subscription while fewer than max_streams streams are in use
 * (null when none can be), free one, and the hooks towards an attached stream. */
nv_api_live_subscription *nv_api_live_reserve(uint32_t max_streams);
void nv_api_live_release_subscription(nv_api_live_subscription *subscription);
void nv_api_live_notify_replaced(nv_api_live_subscription *subscription);
void nv_api_live_notify_deleted(nv_api_live_stream *stream);
/* True while the pointer still names a reserved subscription (a create in progress). */
bool nv_api_live_is_reserved(const nv_api_live_subscription *subscription);

NV_API_C_END
