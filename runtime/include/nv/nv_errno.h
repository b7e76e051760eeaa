/*
 * Fixed result numbers of the runtime's interface. Results are the negated
 * constants (-NV_EINVAL is -22). The numbers are those plug-ins and peers were
 * built against, which differ from Linux errno in places (EAGAIN is 35 here,
 * 11 on Linux), so no ABI result may pass a native errno through unmapped.
 */
#ifndef NV_ERRNO_H
#define NV_ERRNO_H

#define NV_EPERM 1
#define NV_ENOENT 2
#define NV_ESRCH 3
#define NV_EINTR 4
#define NV_EIO 5
#define NV_ENXIO 6
#define NV_E2BIG 7
#define NV_ENOEXEC 8
#define NV_EBADF 9
#define NV_ECHILD 10
#define NV_EDEADLK 11
#define NV_ENOMEM 12
#define NV_EACCES 13
#define NV_EFAULT 14
#define NV_ENOTBLK 15
#define NV_EBUSY 16
#define NV_EEXIST 17
#define NV_EXDEV 18
#define NV_ENODEV 19
#define NV_ENOTDIR 20
#define NV_EISDIR 21
#define NV_EINVAL 22
#define NV_ENFILE 23
#define NV_EMFILE 24
#define NV_ENOTTY 25
#define NV_ETXTBSY 26
#define NV_EFBIG 27
#define NV_ENOSPC 28
#define NV_ESPIPE 29
#define NV_EROFS 30
#define NV_EMLINK 31
#define NV_EPIPE 32
#define NV_EDOM 33
#define NV_ERANGE 34
#define NV_EAGAIN 35
#define NV_EALREADY 37
#define NV_EMSGSIZE 40
#define NV_ENOTSUP 45
#define NV_ETIMEDOUT 60
#define NV_ELOOP 62
#define NV_ENAMETOOLONG 63
#define NV_EDQUOT 69
#define NV_ESTALE 70
#define NV_EOVERFLOW 84
#define NV_ECANCELED 89

#endif
