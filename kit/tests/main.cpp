// The kit's tests run in a fixed world: UTC, the C.UTF-8 locale, and a private home whose
// XDG folders are removed at exit, so nothing reads or writes the real user's files. Zones
// other than UTC come in as Calendars built from IANA ids, never by changing TZ mid-run.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

int main(int argc, char **argv) {
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    kit_test::TempDir home;
    const std::filesystem::path h = home.path();
    setenv("HOME", h.c_str(), 1);
    for (const auto &[name, sub] : {std::pair{"XDG_DATA_HOME", ".local/share"}, std::pair{"XDG_CONFIG_HOME", ".config"},
                                    std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
        std::filesystem::create_directories(h / sub);
        setenv(name, (h / sub).c_str(), 1);
    }
    std::filesystem::permissions(h / "run", std::filesystem::perms::owner_all);
    unsetenv("NORVANE_CONFIG");

    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
