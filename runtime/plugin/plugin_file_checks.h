#pragma once

/*
 * The file checks a plug-in bundle passes before its shared object is mapped: bundle assets,
 * the shared object's type, ownership and mode, and the identity of the pinned file.
 */

#include <string>

#include <sys/stat.h>

#include "nv/nv_plugin_loader.h"

/* A non-empty path naming a regular file that is not a symbolic link; role names it. */
int validate_bundle_asset(const char *path, const char *role);
/* Status without following links, then the ownership and mode rules. */
int validate_plugin_file(const char *path);
/* The ownership and mode rules on a status; fd is the pinned descriptor or -1. */
int validate_plugin_stat(const struct stat *status, const char *path, int fd, bool strict);
/* The pinned file's device, inode, size and modification time into entry->file. */
int capture_plugin_file_identity_fd(nv_plugin_entry *entry, int fd);

/* The path the system reports for an open descriptor; false when it cannot be read. */
bool descriptor_reported_path(int fd, std::string &out);
/* The trust mode of the loaded engine configuration. */
bool plugin_trust_strict();
