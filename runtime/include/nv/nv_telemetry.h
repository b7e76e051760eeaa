/*
 * The telemetry registry: the engine's one table of control commands (built-in ones owned
 * by "engine" and those plug-ins add from telemetry_init) and of hidden request/response
 * services that only plug-ins register. Which of them are reachable is decided by the
 * plug-in runtime's current dispatch image, so a disabled plug-in's commands stay
 * registered but cannot be called.
 *
 * Replies are JSON texts: {"status":"ok","data":...} on success and
 * {"status":"error","error":{"code":...,"message":...}} on failure.
 */
#ifndef NV_TELEMETRY_H
#define NV_TELEMETRY_H

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "nv_api.h"

NV_EXTERN_C_BEGIN

struct nv_plugin_entry;

#define NV_TELEMETRY_MAX_COMMANDS 64u
#define NV_TELEMETRY_MAX_SERVICES 16u
#define NV_TELEMETRY_BUILTIN_COMMANDS 28u
/* Field sizes, terminating NUL included. */
#define NV_TELEMETRY_NAME_BYTES 64u
#define NV_TELEMETRY_DESCRIPTION_BYTES 128u
#define NV_TELEMETRY_OWNER_BYTES 64u
#define NV_TELEMETRY_APP_NAME_BYTES 48u

/* The registry (opaque). */
typedef struct nv_telemetry nv_telemetry;

/* Writes one NUL-terminated JSON reply into reply (capacity bytes) and returns 0, or returns
 * a negative value. params is the parameters' compact JSON text, or null when none came. */
typedef int (*nv_telemetry_command_fn)(nv_telemetry *registry, const char *params, char *reply, size_t capacity);

/* request is null when request_len is 0; the result is handed back to the caller unchanged. */
typedef int (*nv_telemetry_service_fn)(const void *request, size_t request_len, void *response, size_t capacity,
                                       size_t *response_len);

/* Dispatch statuses. */
enum {
    NV_TELEMETRY_DISPATCH_OK = 0,
    NV_TELEMETRY_DISPATCH_HANDLER_FAILED = 1,
    NV_TELEMETRY_DISPATCH_UNKNOWN = 2,
    NV_TELEMETRY_DISPATCH_NOT_OFFERED = 3,
    NV_TELEMETRY_DISPATCH_INVALID = 4,
};

/* One element of nv_telemetry_operations_copy. */
typedef struct nv_telemetry_operation {
    char name[NV_TELEMETRY_NAME_BYTES];
    char description[NV_TELEMETRY_DESCRIPTION_BYTES];
    char owner[NV_TELEMETRY_OWNER_BYTES];
    uint8_t available; /* 1 when the current dispatch image offers the command */
} nv_telemetry_operation;

/* ---- HTTP API status (filled by the API service for "show health") ---- */

enum {
    NV_API_LISTENER_DISABLED = 0,
    NV_API_LISTENER_RUNNING = 1,
    NV_API_LISTENER_FAILED = 2,
};

typedef struct nv_api_listener_status {
    uint32_t state;    /* NV_API_LISTENER_* */
    const char *stage; /* the failing stage, or null */
    int32_t error;     /* error number of the failure */
} nv_api_listener_status;

#define NV_API_STATUS_MESSAGE_BYTES 160u

typedef struct nv_api_status {
    uint64_t desired_generation;
    uint64_t active_generation; /* 0 when none runs */
    nv_api_listener_status local;
    nv_api_listener_status https;
    int32_t error;
    char message[NV_API_STATUS_MESSAGE_BYTES];
} nv_api_status;

/* Fills status under the service's own lock. */
typedef void (*nv_api_status_fn)(void *context, nv_api_status *status);

/* ---- Life ---- */

/* A new registry holding the built-in commands, or null. */
NV_API nv_telemetry *nv_telemetry_init_headless(void);
/* A null registry is ignored. Aborts when a builder scope or command view is still open. */
NV_API void nv_telemetry_cleanup(nv_telemetry *registry);

/* The engine's application settings, which commands read. */
NV_API void nv_telemetry_set_user_data(nv_telemetry *registry, void *user_data);
NV_API void *nv_telemetry_get_user_data(const nv_telemetry *registry);

