#include "errno_map.h"

#include <cerrno>

#include "nv/nv_errno.h"

int nv_errno_from_native(int native_errno) {
    switch (native_errno) {
    case EAGAIN: return NV_EAGAIN;
    case ENOTSUP: return NV_ENOTSUP;
    case ETIMEDOUT: return NV_ETIMEDOUT;
    case ELOOP: return NV_ELOOP;
    case ENAMETOOLONG: return NV_ENAMETOOLONG;
    case ESTALE: return NV_ESTALE;
    case EDQUOT: return NV_EDQUOT;
    case EOVERFLOW: return NV_EOVERFLOW;
    case ECANCELED: return NV_ECANCELED;
    default: return native_errno;
    }
}
