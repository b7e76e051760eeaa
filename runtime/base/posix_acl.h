#pragma once

/* The POSIX access ACL of an open file (its system.posix_acl_access attribute), read without
 * libacl. The owner, owning-group and other entries repeat the mode bits, so only named user and
 * named group entries can add writers the mode does not show. */

/* 1 when a named user or named group entry grants write, 0 when none does (or the file system
 * keeps no ACL), -1 with errno set when the ACL cannot be read. */
int nv_acl_grants_write(int fd);

/* As nv_acl_grants_write, for any of the permission bits in mask (4 read, 2 write, 1 execute). */
int nv_acl_named_grants(int fd, unsigned mask);
