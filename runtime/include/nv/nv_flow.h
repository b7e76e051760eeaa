/*
 * The flow table: every followed connection as one fixed-size nv_flow record in a table that
 * is allocated once. Lookups return flows pinned; a retired flow is ended (callbacks, live
 * table, END record) only when its last pin is dropped.
 *
 * Times passed in are nanoseconds in the caller's clock (packet time on the capture path,
 * the monotonic clock inline); the table keeps ms and us by integer division.
 */
#ifndef NV_FLOW_H
#define NV_FLOW_H

#include <stdint.h>

#include "nv_api.h"
#include "nv_ip_addr.h"

NV_EXTERN_C_BEGIN

struct nv_flowlog;
struct nv_subnet_snapshot;

#define NV_FLOW_PLUGIN_STATE_SLOTS 16
#define NV_FLOW_CLASSIFIERS 8
#define NV_FLOW_SCORES 4
#define NV_FLOW_HEURISTICS_BYTES 36
#define NV_FLOW_HOSTNAME_BYTES 256
#define NV_FLOW_SIGNATURE_BYTES 64

/* Per-entry buffer areas. */
#define NV_FLOW_MATCH_BUFFER_HEADER_BYTES 144
#define NV_FLOW_NAMED_FIELD_AREA_BYTES 3088
#define NV_FLOW_NAMED_FIELD_CAPACITY 512

/* state_flags */
#define NV_FLOW_STATE_C2S 0x01
#define NV_FLOW_STATE_S2C 0x02
#define NV_FLOW_STATE_FRESH 0x04
#define NV_FLOW_STATE_CLASSIFIED 0x08
#define NV_FLOW_STATE_SYN 0x10
#define NV_FLOW_STATE_FIN 0x20
#define NV_FLOW_STATE_RST 0x40

/* direction_flags */
#define NV_FLOW_DIR_CLIENT_IS_DST 0x01
#define NV_FLOW_DIR_CONFIRMED 0x02
#define NV_FLOW_DIR_PAYLOAD_CLASSIFIED 0x04
#define NV_FLOW_DIR_POLICY_EVALUATED 0x08
#define NV_FLOW_DIR_CLIENT_META_FINAL 0x10

/* handshake_flags */
#define NV_FLOW_HS_SYN_TAKEN 0x01
#define NV_FLOW_HS_SYNACK_TAKEN 0x02
#define NV_FLOW_HS_CLIENT_DELAY_TAKEN 0x04
#define NV_FLOW_HS_SERVER_DATA_TAKEN 0x08

/* action, verdict_action */
#define NV_FLOW_ACTION_NONE 0
#define NV_FLOW_ACTION_ALLOW 1
#define NV_FLOW_ACTION_BLOCK 2
#define NV_FLOW_ACTION_SHAPE 3

/* Expiry tiers (tier, requested_tier). */
#define NV_FLOW_TIER_IDLE 0
#define NV_FLOW_TIER_CLOSED 1
#define NV_FLOW_TIER_LONG_LIVED 2
#define NV_FLOW_TIER_COUNT 3

/* End reasons as the flow log names them. */
#define NV_FLOW_END_TCP_FIN 1
#define NV_FLOW_END_TCP_RST 2
#define NV_FLOW_END_TIMEOUT 3
#define NV_FLOW_END_EVICTED 4
#define NV_FLOW_END_SHUTDOWN 5

/* Entry lifecycle states. */
#define NV_FLOW_ENTRY_FREE 0
#define NV_FLOW_ENTRY_ACTIVE 1
#define NV_FLOW_ENTRY_RETIRED 2
#define NV_FLOW_ENTRY_CLAIMED 3
#define NV_FLOW_ENTRY_FINALIZING 4

#define NV_FLOW_CLASSIFIER_OWNER_NONE 255
#define NV_FLOW_SUBSCRIBER_SLOT_UNENRICHED 0xFFFF
#define NV_FLOW_SUBSCRIBER_SLOT_NONE 0xFFFE
#define NV_FLOW_NO_INDEX 0xFFFFFFFFu

