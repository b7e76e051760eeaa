#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "policy/path.h"

namespace {

std::string take(char *p) {
    std::string s = p ? p : "<null>";
    free(p);
    return s;
}

// Go 1.19's path.Clean and path.Dir over the same inputs (oracle/path_vectors.go).
TEST(Path, CleanAndDirMatchGo) {
    std::ifstream in(std::string(NRC_TEST_SOURCE_DIR) + "/oracle/path_vectors.txt");
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        ASSERT_NE(t2, std::string::npos) << line;
        std::string input = line.substr(0, t1);
        EXPECT_EQ(take(nrc_path_clean(input.c_str())), line.substr(t1 + 1, t2 - t1 - 1)) << input;
        EXPECT_EQ(take(nrc_path_dir(input.c_str())), line.substr(t2 + 1)) << input;
        ++rows;
    }
    EXPECT_GE(rows, 20) << "oracle/path_vectors.txt missing or truncated";
    EXPECT_EQ(nrc_path_clean(nullptr), nullptr);
    EXPECT_EQ(nrc_path_dir(nullptr), nullptr);
}

// Runs body in a child process, so that changing the directory and the environment
// leaves the test process alone; body returns the child's exit status.
template <class F>
int in_child(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

struct TempTree {
    std::string root, real, link, other;
    TempTree() {
        char tmpl[] = "/tmp/nrc-path-XXXXXX";
        root = mkdtemp(tmpl);
        real = root + "/real";
        link = root + "/link";
        other = root + "/other";
        mkdir(real.c_str(), 0700);
        mkdir(other.c_str(), 0700);
        EXPECT_EQ(symlink(real.c_str(), link.c_str()), 0);
    }
    ~TempTree() {
        unlink(link.c_str());
        rmdir(real.c_str());
        rmdir(other.c_str());
        rmdir(root.c_str());
    }
};

TEST(Path, WorkingDirectoryKeepsAMatchingPwdAndIgnoresOthers) {
    TempTree tree;
    // Entered through the link with PWD naming the link: the link name is kept.
    EXPECT_EQ(in_child([&] {
                  if (chdir(tree.link.c_str()) != 0) return 2;
                  setenv("PWD", tree.link.c_str(), 1);
                  char *out = nullptr;
                  if (!nrc_path_working_directory(&out)) return 3;
                  return take(out) == tree.link ? 0 : 1;
              }),
              0);
    // A PWD naming another directory, a relative PWD or none: the system's answer.
    for (const char *pwd : {"other", "relative", "unset"}) {
        EXPECT_EQ(in_child([&] {
                      if (chdir(tree.link.c_str()) != 0) return 2;
                      std::string p = pwd;
                      if (p == "other") setenv("PWD", tree.other.c_str(), 1);
                      if (p == "relative") setenv("PWD", "real", 1);
                      if (p == "unset") unsetenv("PWD");
                      char *out = nullptr;
                      if (!nrc_path_working_directory(&out)) return 3;
                      return take(out) == tree.real ? 0 : 1;
                  }),
                  0)
            << pwd;
    }
}

TEST(Path, WorkingDirectoryRemovedUnderneathIsNoPath) {
    TempTree tree;
    std::string gone = tree.root + "/gone";
    mkdir(gone.c_str(), 0700);
    EXPECT_EQ(in_child([&] {
                  if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return 2;
                  setenv("PWD", gone.c_str(), 1);
                  char *out = nullptr;
                  bool ok = nrc_path_working_directory(&out);
                  // stat(".") still works on a removed directory, so the system's answer
                  // decides: Linux reports ENOENT, which is a failure, never a stale name.
                  if (ok && out) return 1;
                  free(out);
                  return 0;
              }),
              0);
}

TEST(Path, ExecutableIsTheRealAbsoluteBinary) {
    char *out = nullptr;
    ASSERT_TRUE(nrc_path_executable(&out));
    ASSERT_NE(out, nullptr);
    std::string exe = take(out);
    EXPECT_EQ(exe.front(), '/');
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(exe.c_str(), resolved), nullptr);
    EXPECT_EQ(exe, resolved);
    EXPECT_NE(exe.find("nrc-tests"), std::string::npos) << exe;
}

}  // namespace
