#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "api/api_local.h"
#include "base/posix_acl.h"

int nv_api_directory_trusted(int fd, uid_t uid)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != uid)) {
        errno = EACCES;
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) &&
        !(st.st_uid == 0 && (st.st_mode & S_ISVTX) && !(st.st_mode & S_IWOTH))) {
        errno = EACCES;
        return -1;
    }
    int acl = nv_acl_grants_write(fd);
    if (acl < 0) return -1;
    if (acl > 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}
