#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "signatures/framing.h"

namespace {

TEST(Framing, CatalogueHoldsTheFortyThreeSectionsInCodeOrder) {
    size_t required = 0, never = 0;
    for (size_t i = 0; i < A9_SECTION_COUNT; ++i) {
        if (i > 0) {
            EXPECT_LT(a9_sections[i - 1].code, a9_sections[i].code);
        }
        EXPECT_EQ(nrc_abi9_section_info(a9_sections[i].code), &a9_sections[i]);
        EXPECT_EQ(a9_sections[i].record_bytes != 0, a9_sections[i].kind == A9_KIND_TABLE) << a9_sections[i].name;
        required += a9_sections[i].required;
        never += a9_sections[i].never_allowed;
    }
    EXPECT_EQ(required, 38u);
    EXPECT_EQ(never, 3u);
    EXPECT_EQ(nrc_abi9_section_info(0x000d), nullptr);
    EXPECT_EQ(nrc_abi9_section_info(0), nullptr);
    EXPECT_STREQ(nrc_abi9_section_info(A9_PROGRAMS)->name, "PROGRAMS");
    EXPECT_EQ(nrc_abi9_section_info(A9_PROGRAMS)->record_bytes, 88u);
    EXPECT_FALSE(nrc_abi9_section_info(A9_SOURCE_INDEX)->required);
}

TEST(Framing, Crc32cMatchesTheIscsiVectors) {
    std::vector<uint8_t> zeros(32, 0), ones(32, 0xff), up(32), down(32);
    for (int i = 0; i < 32; ++i) {
        up[i] = static_cast<uint8_t>(i);
        down[i] = static_cast<uint8_t>(31 - i);
    }
    EXPECT_EQ(nvsg_abi9_crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(nvsg_abi9_crc32c(zeros.data(), 32), 0x8A9136AAu);
    EXPECT_EQ(nvsg_abi9_crc32c(ones.data(), 32), 0x62A8AB43u);
    EXPECT_EQ(nvsg_abi9_crc32c(up.data(), 32), 0x46DD794Eu);
    EXPECT_EQ(nvsg_abi9_crc32c(down.data(), 32), 0x113FDB5Cu);
    EXPECT_EQ(nvsg_abi9_crc32c(nullptr, 0), 0u);
}

// Debian's python3 with crcmod (crc-32c) over random buffers of every length class the
// eight-byte loop and its tail can meet.
TEST(Framing, Crc32cMatchesCrcmodOnRandomBuffers) {
    std::mt19937 rng(7);
    std::string input;
    std::vector<uint32_t> ours;
    for (size_t len : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 100u, 1000u, 4099u}) {
        std::vector<uint8_t> buf(len);
        std::ostringstream hex;
        for (auto &b : buf) {
            b = static_cast<uint8_t>(rng());
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            hex << h;
        }
        input += hex.str() + "\n";
        ours.push_back(nvsg_abi9_crc32c(buf.data(), buf.size()));
    }
    char path[] = "/tmp/nrc-crc-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 -c \"import sys, crcmod.predefined as p\n"
                                  "f = p.mkPredefinedCrcFun('crc-32c')\n"
                                  "[print(f(bytes.fromhex(l.strip()))) for l in open(sys.argv[1])]\" ") + path;
    FILE *py = popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    std::vector<uint32_t> theirs;
    unsigned long v;
    while (std::fscanf(py, "%lu", &v) == 1) theirs.push_back(static_cast<uint32_t>(v));
    int status = pclose(py);
    unlink(path);
    ASSERT_EQ(status, 0) << "python3 with crcmod (python3-crcmod) is needed";
    EXPECT_EQ(theirs, ours);
}

TEST(Framing, Fnv1a64MatchesPublishedVectors) {
    EXPECT_EQ(nvsg_abi9_fnv1a64("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(nvsg_abi9_fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(nvsg_abi9_fnv1a64("foobar", 6), 0x85944171f73967e8ull);
}

TEST(Framing, PayloadsStartOnSixtyFourByteBoundariesAfterTheDirectory) {
    uint64_t offsets[3], size = 0;
    // Odd count: 256 + 32 = 288 rounds up to 320, leaving 32 zero bytes.
    const uint64_t one[] = {10};
    ASSERT_TRUE(nrc_abi9_place(1, one, offsets, &size));
    EXPECT_EQ(offsets[0], 320u);
    EXPECT_EQ(size, 384u);
    // Even count: the first payload follows the directory; an empty one does not move the cursor.
    const uint64_t two[] = {0, 65};
    ASSERT_TRUE(nrc_abi9_place(2, two, offsets, &size));
    EXPECT_EQ(offsets[0], 320u);
    EXPECT_EQ(offsets[1], 320u);
    EXPECT_EQ(size, 448u);
    ASSERT_TRUE(nrc_abi9_place(0, nullptr, offsets, &size));
    EXPECT_EQ(size, 256u);
    const uint64_t huge[] = {UINT64_MAX - 100};
    EXPECT_FALSE(nrc_abi9_place(1, huge, offsets, &size));
}

TEST(Framing, ErrorsKeepTheFirstFailure) {
    nrc_diag diag{};
    nrc_abi9_error(&diag, "abi9: first %d", 1);
    nrc_abi9_internal(&diag, "abi9: second");
    EXPECT_STREQ(diag.message, "abi9: first 1");
    EXPECT_STREQ(diag.code, "E_ABI9");
    nrc_diag_clear(&diag);
    nrc_abi9_internal(&diag, "abi9: out of %s", "memory");
    EXPECT_STREQ(diag.code, "E_INTERNAL");
    nrc_diag_clear(&diag);
    nrc_abi9_error(nullptr, "ignored");
}

}  // namespace
