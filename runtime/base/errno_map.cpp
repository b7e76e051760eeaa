#include "base/errno_map.h"

#include <cerrno>

#include "nv/nv_errno.h"

namespace {

struct errno_pair {
    int native;
    int fixed;
};

/* Every fixed number with its Linux counterpart; both directions read this one table. */
constexpr errno_pair kErrnoTable[] = {
    {EPERM, NV_EPERM},         {ENOENT, NV_ENOENT},   {ESRCH, NV_ESRCH},
    {EINTR, NV_EINTR},         {EIO, NV_EIO},         {ENXIO, NV_ENXIO},
    {E2BIG, NV_E2BIG},         {ENOEXEC, NV_ENOEXEC}, {EBADF, NV_EBADF},
    {ECHILD, NV_ECHILD},       {EDEADLK, NV_EDEADLK}, {ENOMEM, NV_ENOMEM},
    {EACCES, NV_EACCES},       {EFAULT, NV_EFAULT},   {ENOTBLK, NV_ENOTBLK},
    {EBUSY, NV_EBUSY},         {EEXIST, NV_EEXIST},   {EXDEV, NV_EXDEV},
    {ENODEV, NV_ENODEV},       {ENOTDIR, NV_ENOTDIR}, {EISDIR, NV_EISDIR},
    {EINVAL, NV_EINVAL},       {ENFILE, NV_ENFILE},   {EMFILE, NV_EMFILE},
    {ENOTTY, NV_ENOTTY},       {ETXTBSY, NV_ETXTBSY}, {EFBIG, NV_EFBIG},
    {ENOSPC, NV_ENOSPC},       {ESPIPE, NV_ESPIPE},   {EROFS, NV_EROFS},
    {EMLINK, NV_EMLINK},       {EPIPE, NV_EPIPE},     {EDOM, NV_EDOM},
    {ERANGE, NV_ERANGE},       {EAGAIN, NV_EAGAIN},   {ENOTSUP, NV_ENOTSUP},
    {ETIMEDOUT, NV_ETIMEDOUT}, {ELOOP, NV_ELOOP},     {ENAMETOOLONG, NV_ENAMETOOLONG},
    {EDQUOT, NV_EDQUOT},       {ESTALE, NV_ESTALE},   {EOVERFLOW, NV_EOVERFLOW},
    {ECANCELED, NV_ECANCELED},
};

} /* namespace */

int nv_errno_from_native(int native_errno) {
    if (native_errno == 0) return 0;
    for (const errno_pair &p : kErrnoTable) {
        if (p.native == native_errno) return p.fixed;
    }
    return NV_EIO;
}

int nv_errno_to_native(int fixed_errno) {
    for (const errno_pair &p : kErrnoTable) {
        if (p.fixed == fixed_errno) return p.native;
    }
    return 0;
}
