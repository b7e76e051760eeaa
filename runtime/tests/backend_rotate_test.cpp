/* Size-based rotation and the last-error record shared by the file back ends, on real files. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "config_test_support.h"
#include "nv/nv_errno.h"
#include "nv/nv_flowlog_backend.h"

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class Rotation : public ::testing::Test {
protected:
    nv_test::PrivateDir dir;
    std::string path = dir / "flows.jsonl";
    FILE *stream = nullptr;
    nv_backend_error error{};

    void open_live(const std::string &contents) {
        stream = std::fopen(path.c_str(), "a");
        ASSERT_NE(stream, nullptr);
        std::fputs(contents.c_str(), stream);
        std::fflush(stream);
    }
    /* Grows the live file to exactly `size` bytes (sparse, so it costs nothing). */
    void grow_to(off_t size) { ASSERT_EQ(::ftruncate(::fileno(stream), size), 0); }
    void TearDown() override {
        if (stream != nullptr) std::fclose(stream);
    }
};

TEST_F(Rotation, RotatesOnceTheFileHoldsWholeMebibytes) {
    open_live("x");
    EXPECT_EQ(nv_backend_rotate_file(&stream, path.c_str(), 0, 5, &error), 0); /* never rotates */
    grow_to(1048575);
    EXPECT_EQ(nv_backend_rotate_file(&stream, path.c_str(), 1, 5, &error), 0);
    EXPECT_FALSE(exists(path + ".0"));
    grow_to(1048576);
    EXPECT_EQ(nv_backend_rotate_file(&stream, path.c_str(), 2, 5, &error), 0);
    EXPECT_EQ(nv_backend_rotate_file(&stream, path.c_str(), 1, 5, &error), 1);
    struct stat st;
    ASSERT_EQ(::stat((path + ".0").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1048576);
    /* The stream is now the new, empty live file and keeps appending there. */
    ASSERT_NE(stream, nullptr);
    std::fputs("next\n", stream);
    std::fflush(stream);
    EXPECT_EQ(read_all(path), "next\n");
    EXPECT_EQ(error.code, 0);

    FILE *none = nullptr;
    EXPECT_EQ(nv_backend_rotate_file(&none, path.c_str(), 1, 5, &error), 0);
}

TEST_F(Rotation, FullArchiveSetDropsTheOldest) {
    struct Case {
        uint32_t rotate_count;
        std::vector<std::string> before; /* archives .0, .1, ... present before */
        std::vector<std::string> after; /* archives after; the live file was "live" */
    } cases[] = {
        {2, {"a0", "a1", "a2"}, {"live", "a0", "a1"}},
        {2, {"a0"}, {"live", "a0"}},
        {2, {}, {"live"}},
        {0, {"a0"}, {"live"}},
        {3, {"a0", "a1"}, {"live", "a0", "a1"}},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 6; i++) ::unlink((path + "." + std::to_string(i)).c_str());
        for (size_t i = 0; i < c.before.size(); i++) nv_test::write_file(path + "." + std::to_string(i), c.before[i]);
        ::unlink(path.c_str());
        open_live("live");
        grow_to(0);
        std::fputs("live", stream);
        std::fflush(stream);
        /* A threshold of 1 MiB with 4 bytes never rotates; make the live file count as full. */
        ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
        ASSERT_EQ(nv_backend_rotate_file(&stream, path.c_str(), 1, c.rotate_count, &error), 1)
            << "rotate_count " << c.rotate_count;
        for (size_t i = 0; i < c.after.size(); i++)
            EXPECT_EQ(read_all(path + "." + std::to_string(i)).substr(0, c.after[i].size()), c.after[i])
                << "rotate_count " << c.rotate_count << " archive " << i;
        EXPECT_FALSE(exists(path + "." + std::to_string(c.after.size()))) << "rotate_count " << c.rotate_count;
        std::fclose(stream);
        stream = nullptr;
    }
}

TEST_F(Rotation, FailuresAreRecordedAndKeepTheLiveFile) {
    /* An archive name one character over the limit: nothing is renamed. */
    std::string sub = nv_test::make_dir(dir / std::string(200, 'd'));
    std::string long_path = sub + "/" + std::string(298 - sub.size() - 1, 'p'); /* "<long_path>.0" is 300 */
    ASSERT_EQ(long_path.size(), 298u);
    stream = std::fopen(long_path.c_str(), "a");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(stream), 1 << 20), 0);
    EXPECT_EQ(nv_backend_rotate_file(&stream, long_path.c_str(), 1, 5, &error), -1);
    EXPECT_EQ(error.code, NV_ENAMETOOLONG);
    EXPECT_EQ(std::string(error.message),
              ("rotation could not name the archives of '" + long_path + "': File name too long").substr(0, 191));
    EXPECT_NE(stream, nullptr);
    EXPECT_TRUE(exists(long_path));
    std::fclose(stream);
    stream = nullptr;

    /* Archive 0 is a directory that cannot be replaced: the rename fails, the stream stays. */
    nv_test::make_dir(path + ".0");
    nv_test::write_file(path + ".0/keep", "x");
    open_live("live");
    grow_to(1 << 20);
    EXPECT_EQ(nv_backend_rotate_file(&stream, path.c_str(), 1, 0, &error), -1);
    EXPECT_EQ(std::string(error.message),
              "rotation could not rename '" + path + "' to '" + path + ".0': " + std::strerror(EISDIR));
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_EQ(error.storage, 0);
    EXPECT_NE(stream, nullptr);
}

TEST(BackendFileError, CodesStorageClassAndReopenAdvice) {
    struct Case {
        int errnum;
        bool file_open;
        int32_t code;
        bool storage;
        bool advised;
    } cases[] = {
        {0, true, NV_EIO, true, true},           {EIO, true, NV_EIO, true, true},
        {ENOSPC, true, NV_ENOSPC, true, true},   {EROFS, true, NV_EROFS, true, true},
        {EDQUOT, true, NV_EDQUOT, true, true},   {EACCES, true, NV_EACCES, false, false},
        {EACCES, false, NV_EACCES, false, true}, {EAGAIN, true, NV_EAGAIN, false, false},
    };
    for (const Case &c : cases) {
        nv_backend_error error{};
        int32_t code = 0;
        char buf[192];
        bool advised = !c.advised;
        EXPECT_EQ(nv_backend_file_last_error(&error, c.file_open, &code, buf, sizeof buf, &advised), -2);
        nv_backend_file_fail(&error, c.errnum, "write to", "/x/flows.jsonl");
        ASSERT_EQ(nv_backend_file_last_error(&error, c.file_open, &code, buf, sizeof buf, &advised), 0);
        EXPECT_EQ(code, c.code) << c.errnum;
        EXPECT_EQ(error.storage != 0, c.storage) << c.errnum;
        EXPECT_EQ(advised, c.advised) << c.errnum;
        EXPECT_EQ(std::string(buf),
                  std::string("could not write to '/x/flows.jsonl': ") + std::strerror(c.errnum == 0 ? EIO : c.errnum));
    }
    /* A message longer than the caller's buffer is cut, still terminated. */
    nv_backend_error error{};
    nv_backend_file_fail(&error, ENOSPC, "flush", "/x/flows.jsonl");
    char small[8];
    ASSERT_EQ(nv_backend_file_last_error(&error, true, nullptr, small, sizeof small, nullptr), 0);
    EXPECT_STREQ(small, "could n");
}

} /* namespace */
