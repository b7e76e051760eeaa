// The trust walk on real trees: shapes, links, modes, owners, ACLs and peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/scripted_engine.h"
#include "fixtures/socket_dir.h"
#include "socket_test_support.h"
#include "support/oracle.h"

using socket_test::checkPath;
using socket_test::Outcome;

namespace {

constexpr uint32_t kNobody = 65534;
const std::string U = "untrusted nv-dpi endpoint: ";

// A listening socket at path, owned by the caller, closed when done.
struct Listener {
    int fd = -1;
    explicit Listener(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
        EXPECT_EQ(listen(fd, 4), 0);
    }
    ~Listener() { close(fd); }
};

int sh(const std::string &command) { return std::system(command.c_str()); }

}  // namespace

TEST(SocketPathShape, RefusesWhatIsNotAnAbsoluteCanonicalSocketPath) {
    const std::string c255(255, 'c');
    struct Case {
        std::string path;
        const char *fault;  // "" when the shape passes
    } cases[] = {
        {"", "must be an absolute path naming a socket"},
        {"relative/api.sock", "must be an absolute path naming a socket"},
        {"/", "must be an absolute path naming a socket"},
        {"/run/nv/", "must be an absolute path naming a socket"},
        {"/" + std::string(4096, 'a'), "must be an absolute path naming a socket"},
        {"/run//api.sock", "is not canonical"},
        {"/run/./api.sock", "is not canonical"},
        {"/run/../api.sock", "is not canonical"},
        {"/run/" + std::string(256, 'c'), "is not canonical"},
    };
    for (const Case &c : cases) {
        const Outcome o = checkPath(c.path);
        // The message buffer holds 511 bytes and a NUL.
        EXPECT_EQ(o.message, (U + "socket path \"" + c.path + "\" " + c.fault).substr(0, 511)) << c.path.size();
        EXPECT_EQ(o.code, NV_APP_API_UNTRUSTED);
    }
    char err[512] = {};
    EXPECT_EQ(nv_app_api_check_socket_path(nullptr, 0, err, sizeof err), NV_APP_API_UNTRUSTED);
    EXPECT_STREQ(err, "untrusted nv-dpi endpoint: no socket path");

    // 4,096 bytes of 255-byte components pass the shape and reach the walk.
    std::string path;
    while (path.size() + 256 < 4096) path += "/" + c255;
    path += "/" + std::string(4096 - path.size() - 1, 'd');
    ASSERT_EQ(path.size(), 4096u);
    EXPECT_EQ(checkPath(path),
              (Outcome{NV_APP_API_UNAVAILABLE, "nv-dpi is not listening: /" + c255 + " does not exist"}));
}

TEST(SocketPathWalk, RefusesEachUntrustedStepAndTellsAMissingSocketApart) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string d = dir.path();
    ASSERT_EQ(mkdir((d + "/ok").c_str(), 0755), 0);
    Listener good(d + "/ok/api.sock");
    EXPECT_EQ(checkPath(d + "/ok/api.sock"), (Outcome{0, ""}));

    // A directory owned by the service passes; one owned by anybody else fails naming both ids.
    ASSERT_EQ(mkdir((d + "/svc").c_str(), 0700), 0);
    ASSERT_EQ(chown((d + "/svc").c_str(), kNobody, kNobody), 0);
    Listener svc(d + "/svc/api.sock");
    EXPECT_EQ(checkPath(d + "/svc/api.sock", kNobody).code, 0);
    EXPECT_EQ(checkPath(d + "/svc/api.sock", 1000),
              (Outcome{-1, U + "socket directory " + d +
                               "/svc is owned by UID 65534, not root or the nv-dpi service UID 1000"}));

    ASSERT_EQ(mkdir((d + "/sticky").c_str(), 0700), 0);
    ASSERT_EQ(chmod((d + "/sticky").c_str(), 01777), 0);
    EXPECT_EQ(checkPath(d + "/sticky/api.sock"),
              (Outcome{-1, U + "socket directory " + d + "/sticky is writable by group or others (mode 1777)"}));

    ASSERT_EQ(symlink((d + "/ok").c_str(), (d + "/link").c_str()), 0);
    EXPECT_EQ(checkPath(d + "/link/api.sock"), (Outcome{-1, U + "socket directory " + d + "/link is a symbolic link"}));
    ASSERT_EQ(symlink((d + "/ok/api.sock").c_str(), (d + "/ok/linked.sock").c_str()), 0);
    EXPECT_EQ(checkPath(d + "/ok/linked.sock"),
              (Outcome{-1, U + "socket path " + d + "/ok/linked.sock is a symbolic link"}));
    // The link the system itself provides is refused like any other.
    struct stat st;
    if (lstat("/var/run", &st) == 0 && S_ISLNK(st.st_mode))
        EXPECT_EQ(checkPath("/var/run/nv/api.sock"), (Outcome{-1, U + "socket directory /var/run is a symbolic link"}));

    const int file = open((d + "/ok/plain").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    close(file);
    EXPECT_EQ(checkPath(d + "/ok/plain"), (Outcome{-1, U + d + "/ok/plain is not a socket"}));
    EXPECT_EQ(checkPath(d + "/ok/plain/api.sock"), (Outcome{-1, U + d + "/ok/plain is not a directory"}));

    // Missing pieces are -2, naming the path up to the missing one.
    EXPECT_EQ(checkPath(d + "/ok/gone.sock"),
              (Outcome{-2, "nv-dpi is not listening: " + d + "/ok/gone.sock does not exist"}));
    EXPECT_EQ(checkPath(d + "/none/api.sock"), (Outcome{-2, "nv-dpi is not listening: " + d + "/none does not exist"}));
}

