#include <gtest/gtest.h>

#include <cstdint>

#include "frontend/ir_arena.h"

namespace {

TEST(IrArena, AllocationsAreZeroedAlignedAndChained) {
    nrc_ir ir{};
    auto *a = static_cast<unsigned char *>(nrc_ir_alloc(&ir, 3, 7));
    auto *b = static_cast<uint64_t *>(nrc_ir_alloc(&ir, 4, sizeof(uint64_t)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(a[i], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_EQ(ir.blocks, static_cast<void *>(reinterpret_cast<unsigned char *>(b) - 16));
    EXPECT_EQ(*static_cast<void **>(ir.blocks), static_cast<void *>(a - 16));

    // Clearing frees every block (checked by the sanitizer build) and zeroes all fields.
    ir.count = 2;
    ir.first = reinterpret_cast<nrc_decl *>(a);
    nrc_ir_clear(&ir);
    EXPECT_EQ(ir.blocks, nullptr);
    EXPECT_EQ(ir.first, nullptr);
    EXPECT_EQ(ir.last, nullptr);
    EXPECT_EQ(ir.count, 0u);
    nrc_ir_clear(&ir);  // an empty arena clears again harmlessly
}

TEST(IrArena, RefusesEmptyAndOverflowingRequestsWithoutTouchingTheChain) {
    nrc_ir ir{};
    struct Case {
        size_t count, size;
    };
    for (Case c : {Case{0, 8}, Case{8, 0}, Case{size_t{1} << 60, 16}, Case{SIZE_MAX, 1}, Case{SIZE_MAX - 15, 1}}) {
        EXPECT_EQ(nrc_ir_alloc(&ir, c.count, c.size), nullptr) << c.count << " x " << c.size;
    }
    EXPECT_EQ(ir.blocks, nullptr);
}

}  // namespace
