// The atomic file writer on real directories: parents, modes, replacement and failures
// that leave nothing behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/atomic_file.h"
#include "support/temp_dir.h"

namespace {

mode_t mode_of(const std::string &path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    if (d) closedir(d);
    return names;
}

struct Umask {
    mode_t saved;
    explicit Umask(mode_t mask) : saved(umask(mask)) {}
    ~Umask() { umask(saved); }
};

TEST(AtomicFile, CreatesParentsAndPublishesWithTheMaskedMode) {
    nvtest::temp_dir dir;
    {
        Umask mask(022);
        nrc_diag diag{};
        ASSERT_TRUE(nrc_atomicfile_write((dir / "a/b/c/out.nvpc").c_str(), "bytes", 5, 0644, &diag)) << diag.message;
        EXPECT_EQ(contents(dir / "a/b/c/out.nvpc"), "bytes");
        EXPECT_EQ(mode_of(dir / "a/b/c/out.nvpc"), 0644u);
        EXPECT_EQ(mode_of(dir / "a"), 0755u);
        EXPECT_EQ(mode_of(dir / "a/b/c"), 0755u);
        EXPECT_EQ(entries(dir / "a/b/c"), std::vector<std::string>{"out.nvpc"});
    }
    {
        Umask mask(077);
        nrc_diag diag{};
        ASSERT_TRUE(nrc_atomicfile_write((dir / "private.nvpc").c_str(), "", 0, 0644, &diag));
        EXPECT_EQ(mode_of(dir / "private.nvpc"), 0600u);
        EXPECT_EQ(contents(dir / "private.nvpc"), "");
    }
}

TEST(AtomicFile, AReplacementNeverGainsPermissions) {
    nvtest::temp_dir dir;
    std::ofstream(dir / "p.nvpc") << "old";
    ASSERT_EQ(chmod((dir / "p.nvpc").c_str(), 0600), 0);
    Umask mask(022);
    nrc_diag diag{};
    ASSERT_TRUE(nrc_atomicfile_write((dir / "p.nvpc").c_str(), "new", 3, 0644, &diag));
    EXPECT_EQ(contents(dir / "p.nvpc"), "new");
    EXPECT_EQ(mode_of(dir / "p.nvpc"), 0600u);
}

TEST(AtomicFile, FailuresNameTheirStepAndLeaveNoTemporaryFile) {
    nvtest::temp_dir dir;
    mkdir((dir / "target").c_str(), 0755);
    nrc_diag diag{};
    EXPECT_FALSE(nrc_atomicfile_write((dir / "target").c_str(), "x", 1, 0644, &diag));
    EXPECT_STREQ(diag.code, "E_IO");
    EXPECT_EQ(std::string(diag.message), "rename: " + std::string(strerror(EISDIR)));
    EXPECT_EQ(std::string(diag.file), dir / "target");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
    nrc_diag_clear(&diag);

    std::ofstream(dir / "plain") << "";
    EXPECT_FALSE(nrc_atomicfile_write((dir / "plain/sub/out").c_str(), "x", 1, 0644, &diag));
    EXPECT_STREQ(diag.message, "mkdir: Not a directory");
    EXPECT_EQ(std::string(diag.file), dir / "plain") << "the prefix being created";
    nrc_diag_clear(&diag);

    EXPECT_FALSE(nrc_atomicfile_write((dir / "plain/out").c_str(), "x", 1, 0644, &diag));
    EXPECT_STREQ(diag.message, "mkdir: Not a directory");
    nrc_diag_clear(&diag);

    EXPECT_FALSE(nrc_atomicfile_write("///", "x", 1, 0644, &diag));
    EXPECT_STREQ(diag.message, "temporary file pattern contains a path separator");
    nrc_diag_clear(&diag);

    EXPECT_FALSE(nrc_atomicfile_write((dir / "x").c_str(), nullptr, 1, 0644, &diag));
    EXPECT_STREQ(diag.message, "invalid atomic write input");
    EXPECT_STREQ(diag.code, "E_INTERNAL");
    EXPECT_FALSE(nrc_atomicfile_write((dir / "y").c_str(), "x", 1, 0644, &diag)) << "a held failure stops at once";
    EXPECT_NE(access((dir / "y").c_str(), F_OK), 0);
    nrc_diag_clear(&diag);
}

}  // namespace