/* Stores both when both are non-null, else clears both. */
NV_API void nv_telemetry_set_api_service(nv_telemetry *registry, void *context, nv_api_status_fn status);

/* ---- Plug-in registration (inside the plug-in's telemetry_init only) ---- */

/* 0, or -1 when refused. */
NV_API int nv_telemetry_command_builder_begin(nv_telemetry *registry, struct nv_plugin_entry *entry);
/* 0; -1 outside a builder scope; -22, -17 (name taken) or -28 (table full). description may
 * be null. */
NV_API int nv_telemetry_register_command(nv_telemetry *registry, const char *name, nv_telemetry_command_fn handler,
                                         const char *description);
NV_API int nv_telemetry_register_service(nv_telemetry *registry, const char *name, nv_telemetry_service_fn handler);
/* The first registration error of the scope, or 0. */
NV_API int nv_telemetry_command_builder_end(nv_telemetry *registry, struct nv_plugin_entry *entry);
/* Removes the owner's services and commands (which must be the last ones registered);
 * returns the number of commands removed. */
NV_API int nv_telemetry_unregister_commands(nv_telemetry *registry, const char *owner);

/* ---- Calls ---- */

/* Runs the command; params is a JSON value or null. Returns the reply's length, or -1 with
 * nothing written. status (may be null) receives an NV_TELEMETRY_DISPATCH_* value. */
NV_API int nv_telemetry_dispatch(nv_telemetry *registry, const char *name, const cJSON *params, char *reply,
                                 size_t capacity, int *status);

/* The error reply {"status":"error","error":{"code":code,"message":message}}: its length,
 * or -1 when it does not fit (nothing written). */
NV_API int nv_tel_build_error(char *buffer, size_t capacity, const char *code, const char *message);

/* Every registered command in table order; *count receives how many there are. 0, -22, or
 * -28 when they exceed capacity (operations may be null when capacity is 0). */
NV_API int nv_telemetry_operations_copy(nv_telemetry *registry, nv_telemetry_operation *operations,
                                        size_t capacity, size_t *count);

/* 1 reachable now, 0 registered but not reachable, -2 unknown, -22. owner (may be null)
 * receives the owner id and must hold at least 64 bytes. */
NV_API int nv_telemetry_service_lookup(nv_telemetry *registry, const char *name, char *owner, size_t owner_capacity);

/* 0 with *response_len and *handler_status set; -22, -2 (unknown), -35 (owner not running)
 * or -84 (the handler reported more than capacity). */
NV_API int nv_telemetry_call_service(nv_telemetry *registry, const char *name, const void *request,
                                     size_t request_len, void *response, size_t capacity, size_t *response_len,
                                     int *handler_status);

/* The application's name through the registry's own application-registry reader, which is
 * bound to the first calling thread; -1 from any other thread or when no slot is free. */
NV_API int nv_telemetry_app_name_copy(nv_telemetry *registry, uint16_t app_id, char name[NV_TELEMETRY_APP_NAME_BYTES]);

/* ---- Built-in commands (owner "engine"), each a command handler ---- */

struct nv_incident_recorder;
/* The recorder the incident and health commands read; stored atomically. */
NV_API void nv_tel_cmd_set_incident_recorder(struct nv_incident_recorder *recorder);

NV_API int nv_tel_cmd_show_version(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_commands(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_running_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_plugins(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_plugin_hooks(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_plugin_enable(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_plugin_disable(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_plugin_reload_config(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_statistics(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_dhcp_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_dns_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_uptime(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_health(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_per_lcore_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_flow_table(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_flowlog_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_ports(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_incidents(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_incident_latest(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_log(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_trigger_incident(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_reopen_flowlog(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_plugin_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_subscribers(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_show_subscriber(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_set_subscriber_name(nv_telemetry *registry, const char *params, char *reply, size_t capacity);
NV_API int nv_tel_cmd_clear_subscriber_name(nv_telemetry *registry, const char *params, char *reply, size_t capacity);

NV_EXTERN_C_END

#endif
