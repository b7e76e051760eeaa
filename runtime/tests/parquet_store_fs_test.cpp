/* Store directories, the writer lock (against our own second descriptor and against util-linux
 * flock in another process) and the day-directory walk, on real files in a private tree. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "config_test_support.h"
#include "nv/nv_parquet_store.h"
#include "support/oracle.h"

namespace {

using nv_test::PrivateDir;
using nv_test::write_file;

bool is_dir(const std::string &p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ParquetStoreDirs, MakesEveryMissingComponent) {
    PrivateDir tmp;
    const std::string deep = tmp / "store/source=local/day=2024-02-29";
    ASSERT_EQ(nv_parquet_make_dirs(deep.c_str()), 0);
    EXPECT_TRUE(is_dir(deep));
    EXPECT_EQ(nv_parquet_make_dirs(deep.c_str()), 0); /* already there */
    EXPECT_EQ(nv_parquet_make_dirs((deep + "/").c_str()), 0); /* trailing slash */

    write_file(tmp / "file", "x");
    errno = 0;
    EXPECT_EQ(nv_parquet_make_dirs((tmp / "file/below").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(nv_parquet_make_dirs((tmp / "file").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);

    EXPECT_EQ(nv_parquet_make_dirs(""), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(nv_parquet_make_dirs((tmp.path() + "/" + std::string(1024, 'a')).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(ParquetStoreLock, ExclusiveWhileTheDescriptorIsOpen) {
    PrivateDir tmp;
    const std::string root = tmp / "store";
    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "local"), 0); /* no root, no lock file */

    int fd = nv_parquet_lock_source(root.c_str(), "local");
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::stat((root + "/.source=local.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0022, 0u);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    errno = 0;
    EXPECT_EQ(nv_parquet_lock_source(root.c_str(), "local"), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "local"), 1);
    /* Other sources of the same root are independent. */
    int other = nv_parquet_lock_source(root.c_str(), "edge");
    EXPECT_GE(other, 0);
    ::close(other);

    ::close(fd);
    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "local"), 0);
    fd = nv_parquet_lock_source(root.c_str(), "local");
    EXPECT_GE(fd, 0);
    ::close(fd);

    errno = 0;
    EXPECT_EQ(nv_parquet_lock_source(root.c_str(), ".."), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "a/b"), -1);
}

TEST(ParquetStoreLock, LockPathThatIsNotARegularFile) {
    PrivateDir tmp;
    const std::string root = tmp / "store";
    ASSERT_EQ(nv_parquet_make_dirs(root.c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/.source=dir.lock").c_str(), 0700), 0);
    write_file(tmp / "target", "");
    ASSERT_EQ(::symlink((tmp / "target").c_str(), (root + "/.source=link.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/.source=fifo.lock").c_str(), 0600), 0);
    for (const char *id : {"dir", "link", "fifo"}) {
        errno = 0;
        EXPECT_EQ(nv_parquet_lock_source(root.c_str(), id), -1) << id;
        EXPECT_EQ(errno, EINVAL) << id;
    }
    struct stat st;
    EXPECT_EQ(::lstat((tmp / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(ParquetStoreLock, HeldByAnotherProcess) {
    NV_NEED_ORACLE(::access("/usr/bin/flock", X_OK) == 0, "util-linux flock");
    PrivateDir tmp;
    const std::string root = tmp / "store";
    const std::string lock = root + "/.source=local.lock";
    ASSERT_EQ(nv_parquet_make_dirs(root.c_str()), 0);
    write_file(lock, "");

    /* flock holds the lock while cat waits on the pipe; closing our end lets it go. */
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::execl("/usr/bin/flock", "flock", "-x", lock.c_str(), "sh", "-c", "echo held; exec cat", (char *)nullptr);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    char line[8] = {};
    ASSERT_GT(::read(from_child[0], line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "held\n");

    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "local"), 1);
    errno = 0;
    EXPECT_EQ(nv_parquet_lock_source(root.c_str(), "local"), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);

    ::close(to_child[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(from_child[0]);
    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "local"), 0);
    int fd = nv_parquet_lock_source(root.c_str(), "local");
    EXPECT_GE(fd, 0);
    ::close(fd);
}

struct Seen {
    std::map<std::string, uint64_t> files; /* "day/name" -> size */
    std::set<uint64_t> days;
    int stop_after = -1;
};

int collect(int day_fd, const char *day, uint64_t day_start, const char *name, uint64_t size, void *user) {
    auto *seen = static_cast<Seen *>(user);
    EXPECT_GE(day_fd, 0);
    uint64_t parsed = 0;
    EXPECT_EQ(nv_parquet_parse_day_dir(day, &parsed), 1);
    EXPECT_EQ(parsed, day_start);
    seen->files[std::string(day) + "/" + name] = size;
    seen->days.insert(day_start);
    return seen->stop_after >= 0 && static_cast<int>(seen->files.size()) >= seen->stop_after;
}

class ParquetStoreScan : public ::testing::Test {
protected:
    void SetUp() override {
        src = tmp / "source=local";
        for (const char *day : {"day=2024-02-28", "day=2024-02-29", "day=2024-03-01"}) {
            ASSERT_EQ(nv_parquet_make_dirs((src + "/" + day).c_str()), 0);
            write_file(src + "/" + day + "/flows-1-2-a.parquet", "12345");
            write_file(src + "/" + day + "/notes.txt", "1");
        }
        /* Entries that are not walked: a day-like directory inside a day, a link to a file, a
         * link to a day directory, and directories whose names are not days. */
        ASSERT_EQ(::mkdir((src + "/day=2024-02-29/day=2024-02-29").c_str(), 0700), 0);
        ASSERT_EQ(::symlink("flows-1-2-a.parquet", (src + "/day=2024-02-29/flows-3-4-a.parquet").c_str()), 0);
        ASSERT_EQ(::symlink("day=2024-02-29", (src + "/day=2024-03-02").c_str()), 0);
        ASSERT_EQ(nv_parquet_make_dirs((src + "/day=2024-02-30").c_str()), 0);
        write_file(src + "/day=2024-02-30/flows-1-2-a.parquet", "x");
        write_file(src + "/day=2024-03-03", "not a directory");
        fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    PrivateDir tmp;
    std::string src;
    int fd = -1;
    static constexpr uint64_t kFeb29 = 1709164800000u;
};

TEST_F(ParquetStoreScan, WalksRegularFilesOfOverlappingDays) {
    Seen all;
    ASSERT_EQ(nv_parquet_scan_source(fd, 0, UINT64_MAX, 0, collect, &all), 0);
    EXPECT_EQ(all.files.size(), 6u);
    EXPECT_EQ(all.days.size(), 3u);
    EXPECT_EQ(all.files.count("day=2024-02-29/flows-3-4-a.parquet"), 0u);
    EXPECT_EQ(all.files.at("day=2024-02-29/flows-1-2-a.parquet"), 0u); /* sizes only when asked */

    Seen sized;
    ASSERT_EQ(nv_parquet_scan_source(fd, 0, UINT64_MAX, NV_PARQUET_SCAN_SIZES, collect, &sized), 0);
    EXPECT_EQ(sized.files.size(), 6u);
    EXPECT_EQ(sized.files.at("day=2024-02-29/flows-1-2-a.parquet"), 5u);

    /* Range bounds: a day overlaps when it starts at or before the end and ends after the start. */
    struct Range {
        uint64_t start, end;
        size_t days;
    } ranges[] = {
        {kFeb29, kFeb29, 1},
        {kFeb29 - 1, kFeb29, 2},
        {kFeb29 + NV_PARQUET_DAY_MS - 1, kFeb29 + NV_PARQUET_DAY_MS - 1, 1},
        {kFeb29 + NV_PARQUET_DAY_MS, kFeb29 + NV_PARQUET_DAY_MS, 1},
        {kFeb29 + 3 * NV_PARQUET_DAY_MS, UINT64_MAX, 0},
    };
    for (const Range &r : ranges) {
        Seen part;
        ASSERT_EQ(nv_parquet_scan_source(fd, r.start, r.end, 0, collect, &part), 0);
        EXPECT_EQ(part.days.size(), r.days) << r.start << ".." << r.end;
    }
}

TEST_F(ParquetStoreScan, CallbackStopsTheWalk) {
    Seen seen;
    seen.stop_after = 2;
    errno = 0;
    EXPECT_EQ(nv_parquet_scan_source(fd, 0, UINT64_MAX, 0, collect, &seen), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(seen.files.size(), 2u);
}

TEST_F(ParquetStoreScan, UnreadableSourceFails) {
    Seen seen;
    errno = 0;
    EXPECT_EQ(nv_parquet_scan_source(-1, 0, UINT64_MAX, 0, collect, &seen), -1);
    EXPECT_EQ(errno, EBADF);
}

} /* namespace */
