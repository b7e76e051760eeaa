#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/diag.h"

namespace {

// Prints through a memory stream and returns what was written.
std::string print(const nrc_diag *diag, int *result) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    *result = nrc_diag_print(stream, diag);
    // Closing the stream may touch errno; the caller asks about the print's.
    const int print_errno = errno;
    std::fclose(stream);
    std::string out(buffer, size);
    std::free(buffer);
    errno = print_errno;
    return out;
}

struct DiagTest : ::testing::Test {
    nrc_diag diag{};
    ~DiagTest() override { nrc_diag_clear(&diag); }
};

TEST_F(DiagTest, SetStoresCopiesAndRaisesZeroPositionsToOne) {
    std::string file = "a.nrb";
    nrc_diag_set(&diag, file.c_str(), 0, 0, "E_PARSE", "boom");
    file[0] = 'X';  // the record holds its own copy
    EXPECT_STREQ(diag.file, "a.nrb");
    EXPECT_STREQ(diag.message, "boom");
    EXPECT_EQ(diag.message_len, 4u);
    EXPECT_STREQ(diag.code, "E_PARSE");
    EXPECT_EQ(diag.line, 1u);
    EXPECT_EQ(diag.column, 1u);

    nrc_diag_set(&diag, nullptr, 7, 3, nullptr, "second");
    EXPECT_STREQ(diag.file, "<input>");
    EXPECT_EQ(diag.line, 7u);
    EXPECT_EQ(diag.column, 3u);
    EXPECT_EQ(diag.code, nullptr);
    EXPECT_STREQ(diag.message, "second");
}

TEST_F(DiagTest, NullMessages) {
    nrc_diag_set(&diag, "f", 1, 1, "E_IO", nullptr);
    EXPECT_STREQ(diag.message, "compilation failed");
    EXPECT_STREQ(diag.code, "E_IO");

    nrc_diag_set_n(&diag, "f", 1, 1, "E_PARSE", nullptr, 5);
    EXPECT_STREQ(diag.message, "NULL diagnostic message with nonzero length");
    EXPECT_EQ(diag.message_len, 43u);
    EXPECT_STREQ(diag.code, "E_INTERNAL");

    // Length 0 with no message is an empty message, still an error held.
    nrc_diag_set_n(&diag, "f", 1, 1, "E_PARSE", nullptr, 0);
    ASSERT_NE(diag.message, nullptr);
    EXPECT_EQ(diag.message_len, 0u);
    EXPECT_TRUE(nrc_diag_has_error(&diag));
}

TEST_F(DiagTest, SettingFromTheRecordsOwnTextsIsSafe) {
    nrc_diag_set(&diag, "a.nrb", 2, 2, "E_RUBY", "first");
    nrc_diag_set(&diag, diag.file, 3, 3, diag.code, diag.message);
    EXPECT_STREQ(diag.file, "a.nrb");
    EXPECT_STREQ(diag.message, "first");
}

TEST_F(DiagTest, NullRecordIsIgnored) {
    nrc_diag_set(nullptr, "f", 1, 1, "E", "m");
    nrc_diag_set_n(nullptr, "f", 1, 1, "E", nullptr, 3);
    EXPECT_EQ(nrc_diag_clear(nullptr), nullptr);
    EXPECT_EQ(nrc_diag_clear(&diag), &diag);
}

TEST_F(DiagTest, PrintsTheExactLine) {
    nrc_diag_set(&diag, "a.nrb", 3, 9, "E_PARSE", "syntax error");
    int n = 0;
    EXPECT_EQ(print(&diag, &n), "a.nrb:3:9: error[E_PARSE]: syntax error\n");
    EXPECT_EQ(n, 40);
}

TEST_F(DiagTest, PrintsEmbeddedNulBytesAndFallsBackToTheTextBeforeTheFirstNul) {
    int n = 0;
    nrc_diag_set_n(&diag, nullptr, 1, 1, "E", "ab\0cd", 5);
    EXPECT_EQ(print(&diag, &n), std::string("<input>:1:1: error[E]: ab\0cd\n", 29));
    EXPECT_EQ(n, 29);

    // A stored length of 0 prints up to the first NUL: empty here.
    nrc_diag_set_n(&diag, nullptr, 1, 1, "E", "", 0);
    EXPECT_EQ(print(&diag, &n), "<input>:1:1: error[E]: \n");
    EXPECT_EQ(n, 24);
}

TEST_F(DiagTest, PrintingAnEmptyOrFailedRecord) {
    int n = 0;
    EXPECT_EQ(print(&diag, &n), "<input>:0:0: error[E_INTERNAL]: out of memory\n");
    EXPECT_EQ(n, 46);
}

TEST_F(DiagTest, PrintFailures) {
    errno = 0;
    EXPECT_EQ(nrc_diag_print(nullptr, &diag), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nrc_diag_print(stdout, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);

    // A line too long for the int result is refused before any message byte is written.
    char text[] = "x";
    nrc_diag huge{};
    huge.message = text;
    huge.message_len = static_cast<size_t>(INT_MAX) - 20;
    int n = 0;
    errno = 0;
    std::string out = print(&huge, &n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(out, "<input>:0:0: error[E_INTERNAL]: ");

    // A device that refuses the bytes: the failure surfaces, not a byte count.
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    nrc_diag_set(&diag, "a.nrb", 1, 1, "E", "message");
    errno = 0;
    EXPECT_EQ(nrc_diag_print(full, &diag), -1);
    EXPECT_NE(errno, 0);
    std::fclose(full);
}

}  // namespace