TEST(SocketPathWalk, AccessListsThatGrantWriteAreRefused) {
    NV_NEED_ORACLE(nvtest::have_program("setfacl"), "setfacl (package acl)");
    KIT_NEED_SOCKET_DIR(dir);
    const std::string d = dir.path();
    for (const char *name : {"mask", "entry", "readonly"}) ASSERT_EQ(mkdir((d + "/" + name).c_str(), 0755), 0);
    // A plain grant raises the mask, which the group bits of the mode show.
    ASSERT_EQ(sh("setfacl -m u:65534:w '" + d + "/mask'"), 0);
    EXPECT_EQ(checkPath(d + "/mask/api.sock"),
              (Outcome{-1, U + "socket directory " + d + "/mask is writable by group or others (mode 0775)"}));
    // With the mask held down, only the entry itself says so.
    ASSERT_EQ(sh("setfacl -n -m u:65534:rwx,m::r-x '" + d + "/entry'"), 0);
    EXPECT_EQ(checkPath(d + "/entry/api.sock"),
              (Outcome{-1, U + "socket directory " + d + "/entry has an ACL entry that grants write access"}));
    // Read-only and default entries pass.
    ASSERT_EQ(sh("setfacl -m u:65534:r-x,g:65534:r-x -m d:u:65534:rwx '" + d + "/readonly'"), 0);
    Listener l(d + "/readonly/api.sock");
    EXPECT_EQ(checkPath(d + "/readonly/api.sock").code, 0);
}

TEST(SocketConnect, PathLengthLimitAndPeerIdentity) {
    KIT_NEED_SOCKET_DIR(dir);
    const std::string d = dir.path();
    // 103 path bytes connect; 104 pass the walk and fail the address limit with -7.
    const std::string p103 = d + "/" + std::string(103 - d.size() - 1, 's');
    const std::string p104 = p103 + "t";
    ASSERT_EQ(p103.size(), 103u);
    {
        Listener l(p103);
        socket_test::Outcome o;
        EXPECT_TRUE(socket_test::connect(p103, &o)) << o;
    }
    unlink(p103.c_str());
    // bind() takes at most 107 bytes, so a 104-byte socket is made directly.
    Listener l104(p104);
    socket_test::Outcome o;
    EXPECT_FALSE(socket_test::connect(p104, &o));
    EXPECT_EQ(o, (Outcome{-7, "socket path " + p104 + " exceeds 103 bytes"}));

    // Root is refused when the service is somebody else; the message names both.
    ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
    kit_fixtures::ScriptedEngine root(d + "/root.sock", {});
    EXPECT_FALSE(socket_test::connect(root.path(), &o, 2000, kNobody));
    EXPECT_EQ(o, (Outcome{-1, U + "socket peer runs as UID 0, not the nv-dpi service UID 65534"}));
    ASSERT_EQ(chown(d.c_str(), 0, 0), 0);
}

TEST(SocketConnect, ForeignPeerIsRefusedBeforeAnyByteIsSent) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    KIT_NEED_SOCKET_DIR(dir);
    const std::string path = dir / "foreign.sock";
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Bound as root, listening as nobody: Linux records the listener's credentials at listen().
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || setresuid(kNobody, kNobody, kNobody) != 0 ||
            listen(fd, 4) != 0)
            _exit(1);
        (void)!write(up[1], "r", 1);
        char c;
        (void)!read(down[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    socket_test::Outcome o;
    EXPECT_FALSE(socket_test::connect(path, &o));
    EXPECT_EQ(o, (Outcome{-1, U + "socket peer runs as UID 65534, not the nv-dpi service UID 0"}));
    (void)!write(down[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
