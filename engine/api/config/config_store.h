/* The configuration file on disk: bounded reads with the file's version, the advisory lock
 * shared by every program that edits it, durable replacement, the version history beside it
 * and the keys that the API never changes. Results are errno values (0 on success). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <cjson/cJSON.h>

#include "api/api_c.h"

NV_API_C_BEGIN

#define NV_CONFIG_STORE_MAX_BYTES 262144u
#define NV_CONFIG_HISTORY_KEEP 20
#define NV_CONFIG_STORE_VERSION_BYTES 65
#define NV_CONFIG_HISTORY_NAME_MAX 128

enum { NV_CONFIG_SOURCE_API = 0, NV_CONFIG_SOURCE_EXTERNAL = 1, NV_CONFIG_SOURCE_STARTUP = 2 };

typedef struct nv_config_file {
    char *text; /* length bytes and a terminator; owned */
    size_t length;
    char version[NV_CONFIG_STORE_VERSION_BYTES];
    mode_t mode; /* the low 12 permission bits */
    gid_t gid;
} nv_config_file;

typedef struct nv_config_history_entry {
    char version[NV_CONFIG_STORE_VERSION_BYTES];
    uint64_t saved_at_ms;
    int source;
    uint64_t bytes;
    char name[NV_CONFIG_HISTORY_NAME_MAX];
} nv_config_history_entry;

typedef struct nv_config_history_entries {
    size_t count;
    nv_config_history_entry entries[NV_CONFIG_HISTORY_KEEP];
} nv_config_history_entries;

bool nv_config_version_valid(const char *text);
const char *nv_config_history_source_name(int code);

int nv_config_file_read(const char *path, size_t max_bytes, nv_config_file *out);
void nv_config_file_free(nv_config_file *record);
int nv_config_file_lock(const char *config_path, int *out_fd);
void nv_config_file_unlock(int fd);
int nv_config_file_replace(const char *path, const void *data, size_t length, mode_t mode, gid_t gid);

int nv_config_history_list(const char *directory, nv_config_history_entries *out);
/* *out_text is the entry's bytes and a terminator (free()). */
int nv_config_history_read(const char *directory, const char *version, char **out_text, size_t *out_length);
int nv_config_history_record(const char *directory, const void *data, size_t length, const char *version,
                             int source);
int nv_config_history_note(const char *directory, const nv_config_file *record, const char *running_version);

/* The locked keys in the order they are compared and listed. */
extern const char *const nv_config_locked_keys[];
extern const size_t nv_config_locked_key_count;
/* Appends the name of every locked key that differs between the trees: 0, or -1 without memory. */
int nv_config_locked_changes(const cJSON *old_tree, const cJSON *new_tree, cJSON *out_names);

NV_API_C_END
