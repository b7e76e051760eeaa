#pragma once

/*
 * The control path copies command records out of a dispatch image into the caller's
 * command view. The record and view layouts belong to the image builder and the telemetry
 * registry, which hand this table over; without one the image offers no commands.
 */

#include <cstdint>

struct nv_plugin_entry;
struct nv_runtime_snapshot;

struct runtime_command_access {
    /* Number of command records in the image's command view. */
    uint32_t (*count)(const nv_runtime_snapshot *image);
    const char *(*name)(const nv_runtime_snapshot *image, uint32_t index);
    /* The owning plug-in, null for engine commands. */
    nv_plugin_entry *(*owner)(const nv_runtime_snapshot *image, uint32_t index);
    /* Copies record index of the image to dst, which is a record of the caller's layout. */
    void (*copy)(void *dst, const nv_runtime_snapshot *image, uint32_t index);
    /* Where record index of the caller's view lives (index below 64). */
    void *(*view_record)(void *view, uint32_t index);
    /* Sets the view's count and its held mark; (0, 0) empties it, records cleared. */
    void (*view_set)(void *view, uint32_t count, int held);
    /* The bound registry's command table for the image build: its length, and record index
     * with its owner id when the record is live and has a handler, else null. */
    uint32_t (*table_count)(const void *registry);
    const void *(*table_record)(const void *registry, uint32_t index, const char **owner);
};

/* Installs the access table (null: no commands). */
void runtime_set_command_access(const runtime_command_access *access);
const runtime_command_access *runtime_get_command_access();
