/*
 * The plug-in SDK: the descriptor every plug-in exports as the data object `nv_plugin`, and the
 * forms of the hooks it points to.
 *
 * The descriptor is a fixed 280-byte block, little-endian with natural alignment and 8-byte
 * pointers; its offsets are part of the interface and checked below. The runtime reads it in
 * place inside the loaded image and never writes it. A hook left null is absent; which
 * combinations are accepted is decided when the plug-in is loaded.
 *
 * Plug-ins link libnv-runtime by its soname: a plug-in is mapped through the descriptor the
 * host verified (/proc/self/fd/N), so $ORIGIN does not name the bundle folder.
 */
#ifndef NV_PLUGIN_H
#define NV_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

#define NV_PLUGIN_SDK_VERSION 9u
#define NV_PLUGIN_ABI_VERSION 22u
#define NV_PLUGIN_DESCRIPTOR_SIZE 280u
#define NV_PLUGIN_ID_MAX 31u

/* flow_state_mode */
#define NV_PLUGIN_FLOW_STATE_GENERIC 0u
#define NV_PLUGIN_FLOW_STATE_EXPLICIT_ATOMIC 1u

/* packet.match_filter: which packets of a flow reach the packet hook. */
#define NV_PLUGIN_MATCH_ALL 0u
#define NV_PLUGIN_MATCH_CLASSIFIED 1u
#define NV_PLUGIN_MATCH_UNCLASSIFIED 2u
#define NV_PLUGIN_MATCH_SETTLED 3u /* classified and no classifier holds the flow */

/* packet.flags: the hook sees only flows for which the plug-in already holds state. */
#define NV_PLUGIN_PACKET_EXISTING_STATE 0x1u

/* prometheus_scope */
#define NV_PLUGIN_PROMETHEUS_ENGINE 0u
#define NV_PLUGIN_PROMETHEUS_PROCESS_STATE 1u

/* classify hook results; any other value is a miss. */
#define NV_PLUGIN_CLASSIFY_MATCH 1
#define NV_PLUGIN_CLASSIFY_CLAIM 2
#define NV_PLUGIN_CLASSIFY_ERROR (-1)

/* packet and non-IP hook results; any other value lets the next plug-in run. */
#define NV_PLUGIN_PACKET_DROP 1
#define NV_PLUGIN_PACKET_CONSUMED 2

struct nv_flow;
struct nv_parsed_packet;
struct nv_packet_io;
struct nv_non_ip_view;
struct nv_non_ip_io;
struct nv_telemetry;
struct nv_prom_writer;
struct nv_field_catalog;

/* Handed to config_update and process_state_validate_config: the first field is -1, the rest
 * zero; the runtime does not read it back. */
typedef struct nv_plugin_config_context {
    int32_t tag;
    uint8_t reserved[28];
} nv_plugin_config_context;

/* Cleared before the call. A rejecting hook (result 1) writes a reason of 1 to 60 characters,
 * each a lower-case letter, a digit or '_', and its length; an accepting one leaves it empty. */
#define NV_PLUGIN_REJECTION_REASON_MAX 60u
typedef struct nv_plugin_config_rejection {
    uint32_t length;
    char reason[NV_PLUGIN_REJECTION_REASON_MAX];
} nv_plugin_config_rejection;

/* Activation with the plug-in's configuration as compact JSON text; 0 = success. */
typedef int (*nv_plugin_global_init_fn)(const char *config_json);
typedef void (*nv_plugin_global_cleanup_fn)(void);
/* Per packet worker (0-15), on that worker's thread; negative = failure. */
typedef int (*nv_plugin_thread_init_fn)(uint32_t worker);
typedef void (*nv_plugin_thread_cleanup_fn)(uint32_t worker);
/* Live configuration change and the process-state check of a configuration: 0 accepts,
 * 1 rejects with a reason. */
typedef int (*nv_plugin_config_fn)(const char *config_json, nv_plugin_config_context *context,
                                   nv_plugin_config_rejection *rejection);
