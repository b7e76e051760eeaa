#pragma once

/*
 * The registry's one allocation: fixed tables, so registration never allocates and records
 * keep their addresses for the registry's whole life (dispatch images point at them).
 */

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "nv/nv_telemetry.h"

struct telemetry_command {
    char name[NV_TELEMETRY_NAME_BYTES];
    char description[NV_TELEMETRY_DESCRIPTION_BYTES];
    char owner[NV_TELEMETRY_OWNER_BYTES];
    nv_telemetry_command_fn handler;
    uint8_t live;
};

/* What the current dispatch image offers, copied in for the length of one call. */
struct telemetry_command_view {
    telemetry_command records[NV_TELEMETRY_MAX_COMMANDS];
    uint32_t count;
    uint8_t held;
};

struct telemetry_service {
    char name[NV_TELEMETRY_NAME_BYTES];
    char owner[NV_TELEMETRY_OWNER_BYTES];
    nv_telemetry_service_fn handler;
};

struct telemetry_builder_scope {
    nv_plugin_entry *entry;
    pthread_t thread;
    bool open;
    int first_error;
};

struct nv_telemetry {
    telemetry_command commands[NV_TELEMETRY_MAX_COMMANDS];
    uint32_t command_count;
    telemetry_command_view view;
    telemetry_builder_scope scope;
    void *user_data;
    int32_t app_reader_slot;
    pthread_t app_reader_thread;
    bool app_reader_owned;
    telemetry_service services[NV_TELEMETRY_MAX_SERVICES];
    uint32_t service_count;
    void *api_context;
    nv_api_status_fn api_status;
};

constexpr const char *kEngineOwner = "engine";

/* Appends a command with owner; 0, -EINVAL, -EEXIST or -ENOSPC (tables unchanged). */
int telemetry_reserve_command(nv_telemetry *registry, const char *owner, const char *name,
                              nv_telemetry_command_fn handler, const char *description);
/* Reserves the built-in commands in table order; 0 or the first failure. */
int telemetry_reserve_builtin_commands(nv_telemetry *registry);

/* Installs or removes the control path's access to command views and image records. */
void telemetry_install_command_access();
void telemetry_remove_command_access();

/* Enters the control path for name: 0 with the view filled and held, the record and its
 * owner handed back and one control call counted; -1 otherwise (view empty). */
int telemetry_control_enter(nv_telemetry *registry, const char *name, telemetry_command *record,
                            nv_plugin_entry **owner);
/* Empties the view and ends the control call. */
void telemetry_control_leave(nv_telemetry *registry);
