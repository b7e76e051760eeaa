#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "nv/nv_systemd.h"
#include "support/temp_dir.h"

namespace {

const char *const kEnvNames[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};

/* Saves and restores the notify environment; owns a private 0700 directory. */
class NotifyEnv : public testing::Test {
protected:
    void SetUp() override {
        for (const char *name : kEnvNames) {
            const char *v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        if (listener_ >= 0) close(listener_);
        if (!bound_path_.empty()) unlink(bound_path_.c_str());
        for (size_t i = 0; i < std::size(kEnvNames); ++i) {
            if (saved_[i])
                setenv(kEnvNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kEnvNames[i]);
        }
    }

    /* Binds a datagram receiver at a path, or at an abstract name when it starts with '@'. */
    void listen_at(const std::string &where) {
        listener_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(where.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, where.data(), where.size());
        if (where[0] == '@')
            addr.sun_path[0] = '\0';
        else
            bound_path_ = where;
        auto len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + where.size());
        ASSERT_EQ(bind(listener_, reinterpret_cast<struct sockaddr *>(&addr), len), 0) << std::strerror(errno);
        setenv("NOTIFY_SOCKET", where.c_str(), 1);
    }

    std::optional<std::string> receive() {
        struct pollfd p {
            listener_, POLLIN, 0
        };
        if (poll(&p, 1, 1000) != 1) return std::nullopt;
        char buf[1024];
        ssize_t n = recv(listener_, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<size_t>(n));
    }

    bool nothing_pending() {
        struct pollfd p {
            listener_, POLLIN, 0
        };
        return poll(&p, 1, 0) == 0;
    }

    nvtest::temp_dir tmp_;
    const std::string dir_ = tmp_.path();
    std::string bound_path_;
    int listener_ = -1;
    std::vector<std::optional<std::string>> saved_;
};

struct SenderCase {
    const char *what;
    std::function<int()> send;
    std::string datagram;
};

std::vector<SenderCase> sender_cases() {
    static const std::string long_status(400, 's');
    const std::string status_room(255 - std::strlen("READY=1\nSTATUS="), 's');
    return {
        {"ready", [] { return nv_systemd_notify_ready(nullptr); }, "READY=1"},
        {"ready+status", [] { return nv_systemd_notify_ready("pcap mode"); }, "READY=1\nSTATUS=pcap mode"},
        {"ready+long status", [] { return nv_systemd_notify_ready(long_status.c_str()); },
         "READY=1\nSTATUS=" + status_room},
        {"watchdog", [] { return nv_systemd_notify_watchdog(nullptr); }, "WATCHDOG=1"},
        {"watchdog+status", [] { return nv_systemd_notify_watchdog("pcap loop healthy"); },
         "WATCHDOG=1\nSTATUS=pcap loop healthy"},
        {"status", [] { return nv_systemd_notify_status("inline mode ready"); }, "STATUS=inline mode ready"},
        {"long status", [] { return nv_systemd_notify_status(long_status.c_str()); },
         "STATUS=" + std::string(255 - 7, 's')},
        {"stopping", [] { return nv_systemd_notify_stopping(); }, "STOPPING=1"},
        {"extend", [] { return nv_systemd_notify_extend_timeout(10000000); }, "EXTEND_TIMEOUT_USEC=10000000"},
        {"extend max", [] { return nv_systemd_notify_extend_timeout(UINT64_MAX); },
         "EXTEND_TIMEOUT_USEC=18446744073709551615"},
    };
}

TEST_F(NotifyEnv, EverySenderWritesItsExactDatagramToAPath) {
    listen_at(dir_ + "/notify.sock");
    for (const SenderCase &c : sender_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(receive(), c.datagram);
    }
    EXPECT_EQ(nv_systemd_notify_status(nullptr), 1);
    EXPECT_TRUE(nothing_pending());
}

TEST_F(NotifyEnv, AbstractNameReceivesTheDatagram) {
    listen_at("@nv-notify-test-" + std::to_string(getpid()));
    EXPECT_EQ(nv_systemd_notify_ready("mirror mode"), 0);
    EXPECT_EQ(receive(), std::string("READY=1\nSTATUS=mirror mode"));
}

TEST_F(NotifyEnv, WithoutNotifySocketNothingIsSent) {
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        if (value) setenv("NOTIFY_SOCKET", value, 1);
        for (const SenderCase &c : sender_cases()) EXPECT_EQ(c.send(), 1) << c.what;
    }
}

TEST_F(NotifyEnv, FailuresKeepTheSystemError) {
    struct Case {
        std::string socket;
        int err;
    };
    /* A socket file left behind by a receiver that has gone. */
    std::string stale = dir_ + "/stale.sock";
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, stale.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
        close(fd);
    }
    const std::string dir104 = "/nonexistent-norvane/" + std::string(104 - 21, 'p');
    ASSERT_EQ(dir104.size(), 104u);
    const Case cases[] = {
        {dir_ + "/nobody.sock", ENOENT},
        {stale, ECONNREFUSED},
        {dir104, ENOENT}, /* 104 bytes still goes to the send */
        {dir104 + "p", ENAMETOOLONG}, /* 105 bytes is refused before any socket */
        {"@" + std::string(110, 'a'), ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.socket);
        setenv("NOTIFY_SOCKET", c.socket.c_str(), 1);
        errno = 0;
        EXPECT_EQ(nv_systemd_notify_stopping(), -1);
        EXPECT_EQ(errno, c.err) << std::strerror(errno);
    }
    unlink(stale.c_str());
}

TEST_F(NotifyEnv, WatchdogInterval) {
    const std::string own = std::to_string(getpid());
    struct Case {
        const char *usec; /* null: unset */
        std::string pid; /* empty: unset */
        int result;
        uint64_t ms;
    };
    const Case cases[] = {
        {"30000000", "", 0, 15000}, {"1500", "", 0, 1},
        {"1999", "", 0, 1},         {"2000", "", 0, 1},
        {"4000", "", 0, 2},         {"30000000", own, 0, 15000},
        {"0", "", -1, 0},           {"word", "", -1, 0},
        {"12ab", "", -1, 0},        {"", "", -1, 0},
        {nullptr, "", -1, 0},       {"-2000", "", -1, 0},
        {" 2000", "", -1, 0},       {"99999999999999999999999", "", -1, 0},
        {"30000000", "1", -1, 0}, /* another process */
        {"30000000", "0", -1, 0},   {"30000000", own + "x", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "usec " << (c.usec ? c.usec : "(unset)") << " pid '" << c.pid << "'");
        if (c.usec)
            setenv("WATCHDOG_USEC", c.usec, 1);
        else
            unsetenv("WATCHDOG_USEC");
        if (!c.pid.empty())
            setenv("WATCHDOG_PID", c.pid.c_str(), 1);
        else
            unsetenv("WATCHDOG_PID");
        uint64_t ms = 777;
        EXPECT_EQ(nv_systemd_watchdog_interval_ms(&ms), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ms, c.ms);
        }
    }
    setenv("WATCHDOG_USEC", "30000000", 1);
    setenv("WATCHDOG_PID", "", 1); /* empty counts as unset */
    uint64_t ms = 0;
    EXPECT_EQ(nv_systemd_watchdog_interval_ms(&ms), 0);
    EXPECT_EQ(ms, 15000u);
    EXPECT_EQ(nv_systemd_watchdog_interval_ms(nullptr), -1);
}

} /* namespace */
