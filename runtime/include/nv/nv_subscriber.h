/*
 * The subscriber (device) directory: the devices of the local network keyed by IPv4 address,
 * each with its MAC, name, detected device label and reporting source. Flows and flow-log
 * records hold bindings, references to one lifetime of a device, so a record written after
 * the device left still names it. Reads and edits are lock-free; every record comes from
 * pools sized at initialisation.
 *
 * Edit results: 0 done, 1 kept (a higher-ranked source holds the address; only its last-seen
 * time was refreshed), 2 full, 3 invalid or not found, 4 busy (operation limit), 5 storage
 * exhausted. Sources: 1 traffic, 2 dhcp, 3 radius, 4 local.
 */
#ifndef NV_SUBSCRIBER_H
#define NV_SUBSCRIBER_H

#include <stdbool.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_flow;
struct nv_subnet_snapshot;
struct cJSON;

/* Builds the directory from the configuration document's root (may be null): 0, or -1 after
 * cleaning up. Loads the OUI registry and the engine's own identity. */
NV_API int nv_subscriber_init(const struct cJSON *root);
/* Seconds of the monotonic clock, 0 when it cannot be read. */
NV_API uint64_t nv_subscriber_now_sec(void);

/* True when this call settled the flow's binding; src_mac and snapshot may be null. */
NV_API bool nv_subscriber_enrich_flow_once_in_snapshot(struct nv_flow *flow, const uint8_t *src_mac,
                                                       const struct nv_subnet_snapshot *snapshot);
NV_API void nv_subscriber_flow_free(struct nv_flow *flow);
/* Stops and joins the maintenance thread; the count of pending reconciliation entries. */
NV_API uint32_t nv_subscriber_maintenance_stop(void);
NV_API void nv_subscriber_cleanup(void);

/* A subscriber's identity as bindings hand it out. */
typedef struct nv_subscriber_record {
    uint32_t address; /* network byte order */
    uint8_t mac[6];
    uint8_t source;
    char name[64];
    char device[64];
    uint64_t first_seen;
    uint64_t last_seen;
    uint64_t generation;
    uint32_t active_flows;
    uint8_t name_is_user_set;
} nv_subscriber_record;

/* Publications of outside plug-ins (source 1-3); receipt (may be null) receives the lifetime
 * now in the table. name and hint (a DHCP vendor class) may be null. */
NV_API int nv_subscriber_publish(uint32_t address, const uint8_t mac[6], uint8_t source, const char *name,
                                 const char *hint, uint64_t *receipt);
NV_API int nv_subscriber_update(uint32_t address, const uint8_t mac[6], uint8_t source, const char *name,
                                const char *hint);
NV_API bool nv_subscriber_set_name(uint32_t address, const char *name);
NV_API bool nv_subscriber_clear_name(uint32_t address);
NV_API int nv_subscriber_remove(uint32_t address);
NV_API bool nv_subscriber_remove_if_current(uint32_t address, uint64_t receipt);
NV_API bool nv_subscriber_receipt_is_current(uint32_t address, uint64_t receipt);

/* Reads; expired devices are not found. */
NV_API bool nv_subscriber_lookup(uint32_t address, nv_subscriber_record *out, uint32_t *slot);
/* A per-thread record valid until the thread's next call, or null. */
NV_API const nv_subscriber_record *nv_subscriber_lookup_unlocked(uint32_t address, uint32_t *slot);
NV_API bool nv_subscriber_get(uint32_t slot, nv_subscriber_record *out);
NV_API uint32_t nv_subscriber_count(void);
NV_API void nv_subscriber_get_stats(uint32_t *active, uint32_t *max, uint32_t *traffic, uint32_t *dhcp,
                                    uint32_t *radius);
NV_API void nv_subscriber_get_publication_stats(uint64_t *allocated_bytes, uint32_t *caller_limit,
                                                uint64_t *caller_rejected, uint64_t *storage_rejected);
NV_API void nv_subscriber_get_enrichment_stats(uint64_t *hits, uint64_t *misses);

/* Marks devices not seen for more than ttl seconds expired and removes them; now < 0 leaves
 * the directory clock alone, ttl 0 only advances it. The number expired. */
NV_API uint32_t nv_subscriber_expire(int64_t now, int64_t ttl);
/* The maintenance thread (expiry, reconciliation, host addresses): 0, or -1 when the
 * directory is not initialised or the thread cannot start. */
NV_API int nv_subscriber_maintenance_start(void);

/* Flows: binding once, with the current local subnets. */
NV_API bool nv_subscriber_enrich_flow_once(struct nv_flow *flow, const uint8_t *src_mac);
NV_API bool nv_subscriber_enrich_flow(struct nv_flow *flow, const uint8_t *src_mac);
/* The bound device's MAC, or six zero bytes. */
NV_API const uint8_t *nv_subscriber_flow_mac(const struct nv_flow *flow);
/* Recognise this machine's own MACs and addresses from now on (live capture). */
NV_API void nv_subscriber_track_host_addresses(void);
/* The engine's own identity's binding, or 0. */
NV_API uint64_t nv_subscriber_local_binding(void);

/* Static-lease reconciliation with an outside DHCP module; callbacks run under one lock. */
typedef void (*nv_subscriber_static_lease_fn)(uint32_t address, const uint8_t mac[6], uint64_t observation);
typedef bool (*nv_subscriber_static_reconcile_fn)(uint32_t address, const uint8_t mac[6], uint64_t binding,
                                                  uint64_t observation);
typedef void (*nv_subscriber_control_retry_fn)(void);
NV_API void nv_subscriber_set_static_lease_callback(nv_subscriber_static_lease_fn callback);
NV_API void nv_subscriber_set_static_reconcile_callback(nv_subscriber_static_reconcile_fn callback);
NV_API void nv_subscriber_set_control_retry_callback(nv_subscriber_control_retry_fn callback);
NV_API bool nv_subscriber_static_is_current(uint32_t address, uint64_t binding, uint64_t observation);
/* One reconciliation pass: the number of entries still pending. */
NV_API uint32_t nv_subscriber_control_sync(int64_t now);

/* The flow's binding field (0 for no flow). */
NV_API uint64_t nv_subscriber_flow_binding(const struct nv_flow *flow);
NV_API uint64_t nv_subscriber_binding_generation(uint64_t binding);
NV_API uint32_t nv_subscriber_binding_index(uint64_t binding);
/* True when a reference on the binding was taken. */
NV_API bool nv_subscriber_binding_retain(uint64_t binding);
/* Drops one reference; invalid handles are ignored. */
NV_API void nv_subscriber_binding_release(uint64_t binding);
/* The binding's MAC, or six zero bytes for an invalid handle. */
NV_API const uint8_t *nv_subscriber_binding_mac(uint64_t binding);
/* True when the binding's subscriber was copied into out. */
NV_API bool nv_subscriber_binding_snapshot(uint64_t binding, nv_subscriber_record *out);

NV_EXTERN_C_END

#endif