/* TCP header flag bits as passed to the accounting calls. */
#define NV_FLOW_TCP_FIN 0x01
#define NV_FLOW_TCP_SYN 0x02
#define NV_FLOW_TCP_RST 0x04
#define NV_FLOW_TCP_PSH 0x08
#define NV_FLOW_TCP_ACK 0x10

typedef struct nv_flow_score {
    uint8_t score; /* 0 to 10; 0 unset */
    uint8_t level; /* 0 to 8 */
} nv_flow_score;

typedef struct nv_flow_record_counts {
    uint64_t bytes_in;
    uint64_t bytes_out;
    uint32_t pkts_in;
    uint32_t pkts_out;
} nv_flow_record_counts;

/* Client to server / server to client are relative to the flow's client side; until it is
 * confirmed the source of the first packet counts as the client. Fields marked atomic are
 * only accessed with atomic operations. */
typedef struct nv_flow {
    nv_ip_addr src_ip;
    nv_ip_addr dst_ip;
    uint16_t src_port; /* host order */
    uint16_t dst_port;
    uint8_t proto;
    uint32_t flow_id;
    uint16_t base_app;
    uint16_t app;
    uint8_t action;
    uint8_t type;
    uint8_t state_flags;
    uint8_t classifier_owner;
    uint8_t direction_flags;
    uint8_t verdict_action;
    uint64_t bytes_in;
    uint64_t bytes_out;
    uint32_t pkts_in;
    uint32_t pkts_out;
    uint64_t bytes_blocked;
    uint64_t bytes_shaped;
    uint64_t first_seen_ms;
    uint64_t last_seen_ms;
    uint64_t first_seen_c2s;
    uint64_t first_seen_s2c;
    uint64_t last_seen_c2s;
    uint64_t last_seen_s2c;
    int32_t server_network_delay_us; /* -1 unknown */
    int32_t client_network_delay_us;
    int32_t server_data_delay_us;
    struct nv_flow *chain_next;
    struct nv_flow *lru_prev; /* toward the most recently used end */
    struct nv_flow *lru_next; /* toward the least recently used end */
    uint64_t shape_rate; /* bytes per second; 0 no limit */
    uint64_t shape_tokens;
    uint64_t shape_refill_ns;
    uint64_t created_us;
    uint64_t syn_us;
    uint64_t synack_us;
    uint8_t handshake_flags;
    uint8_t heuristics[NV_FLOW_HEURISTICS_BYTES];
    uint8_t subscriber_mac[6];
    uint16_t subscriber_slot;
    uint16_t binding_generation;
    uint64_t subscriber_binding; /* atomic */
    uint64_t clock_offset; /* atomic */
    uint64_t last_record_ms;
    nv_flow_record_counts last_record_counts;
    uint8_t new_logged; /* atomic; 1 NEW queued, 2 NEW offered but refused (UPDATE and END still go) */
    uint8_t tier;
    uint8_t requested_tier;
    uint32_t hostname_write_seq;
    void *plugin_state[NV_FLOW_PLUGIN_STATE_SLOTS];
    void *match_buffers;
    void *named_fields;
    uint64_t verdict_key;
    uint64_t verdict_digest;
    uint16_t classifiers[NV_FLOW_CLASSIFIERS];
    uint32_t classifier_generation;
    nv_flow_score scores[NV_FLOW_SCORES];
    char hostname[NV_FLOW_HOSTNAME_BYTES];
    char matched_signature[NV_FLOW_SIGNATURE_BYTES];
} nv_flow;

typedef struct nv_flow_table nv_flow_table;

/* A non-null flow is pinned: the caller calls nv_flow_release exactly once. */
typedef struct nv_flow_lookup_result {
    nv_flow *flow;
    uint32_t reversed; /* 1 when the packet's source is the flow's destination side */
    uint8_t created;
} nv_flow_lookup_result;

typedef struct nv_flow_table_snapshot {
    uint32_t active;
    uint32_t max_entries;
    uint64_t lookups;
    uint64_t hits;
    uint64_t misses;
    uint64_t inserts;
    uint64_t evictions;
    uint64_t expirations;
} nv_flow_table_snapshot;

typedef struct nv_idle_resume_settings {
    uint8_t enabled;
    uint32_t window_sec;
} nv_idle_resume_settings;

