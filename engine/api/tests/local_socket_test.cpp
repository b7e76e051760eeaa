#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "api/api_local.h"

namespace {

/* A private directory tree under the build tree; /tmp is world-writable and never trusted. */
class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = std::string(NV_API_TEST_DIR) + "/sock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        chmod(dir.c_str(), 0700);
        path = dir + "/api.sock";
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir, path;
};

int connect_to(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

uid_t user_uid(const char *name)
{
    std::string cmd = std::string("id -u ") + name + " >/dev/null 2>&1 || useradd --system --no-create-home "
                      "--shell /usr/sbin/nologin " + name;
    EXPECT_EQ(system(cmd.c_str()), 0);
    struct passwd *pw = getpwnam(name);
    return pw ? pw->pw_uid : uid_t(-1);
}

/* Connects as the user through setpriv and reports what the server answered: the first line
 * the server sends, or "closed". */
std::string connect_as(const char *user, const std::string &path)
{
    std::string cmd = std::string("setpriv --reuid=") + user + " --regid=" + user +
                      " --clear-groups /usr/bin/python3 -c \"import socket,sys\n"
                      "s=socket.socket(socket.AF_UNIX)\n"
                      "s.connect(sys.argv[1])\n"
                      "d=s.recv(64)\n"
                      "print(d.decode() if d else 'closed')\" '" + path + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = "";
    if (!fgets(line, sizeof line, p)) line[0] = '\0';
    pclose(p);
    std::string s = line;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST_F(LocalSocket, PreparesOwnedSocketAndRemovesItOnDestroy)
{
    nv_api_local *l = nullptr;
    ASSERT_EQ(nv_api_local_prepare(path.c_str(), geteuid(), 16, &l), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    int c = connect_to(path);
    EXPECT_GE(c, 0);
    close(c);
    EXPECT_EQ(nv_api_local_destroy(&l), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(LocalSocket, StaleLiveAndForeignFilesAtThePath)
{
    /* a socket left by an engine that died: bound, nobody listening */
    int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(dead);
    nv_api_local *l = nullptr;
    ASSERT_EQ(nv_api_local_prepare(path.c_str(), geteuid(), 16, &l), 0) << strerror(errno);

    /* a live one is never taken over */
    nv_api_local *second = nullptr;
    EXPECT_EQ(nv_api_local_prepare(path.c_str(), geteuid(), 16, &second), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    int c = connect_to(path);
    EXPECT_GE(c, 0);
    close(c);
    nv_api_local_destroy(&l);

    std::ofstream(path) << "keep";
    EXPECT_EQ(nv_api_local_prepare(path.c_str(), geteuid(), 16, &l), -1);
    EXPECT_EQ(errno, EEXIST);
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST_F(LocalSocket, UntrustedChainsAreRefused)
{
    nv_api_local *l = nullptr;
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
    EXPECT_EQ(nv_api_local_prepare((dir + "/link/api.sock").c_str(), geteuid(), 16, &l), -1);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << strerror(errno);

    ASSERT_EQ(mkdir((dir + "/open").c_str(), 0755), 0);
    chmod((dir + "/open").c_str(), 0755);
    EXPECT_EQ(nv_api_local_prepare((dir + "/open/api.sock").c_str(), geteuid(), 16, &l), -1);
    EXPECT_EQ(errno, EACCES);

    ASSERT_EQ(mkdir((dir + "/acl").c_str(), 0700), 0);
    ASSERT_EQ(system(("setfacl -m u:nobody:rwx '" + dir + "/acl'").c_str()), 0);
    EXPECT_EQ(nv_api_local_prepare((dir + "/acl/api.sock").c_str(), geteuid(), 16, &l), -1);
    EXPECT_EQ(errno, EACCES);

    char tmp[] = "/tmp/nv-api-sticky-XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    EXPECT_EQ(nv_api_local_prepare((std::string(tmp) + "/api.sock").c_str(), geteuid(), 16, &l), -1);
    EXPECT_EQ(errno, EACCES);
    rmdir(tmp);

    std::string long_path = dir + "/" + std::string(104 - dir.size(), 'n');
    EXPECT_EQ(nv_api_local_prepare(long_path.c_str(), geteuid(), 16, &l), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(nv_api_local_prepare(path.c_str(), geteuid(), 0, &l), -1);
    EXPECT_EQ(errno, EINVAL);

    char leaf[8];
    for (const char *bad : {"relative", "/", "/a/", "/a//b", "/a/./b", "/a/../b"}) {
        EXPECT_EQ(nv_api_open_trusted_parent(bad, geteuid(), leaf, sizeof leaf), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
}

TEST_F(LocalSocket, RootServesAnotherOwnerAndAdmitsByCredentials)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve another user's socket";
    uid_t owner = user_uid("nv-test");
    user_uid("nv-test2");
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    nv_api_local *l = nullptr;
    EXPECT_EQ(nv_api_local_prepare(path.c_str(), owner, 16, &l), -1);
    EXPECT_EQ(errno, EACCES); /* another owner needs 0711 */
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(nv_api_local_prepare(path.c_str(), owner, 16, &l), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    /* widen the mode so that a third user can connect at all and is refused by credentials */
    chmod(path.c_str(), 0666);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        int lfd = nv_api_local_fd(l);
        while (!stop) {
            int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                usleep(1000);
                continue;
            }
            if (nv_api_local_authorize(c, owner) == 0) (void)!write(c, "admitted", 8);
            close(c);
        }
    });
    EXPECT_EQ(connect_as("nv-test", path), "admitted");
    EXPECT_EQ(connect_as("root", path), "admitted");
    EXPECT_EQ(connect_as("nv-test2", path), "closed");
    stop = true;
    server.join();
    nv_api_local_destroy(&l);
}

TEST_F(LocalSocket, ReplacementKeepsThePathPresent)
{
    nv_api_local *old = nullptr;
    ASSERT_EQ(nv_api_local_prepare(path.c_str(), geteuid(), 16, &old), 0);
    nv_api_local *fresh = nullptr;
    std::atomic<nv_api_local *> serving_fresh{nullptr};
    std::atomic<bool> stop{false}, stop_server{false};
    std::atomic<int> misses{0}, tries{0};
    /* both listeners are drained so that connecting never waits on a full backlog */
    std::thread server([&] {
        while (!stop_server) {
            for (int fd : {nv_api_local_fd(old), nv_api_local_fd(serving_fresh.load())}) {
                if (fd < 0) continue;
                int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) close(c);
            }
            usleep(50);
        }
    });
    std::thread client([&] {
        while (!stop) {
            int fd = connect_to(path);
            if (fd < 0) ++misses;
            else close(fd);
            ++tries;
        }
    });
    while (tries < 50) usleep(100);
    ASSERT_EQ(nv_api_local_prepare_replacement(old, geteuid(), 16, &fresh), 0) << strerror(errno);
    serving_fresh = fresh;
    EXPECT_NE(std::string(nv_api_local_path(fresh)), path);
    EXPECT_EQ(nv_api_local_commit_replacement(old, fresh), 0) << strerror(errno);
    EXPECT_EQ(std::string(nv_api_local_path(fresh)), path);
    int before = tries;
    while (tries < before + 50) usleep(100);
    stop = true;
    client.join();
    stop_server = true;
    server.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(nv_api_local_commit_replacement(old, fresh), -1);
    nv_api_local_destroy(&old); /* the path now belongs to the replacement */
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    nv_api_local_destroy(&fresh);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

} // namespace
