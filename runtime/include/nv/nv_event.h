/* Engine events: what happens to flows, delivered synchronously to every listener on the
 * thread that caused it. */
#ifndef NV_EVENT_H
#define NV_EVENT_H

#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;

#define NV_EVENT_FLOW_NEW 0u
#define NV_EVENT_FLOW_CLASSIFIED 1u
#define NV_EVENT_FLOW_END 2u
#define NV_EVENT_TLS_SNI 3u
#define NV_EVENT_TLS_CERTIFICATE 4u
#define NV_EVENT_HTTP_REQUEST 5u
#define NV_EVENT_HTTP_RESPONSE 6u
#define NV_EVENT_DNS_QUERY 7u
#define NV_EVENT_DNS_RESPONSE 8u
#define NV_EVENT_QUIC_SNI 9u
#define NV_EVENT_SSH_BANNER 10u
#define NV_EVENT_SUBSCRIBER_ENRICHED 11u
#define NV_EVENT_FLOW_VERDICT 12u
#define NV_EVENT_COUNT 13u

/* Most direct routes one event keeps. */
#define NV_EVENT_DIRECT_ROUTES_MAX 32u

/* Payload of tls_certificate. */
typedef struct nv_event_tls_certificate {
    const char *certificate; /* null when there is no text */
    uint8_t certificate_byte;
    uint8_t reserved[7];
} nv_event_tls_certificate;

/* Payload of http_response. */
typedef struct nv_event_http_response {
    uint16_t status;
    uint8_t reserved[6];
} nv_event_http_response;

/* Payload of dns_response. */
typedef struct nv_event_dns_response {
    const char *hostname; /* null when the flow has none */
    uint8_t response_byte;
    uint8_t reserved[7];
} nv_event_dns_response;

/* A direct route's listener: called with no state, the flow itself, the packet's direction and
 * the event's payload (valid only during the call). Its result is ignored. */
typedef int (*nv_event_callback)(void *state, struct nv_flow *flow, uint8_t direction, const void *payload);

/* The event's name, or "unknown" above 12. */
NV_API const char *nv_event_name(uint32_t id);
/* Adds a direct route and rebuilds the dispatch image; ignored for an id above 12, a null owner or callback, or a full list. */
NV_API void nv_event_register(uint32_t id, const char *owner, nv_event_callback callback);
/* Removes every direct route. */
NV_API void nv_event_reset(void);
/* Routes the event has in the current dispatch image (direct routes first, then plug-ins);
 * 0 for an id above 12. */
NV_API uint32_t nv_event_listener_count(uint32_t id);
/* Owner of one route, in a per-thread buffer of 32 bytes; null when there is none. */
NV_API const char *nv_event_listener_owner(uint32_t id, uint32_t index);
/* Delivers the event to every route in order; returns the number of routes (0 above 12). */
NV_API uint32_t nv_event_fire(uint32_t id, struct nv_flow *flow, uint8_t direction, const void *payload);

NV_EXTERN_C_END

#endif
