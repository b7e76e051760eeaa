#pragma once

/*
 * The carry-over file's place on disk: its directory, the claim and lock side directories
 * beside it, and what an entry at a name is. Only a regular file that starts with the format's
 * magic is ever moved or deleted: anything else a mistyped path names is left alone.
 */

#include <sys/stat.h>

#include <string>

namespace carryover {

constexpr const char *kClaimDirName = ".nv-carryover-claim";
constexpr const char *kLockDirName = ".nv-carryover-lock";

/* Directory and base name of a path that names a file; false for "" or a trailing "/". */
bool split_path(const char *path, std::string *dir, std::string *base);

enum class entry_kind { absent, carryover, directory, foreign, error };

/* What dirfd/name is, never following a link; errno is kept on error. With st, the entry's
 * status on carryover. */
entry_kind classify_entry(int dirfd, const char *name, struct stat *st = nullptr);

/* Opens (and with create, makes with mode 0700) a side directory; -errno when it cannot be
 * had or is not a directory of ours without group or other write permission (-EPERM). */
int open_side_dir(int dirfd, const char *name, bool create);

/* Removes dirfd/name when it is a carry-over file, is already gone, or is a directory: 0; 1 when
 * something else is there and was left alone; -errno when the removal failed. */
int remove_carryover_entry(int dirfd, const char *name);

void close_fd(int *fd);

} /* namespace carryover */