typedef struct nv_idle_resume_stats {
    uint32_t pending;
    uint64_t recorded;
    uint64_t resumed;
    uint64_t overwritten;
    uint64_t expired;
    uint64_t invalidated;
} nv_idle_resume_stats;

typedef struct nv_idle_resume_hint {
    uint16_t base_app;
    uint16_t app;
    uint8_t confirmed;
    uint8_t same_orientation;
} nv_idle_resume_hint;

/* Flow-end / flow-free callbacks and visitors. */
typedef void (*nv_flow_callback_fn)(nv_flow *flow, void *context);

/* Creation and set-up. Max entries 0 means 65536, bucket count 0 is derived; null on failure. */
NV_API nv_flow_table *nv_flow_table_init(uint32_t max_entries, uint32_t bucket_count, uint16_t buffer_ring_bytes);
NV_API void nv_flow_table_cleanup(nv_flow_table *table);
NV_API int nv_flow_table_set_flow_end_callback(nv_flow_table *table, nv_flow_callback_fn callback, void *context);
NV_API int nv_flow_table_set_flow_free_callback(nv_flow_table *table, nv_flow_callback_fn callback, void *context);
NV_API uint32_t nv_flow_table_capacity(const nv_flow_table *table);
/* 1 and the entry number when flow is exactly an entry of this table, else 0 and all ones. */
NV_API int nv_flow_table_entry_index(const nv_flow_table *table, const nv_flow *flow, uint32_t *index);

/* Clock of the table's owner: 1 live (monotonic, the default), 2 capture-file time. The
 * capture path stores the current capture time (ms) before each packet. */
#define NV_FLOW_CLOCK_LIVE 1
#define NV_FLOW_CLOCK_CAPTURE 2
NV_API void nv_flow_table_set_clock_domain(nv_flow_table *table, uint8_t domain);
NV_API uint8_t nv_flow_table_clock_domain(const nv_flow_table *table);
NV_API void nv_flow_table_set_current_time_ms(nv_flow_table *table, uint64_t time_ms);
NV_API uint64_t nv_flow_table_current_time_ms(const nv_flow_table *table);
NV_API uint32_t nv_flow_table_bucket_count(const nv_flow_table *table);
/* Whether the table's own flow-log records (UPDATE passes, END records) wait for room in the
 * flow log instead of being lost when its queue is full: on for input that has no real-time
 * source to fall behind (capture files, standard input); off (the default) for live input,
 * where the records may be refused and are counted. The shutdown flush always waits while the
 * logger runs. */
NV_API void nv_flow_table_set_flowlog_wait(nv_flow_table *table, uint8_t on);
NV_API uint8_t nv_flow_table_flowlog_wait(const nv_flow_table *table);

/* Flow ids: the same for both directions. IPv4 values are in network byte order. */
NV_API uint32_t nv_flow_compute_id(uint32_t src_ip, uint32_t dst_ip, uint16_t src_port, uint16_t dst_port,
                                   uint8_t proto);
NV_API uint32_t nv_flow_compute_id_ipaddr(const nv_ip_addr *src, const nv_ip_addr *dst, uint16_t src_port,
                                          uint16_t dst_port, uint8_t proto);

/* Find or create, pinned. The packet length is accepted and not used. */
NV_API nv_flow_lookup_result nv_flow_lookup_ipaddr(nv_flow_table *table, const nv_ip_addr *src, const nv_ip_addr *dst,
                                                   uint16_t src_port, uint16_t dst_port, uint8_t proto,
                                                   uint32_t packet_len, uint64_t time_ns);
NV_API nv_flow_lookup_result nv_flow_lookup(nv_flow_table *table, uint32_t src_ip, uint32_t dst_ip, uint16_t src_port,
                                            uint16_t dst_port, uint8_t proto, uint32_t packet_len, uint64_t time_ns);
NV_API void nv_flow_release(nv_flow_table *table, nv_flow *flow);

NV_API void nv_flow_entry_lock(nv_flow_table *table, nv_flow *flow);
NV_API void nv_flow_entry_unlock(nv_flow_table *table, nv_flow *flow);
/* 1 when taken. */
NV_API int nv_flow_entry_trylock(nv_flow_table *table, nv_flow *flow);

