#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <norvane/team_id.h>

#include "traffic/backend_service_configuration.h"
#include "traffic/live_backend_configuration.h"

using namespace kit;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope and puts the old value back after it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

const fs::path home() { return std::getenv("HOME"); }

} // namespace

TEST(ConfigurationLocation, AppGroupCarriesTheTeamIdentifier) {
    EXPECT_EQ(LiveBackendConfiguration::appGroup(), std::string(NORVANE_TEAM_ID) + ".group.com.vantrel.norvane");
    EXPECT_EQ(LiveBackendConfiguration::ConfigurationError("A."), LiveBackendConfiguration::ConfigurationError("A."));
    EXPECT_FALSE(LiveBackendConfiguration::ConfigurationError("A.") == LiveBackendConfiguration::ConfigurationError("B."));
}

TEST(ConfigurationLocation, GroupContainerFollowsXdgDataHome) {
    const fs::path data = home() / ".local/share";
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(BackendServiceConfiguration::groupContainerURL(std::nullopt), data / "norvane/");
    }
    for (const char *ignored : {"", "relative/data"}) {
        ScopedEnv xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(BackendServiceConfiguration::groupContainerURL(std::nullopt), data / "norvane/") << ignored;
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data/./x/..");
        EXPECT_EQ(BackendServiceConfiguration::groupContainerURL(std::nullopt), fs::path("/srv/data/norvane/"));
    }
    {
        // Without HOME, the password database names the home.
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv noHome("HOME", nullptr);
        const passwd *me = getpwuid(getuid());
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(BackendServiceConfiguration::groupContainerURL(std::nullopt),
                  (fs::path(me->pw_dir) / ".local/share/norvane/").lexically_normal());
    }
    EXPECT_EQ(BackendServiceConfiguration::groupContainerURL(fs::path("/Users/u/Library")),
              fs::path("/Users/u/Library/Group Containers/" + LiveBackendConfiguration::appGroup() + "/"));
    // The lookup creates nothing.
    EXPECT_FALSE(fs::exists(data / "norvane"));
}

TEST(ConfigurationLocation, ConfigurationFileAndItsOverride) {
    using B = BackendServiceConfiguration;
    const fs::path cwd = fs::current_path();
    const passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string user = me->pw_name;
    const struct {
        Environment environment;
        std::optional<fs::path> library;
        fs::path expected;
    } cases[] = {
        {{}, std::nullopt, home() / ".local/share/norvane/config.jsonc"},
        {{{"OTHER", "x"}}, fs::path("/L"), "/L/Group Containers/" + LiveBackendConfiguration::appGroup() + "/config.jsonc"},
        {{{"NORVANE_CONFIG", "~/dev/../dev/./config.jsonc"}}, std::nullopt, home() / "dev/config.jsonc"},
        {{{"NORVANE_CONFIG", "~"}}, std::nullopt, home()},
        {{{"NORVANE_CONFIG", "~" + user + "/c.jsonc"}}, fs::path("/L"), (fs::path(me->pw_dir) / "c.jsonc").lexically_normal()},
        {{{"NORVANE_CONFIG", "~no-such-user-here/c.jsonc"}}, std::nullopt, cwd / "~no-such-user-here/c.jsonc"},
        {{{"NORVANE_CONFIG", "rel/c.jsonc"}}, std::nullopt, cwd / "rel/c.jsonc"},
        {{{"NORVANE_CONFIG", "/etc//norvane/../c.jsonc"}}, std::nullopt, "/etc/c.jsonc"},
        {{{"NORVANE_CONFIG", ""}}, fs::path("/L"), (cwd / "").lexically_normal()}, // present though empty
    };
    for (const auto &c : cases) {
        const std::string shown = c.environment.empty() ? "{}" : c.environment.begin()->second;
        EXPECT_EQ(B::configurationURL(c.environment, c.library), c.expected) << shown;
    }
}