/* Generic flow state: created lazily per flow on a worker, freed when the flow's memory is
 * reclaimed. In explicit-atomic mode flow_free receives a flow-state reference instead. */
typedef void *(*nv_plugin_flow_alloc_fn)(uint32_t worker, uint32_t flow_id);
typedef void (*nv_plugin_flow_free_fn)(void *state);
/* The packet and the flow arrive as references (pointers to the runtime's pointers), which
 * the SDK accessors read; direction is 1 for a packet from the flow's server side. */
typedef int (*nv_plugin_classify_fn)(void *state, struct nv_parsed_packet **packet, struct nv_flow **flow,
                                     uint32_t direction);
/* state is the plug-in's flow state, or a flow-state reference in explicit-atomic mode. */
typedef int (*nv_plugin_packet_fn)(void *state, struct nv_parsed_packet **packet, struct nv_packet_io *io,
                                   struct nv_flow **flow, uint32_t direction);
typedef int (*nv_plugin_non_ip_fn)(struct nv_non_ip_view *view, struct nv_non_ip_io *io);
/* One subscribed engine event (ids 0-12); payload is valid only during the call. */
typedef int (*nv_plugin_event_fn)(void *state, struct nv_flow **flow, uint8_t direction, uint32_t event_id,
                                  const void *payload);
typedef void (*nv_plugin_flow_end_fn)(void *state, struct nv_flow **flow);
typedef void (*nv_plugin_periodic_fn)(void);
/* Registers the plug-in's telemetry commands and services; 0 = success. */
typedef int (*nv_plugin_telemetry_init_fn)(struct nv_telemetry *registry);
/* Copies the plug-in's counters; the result is passed through to the caller. */
typedef int (*nv_plugin_get_stats_fn)(void *buffer, size_t size);
/* Process state: created once against the flow table's capacity, quiesced before the flow
 * table is flushed, freed at clean-up. */
typedef int (*nv_plugin_process_state_init_fn)(const char *config_json, uint32_t flow_capacity);
typedef void (*nv_plugin_process_state_fn)(void);
typedef void (*nv_plugin_prometheus_emit_fn)(struct nv_prom_writer *writer, void *metadata);

/* The type has no typedef: in C the exported object `nv_plugin` shares the name. */
struct nv_plugin {
    uint32_t sdk_version; /* NV_PLUGIN_SDK_VERSION */
    uint32_t abi_version; /* NV_PLUGIN_ABI_VERSION */
    const char *id; /* 1 to 31 bytes */
    const char *version; /* null or empty shows as "unknown" */
    const char *description;
    /* Dependencies, each "plugin:<id>", ended by null; null for none. (The C++20 keyword
     * takes the name `requires` from C++ readers of this header.) */
    const char *const *requires_;
    nv_plugin_global_init_fn global_init;
    nv_plugin_global_cleanup_fn global_cleanup;
    nv_plugin_thread_init_fn thread_init;
    nv_plugin_thread_cleanup_fn thread_cleanup;
    nv_plugin_config_fn config_update;
    nv_plugin_flow_alloc_fn flow_alloc;
    nv_plugin_flow_free_fn flow_free;
    struct {
        int32_t order; /* higher values are called first */
        uint8_t proto_filter; /* IP protocol, 0 = any */
        uint8_t reserved;
        uint16_t port_filter; /* source or destination port, host order; 0 = any */
        nv_plugin_classify_fn handle;
    } classify;
    struct {
        int32_t order;
        uint8_t proto_filter;
        uint8_t match_filter; /* NV_PLUGIN_MATCH_* */
        uint16_t port_filter;
        uint16_t src_port_filter;
        uint16_t dst_port_filter;
        uint32_t flags; /* NV_PLUGIN_PACKET_* */
        nv_plugin_packet_fn handle;
    } packet;
    struct {
        int32_t order;
        uint8_t reserved[4];
        nv_plugin_non_ip_fn handle;
    } non_ip;
    struct {
        int32_t order;
        uint8_t reserved[4];
        const int32_t *subscribes; /* event ids, ended by -1 */
        nv_plugin_event_fn handle;
    } event;
    nv_plugin_flow_end_fn flow_end;
    nv_plugin_periodic_fn periodic;
    nv_plugin_telemetry_init_fn telemetry_init;
    nv_plugin_get_stats_fn get_stats;
    uint32_t flow_state_mode; /* NV_PLUGIN_FLOW_STATE_* */
    uint8_t reserved0[4];
    nv_plugin_process_state_init_fn process_state_init;
    nv_plugin_process_state_fn process_state_quiesce;
    nv_plugin_process_state_fn process_state_cleanup;
    nv_plugin_config_fn process_state_validate_config;
    const struct nv_field_catalog *field_catalog; /* its first member is the producer name */
    nv_plugin_prometheus_emit_fn prometheus_emit;
    void *prometheus_metadata; /* handed back to prometheus_emit */
    uint32_t prometheus_scope; /* NV_PLUGIN_PROMETHEUS_* */
    uint8_t reserved1[4];
};