/* Packet accounting; direction 0 client to server, 1 server to client. */
NV_API void nv_flow_update_packet(nv_flow *flow, uint8_t direction, uint32_t bytes, uint8_t tcp_flags,
                                  uint32_t payload_len, uint64_t time_ns);
NV_API void nv_flow_update_metrics(nv_flow *flow, uint8_t direction, uint32_t bytes, uint64_t time_ns);
NV_API void nv_flow_update_tcp_state(nv_flow *flow, uint8_t direction, uint8_t tcp_flags, uint32_t payload_len,
                                     uint64_t time_ns);

/* Decide the flow's client side from the local subnets (ports are not used). */
NV_API void nv_flow_correct_direction(nv_flow *flow, uint32_t reversed, uint8_t tcp_flags, uint16_t src_port,
                                      uint16_t dst_port);
NV_API void nv_flow_correct_direction_in_snapshot(nv_flow *flow, uint32_t reversed, uint8_t tcp_flags,
                                                  uint16_t src_port, uint16_t dst_port,
                                                  const struct nv_subnet_snapshot *snapshot);

/* Moves the flow to the tier it asks for. */
NV_API void nv_flow_apply_expire_tier(nv_flow_table *table, nv_flow *flow);
/* Block and shape enforcement: 1 pass, 0 refuse. */
NV_API int nv_flow_apply_action(nv_flow *flow, uint32_t bytes, uint64_t time_ns);

/* Expiry: returns the number of flows retired. A tier above 2 counts as 0. */
NV_API uint32_t nv_flow_expire_tier(nv_flow_table *table, uint64_t time_ns, uint8_t tier, uint64_t timeout_ns);
NV_API uint32_t nv_flow_expire(nv_flow_table *table, uint64_t time_ns, uint64_t timeout_ns);

/* Retired entries whose pins are gone. */
NV_API nv_flow *nv_flow_claim_retired(nv_flow_table *table, uint32_t budget);
NV_API void nv_flow_finalize_retired(nv_flow_table *table, nv_flow *flow);
NV_API uint32_t nv_flow_table_finalize_pending(nv_flow_table *table);

/* Queues UPDATE records at the boundary (ms); returns the number queued. */
NV_API uint32_t nv_flowlog_emit_updates(nv_flow_table *table, struct nv_flowlog *logger, uint64_t boundary_ms,
                                        uint32_t worker_id);

/* Live sampling. pin_all's output holds at least max entries. */
NV_API uint32_t nv_flow_live_pin_all(nv_flow_table *table, nv_flow **out);
NV_API nv_flow *nv_flow_live_pin_slot(nv_flow_table *table, uint32_t entry, uint32_t bucket);
NV_API void nv_flow_live_release(nv_flow_table *table, nv_flow *flow);
NV_API void nv_flow_live_reclaim(nv_flow_table *table);
/* Calls fn under a stripe lock for every active flow; fn must not call into the table. */
NV_API void nv_flow_table_visit_live(nv_flow_table *table, nv_flow_callback_fn fn, void *context);

/* Counters. */
NV_API void nv_flow_table_get_snapshot(const nv_flow_table *table, nv_flow_table_snapshot *snapshot);
NV_API void nv_flow_table_stats(const nv_flow_table *table, uint64_t *lookups, uint64_t *hits, uint64_t *inserts,
                                uint64_t *evictions);
NV_API uint32_t nv_flow_table_active_count(const nv_flow_table *table);
NV_API void nv_flow_table_stats_display(const nv_flow_table *table);

/* Shutdown: ends every flow with reason 5; then frees plug-in state left on any entry. */
NV_API uint32_t nv_flow_table_flush(nv_flow_table *table);
NV_API uint32_t nv_flow_table_release_orphaned_plugin_state(nv_flow_table *table);

/* Idle resume. */
NV_API int nv_flow_table_configure_idle_resume(nv_flow_table *table, const nv_idle_resume_settings *settings);
NV_API int nv_flow_idle_resume_take(nv_flow_table *table, nv_flow *flow, int mid_stream, nv_idle_resume_hint *hint);
NV_API void nv_flow_idle_resume_get_stats(const nv_flow_table *table, nv_idle_resume_stats *stats);

NV_EXTERN_C_END

#endif
