/* Directory-relative file steps of the configuration store: the last path component is never
 * followed when it is a link, and stays the same file from one step to the next. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "api/config/config_store.h"

namespace nvconf {

/* Opens the directory part of path and returns the last component: 0, EINVAL, ENAMETOOLONG or
 * the system error. The caller closes *dir_fd. */
int open_parent(const char *path, int *dir_fd, std::string *name);

/* Reads a regular file of at most max_bytes with its version. */
int read_at(int dir_fd, const char *name, size_t max_bytes, nv_config_file *out);

/* Writes data under a temporary name beside name, then renames it over name and flushes the
 * directory. keep_group is applied when it is not (gid_t)-1. */
int write_durable(int dir_fd, const char *name, const void *data, size_t length, mode_t mode, gid_t keep_group);

} /* namespace nvconf */