#ifdef __cplusplus
#define NV_PLUGIN_LAYOUT_CHECK static_assert
#else
#define NV_PLUGIN_LAYOUT_CHECK _Static_assert
#endif
NV_PLUGIN_LAYOUT_CHECK(sizeof(void *) == 8, "the descriptor's pointers are 8 bytes");
NV_PLUGIN_LAYOUT_CHECK(sizeof(struct nv_plugin) == NV_PLUGIN_DESCRIPTOR_SIZE, "descriptor size");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, abi_version) == 4, "abi_version");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, id) == 8, "id");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, version) == 16, "version");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, description) == 24, "description");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, requires_) == 32, "requires");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, global_init) == 40, "global_init");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, global_cleanup) == 48, "global_cleanup");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, thread_init) == 56, "thread_init");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, thread_cleanup) == 64, "thread_cleanup");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, config_update) == 72, "config_update");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, flow_alloc) == 80, "flow_alloc");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, flow_free) == 88, "flow_free");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, classify.order) == 96, "classify.order");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, classify.proto_filter) == 100, "classify.proto_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, classify.port_filter) == 102, "classify.port_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, classify.handle) == 104, "classify.handle");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.order) == 112, "packet.order");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.proto_filter) == 116, "packet.proto_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.match_filter) == 117, "packet.match_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.port_filter) == 118, "packet.port_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.src_port_filter) == 120, "packet.src_port_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.dst_port_filter) == 122, "packet.dst_port_filter");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.flags) == 124, "packet.flags");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, packet.handle) == 128, "packet.handle");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, non_ip.order) == 136, "non_ip.order");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, non_ip.handle) == 144, "non_ip.handle");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, event.order) == 152, "event.order");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, event.subscribes) == 160, "event.subscribes");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, event.handle) == 168, "event.handle");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, flow_end) == 176, "flow_end");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, periodic) == 184, "periodic");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, telemetry_init) == 192, "telemetry_init");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, get_stats) == 200, "get_stats");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, flow_state_mode) == 208, "flow_state_mode");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, process_state_init) == 216, "process_state_init");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, process_state_quiesce) == 224, "process_state_quiesce");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, process_state_cleanup) == 232, "process_state_cleanup");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, process_state_validate_config) == 240, "process_state_validate_config");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, field_catalog) == 248, "field_catalog");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, prometheus_emit) == 256, "prometheus_emit");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, prometheus_metadata) == 264, "prometheus_metadata");
NV_PLUGIN_LAYOUT_CHECK(offsetof(struct nv_plugin, prometheus_scope) == 272, "prometheus_scope");
NV_PLUGIN_LAYOUT_CHECK(sizeof(nv_plugin_config_context) == 32, "config context block");
NV_PLUGIN_LAYOUT_CHECK(sizeof(nv_plugin_config_rejection) == 64, "config rejection block");
#undef NV_PLUGIN_LAYOUT_CHECK

NV_EXTERN_C_END

#endif
