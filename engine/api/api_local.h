/* The API's local socket: a trusted directory chain, owner and mode, stale clearing,
 * replacement by rename, and peer admission by credentials. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "api/api_c.h"

NV_API_C_BEGIN

#define NV_API_LOCAL_PATH_MAX 103

typedef struct nv_api_local nv_api_local;

/* A directory no one but root and uid can change (EACCES otherwise; other errors as they come). */
int nv_api_directory_trusted(int dir_fd, uid_t uid);

int nv_api_open_trusted_parent(const char *path, uid_t uid, char *leaf, size_t size);
int nv_api_local_prepare(const char *path, uid_t owner, int backlog, nv_api_local **out);
int nv_api_local_prepare_replacement(const nv_api_local *old, uid_t owner, int backlog, nv_api_local **out);
int nv_api_local_commit_replacement(nv_api_local *old, nv_api_local *replacement);
int nv_api_local_fd(const nv_api_local *local);
int nv_api_local_take_fd(nv_api_local *local);
const char *nv_api_local_path(const nv_api_local *local);
int nv_api_local_destroy(nv_api_local **local);
int nv_api_peer_uid(int fd, uid_t *out);
int nv_api_local_authorize(int fd, uid_t owner);
int nv_api_local_verify_service(int fd, uid_t uid);

NV_API_C_END
