#include <gtest/gtest.h>

#include <cerrno>

#include "base/errno_map.h"
#include "nv/nv_errno.h"

namespace {

TEST(ErrnoMap, EveryNativeNumberMapsIntoTheFixedSetAndBack) {
    for (int native = 1; native <= 133; ++native) {
        const int fixed = nv_errno_from_native(native);
        const int back = nv_errno_to_native(fixed);
        ASSERT_NE(back, 0) << native << " became " << fixed << ", which the fixed set does not name";
        if (fixed != NV_EIO) {
            EXPECT_EQ(back, native) << native << " became " << fixed;
        }
    }
    EXPECT_EQ(nv_errno_from_native(0), 0);
}

TEST(ErrnoMap, NumbersWithoutAFixedCounterpartAreIo) {
    struct row {
        int native;
        int fixed;
    };
    const row rows[] = {
        {EDEADLK, NV_EDEADLK}, /* 35 on Linux, which is NV_EAGAIN */
        {EILSEQ, NV_EIO}, /* 84 on Linux, which is NV_EOVERFLOW */
        {EISDIR, NV_EISDIR},
        {ENOTCONN, NV_EIO},
        {EIO, NV_EIO},
        {EAGAIN, NV_EAGAIN},
        {ENOTSUP, NV_ENOTSUP},
        {ETIMEDOUT, NV_ETIMEDOUT},
        {ELOOP, NV_ELOOP},
        {ENAMETOOLONG, NV_ENAMETOOLONG},
        {EDQUOT, NV_EDQUOT},
        {ESTALE, NV_ESTALE},
        {EOVERFLOW, NV_EOVERFLOW},
        {ECANCELED, NV_ECANCELED},
        {ENOSPC, NV_ENOSPC},
    };
    for (const row &r : rows) EXPECT_EQ(nv_errno_from_native(r.native), r.fixed) << r.native;
}

TEST(ErrnoMap, FixedNumbersOutsideTheSetHaveNoNativeForm) {
    for (int fixed : {0, 36, 40, 95, 133, -22}) EXPECT_EQ(nv_errno_to_native(fixed), 0) << fixed;
}

} /* namespace */
