#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support.h"
#include "traffic/history_retention.h"
#include "traffic/live_backend_configuration.h"
#include "traffic/primary_interface.h"

using namespace kit;
namespace fs = std::filesystem;
using Document = LiveBackendConfiguration::Document;

namespace {

const fs::path configPath = "/etc/norvane/config.jsonc";

// The sentence a reading fails with, or "" when it succeeds.
std::string sentence(const std::string &text) {
    try {
        LiveBackendConfiguration(configPath, text, 501);
        return "";
    } catch (const ConfigurationError &e) {
        return e.description();
    }
}

std::string sqliteConfig(const std::string &backends) {
    return R"({"flow_logger": {"backends": {)" + backends + "}}}";
}

void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const std::string installed = R"({
  // a real installation's shape
  "version": 1,
  "flow_logger": {"enabled": true, "backends": {
    "history": {"enabled": true, "type": "sqlite", "layout": "normalized", "path": "flows.db",
                "retention": {"enabled": true, "max_age_sec": 86401, "max_db_size_mb": 512}},
  }},
  "api": {"enabled": true, "local": {"socket_path": "/run/norvane/api.sock", "owner": 501}},
  "macos": {"capture_interface": "wlan0"},
})";

const std::string unclear = "Several SQLite backends with the normalized layout are enabled, and Norvane cannot tell "
                            "which one nv-dpi lists first. Keep one.";
const std::string notEnabled = "SQLite history is not enabled in the nv-dpi configuration.";
const std::string wrongLayout = "Norvane requires the normalized nv-dpi SQLite layout.";
const std::string noPath = "The nv-dpi SQLite history path is missing.";
const std::string notValid = "The nv-dpi configuration is not valid JSONC.";

class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(LiveBackendConfiguration, ResolvesTheFileFromEachPlace) {
    kit_test::TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path xdgFile = data / "norvane" / "config.jsonc";
    writeFile(xdgFile, installed);
    const fs::path library = dir.path() / "Library";
    const fs::path libraryFile = library / "Group Containers" / LiveBackendConfiguration::appGroup() / "config.jsonc";
    writeFile(libraryFile, installed);
    const fs::path home = dir.path() / "home";
    writeFile(home / "dev" / "config.jsonc", installed);
    ScopedEnv xdg("XDG_DATA_HOME", data.string());
    ScopedEnv homeEnv("HOME", home.string());

    const struct {
        Environment environment;
        std::optional<fs::path> library;
        fs::path file;
        bool installed;
    } cases[] = {
        {{}, std::nullopt, xdgFile, true},
        {{{"NORVANE_CONFIG", "~/dev/../dev/config.jsonc"}}, std::nullopt, home / "dev" / "config.jsonc", false},
        {{{"NORVANE_CONFIG", libraryFile.string()}}, std::nullopt, libraryFile, false},
        {{}, library, libraryFile, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto configuration = LiveBackendConfiguration::resolve(c.environment, c.library, 501);
        EXPECT_EQ(configuration.configURL, c.file);
        EXPECT_EQ(configuration.isInstalled, c.installed);
        EXPECT_EQ(configuration.databaseURL, c.file.parent_path() / "flows.db");
        EXPECT_EQ(configuration.mcpTokenURL, c.file.parent_path() / "mcp-token");
        EXPECT_EQ(configuration.mcpEndpointURL, "http://127.0.0.1:8745/mcp");
        EXPECT_EQ(configuration.retentionDays, 2);
        EXPECT_EQ(configuration.databaseCapBytes, 536870912);
        EXPECT_EQ(configuration.captureInterface, "wlan0");
        EXPECT_EQ(std::get<LocalAPIEndpoint>(configuration.localAPI), (LocalAPIEndpoint{"/run/norvane/api.sock", 501}));
    }

    // An empty NORVANE_CONFIG still counts as present: it names the working directory, which is
    // no file.
    try {
        LiveBackendConfiguration::resolve({{"NORVANE_CONFIG", ""}}, std::nullopt, 501);
        FAIL() << "a directory was read as the configuration";
    } catch (const ConfigurationError &e) {
        EXPECT_EQ(e.description(), "Cannot read the installed nv-dpi configuration at " +
                                       (fs::current_path() / "").lexically_normal().string() + ".");
    }
}

TEST(LiveBackendConfiguration, UnreadableAndOversizedFilesGiveTheReadSentence) {
    kit_test::TempDir dir;
    const fs::path missing = dir.path() / "missing.jsonc";
    const fs::path large = dir.path() / "large.jsonc";
    const fs::path limit = dir.path() / "limit.jsonc";
    std::string padded = installed;
    padded.resize(1048576, ' ');
    writeFile(limit, padded);
    writeFile(large, padded + " ");
    for (const fs::path &path : {missing, large}) {
        try {
            LiveBackendConfiguration::resolve({{"NORVANE_CONFIG", path.string()}}, std::nullopt, 501);
            FAIL() << path;
        } catch (const ConfigurationError &e) {
            EXPECT_EQ(e.description(), "Cannot read the installed nv-dpi configuration at " + path.string() + ".");
        }
    }
    EXPECT_NO_THROW(LiveBackendConfiguration::resolve({{"NORVANE_CONFIG", limit.string()}}, std::nullopt, 501));
}

namespace {

struct SentenceCase {
    const char *name;
    std::string text;
    std::string expected;
    bool quoted = true; // every member name quoted, so the reference parser keeps the file order
};

std::vector<SentenceCase> sentenceCases() {
    const std::string normalized = R"("enabled": true, "type": "sqlite", "layout": "normalized")";
    return std::vector<SentenceCase>{
        {"not JSON5", "{flow_logger: ", notValid, false},
        {"list at the top", "[1]", notValid},
        {"macos as a list", R"({"macos": []})", notValid},
        {"interface as a number", R"({"macos": {"capture_interface": 3}})", notValid},
        {"no flow_logger", "{}", notEnabled},
        {"flow_logger not an object", R"({"flow_logger": 1})", notEnabled},
        {"enabled as 1", sqliteConfig(R"("a": {"enabled": 1, "type": "sqlite", "layout": "normalized", "path": "x"})"), notEnabled},
        {"no enabled", sqliteConfig(R"("a": {"type": "sqlite", "layout": "normalized", "path": "x"})"), notEnabled},
        {"type in other case", sqliteConfig(R"("a": {"enabled": true, "type": "SQLite", "layout": "normalized", "path": "x"})"), notEnabled},
        {"flat alone", sqliteConfig(R"("a": {"enabled": true, "type": "sqlite", "layout": "flat", "path": "x"})"), wrongLayout},
        {"no layout", sqliteConfig(R"("a": {"enabled": true, "type": "sqlite", "path": "x"})"), wrongLayout},
        {"path of three spaces", sqliteConfig(R"("a": {)" + normalized + R"(, "path": "   "})"), noPath},
        {"no path", sqliteConfig(R"("a": {)" + normalized + "}"), noPath},
        {"two normalized, quoted", sqliteConfig(R"("a": {)" + normalized + R"(, "path": "/a"}, "b": {)" + normalized + R"(, "path": "/b"})"), ""},
        {"two normalized, bare names", "{flow_logger: {backends: {b: {" + normalized + R"(, path: "/b"}, a: {)" + normalized + R"(, path: "/a"}}}})", unclear, false},
        {"api broken is not a failure", R"({"api": [], "flow_logger": {"backends": {"a": {)" + normalized + R"(, "path": "/a"}}}})", ""},
    };
}

} // namespace

TEST(LiveBackendConfiguration, EachFailureIsItsSentence) {
    for (const auto &c : sentenceCases()) EXPECT_EQ(sentence(c.text), c.expected) << c.name;
}

TEST(LiveBackendConfiguration, ChoosesTheBackEndTheEngineWould) {
    const std::string normalized = R"("enabled": true, "type": "sqlite", "layout": "normalized")";
    const std::string flat = R"("enabled": true, "type": "sqlite", "layout": "flat")";
    const auto chosen = [](const std::string &text) {
        const Document document = LiveBackendConfiguration::decode(text);
        return document.flow_logger->backends->sqlite->path.value_or("");
    };
    // Written order wins over name order.
    EXPECT_EQ(chosen(sqliteConfig(R"("z": {)" + normalized + R"(, "path": "/z"}, "a": {)" + normalized + R"(, "path": "/a"})")), "/z");
    // The normalised one wins over a flat one in either order.
    EXPECT_EQ(chosen(sqliteConfig(R"("z": {)" + flat + R"(, "path": "/flat"}, "a": {)" + normalized + R"(, "path": "/n"})")), "/n");
    EXPECT_EQ(chosen(sqliteConfig(R"("a": {)" + normalized + R"(, "path": "/n"}, "z": {)" + flat + R"(, "path": "/flat"})")), "/n");
    // Member names differing only in case: the first written wins, for flow_logger and inside.
    EXPECT_EQ(chosen(R"({"FLOW_LOGGER": {"backends": {"a": {)" + normalized + R"(, "PATH": "/upper", "path": "/lower"}}},
                        "flow_logger": {"backends": {}}})"), "/upper");
    // Comments, a byte-order mark and trailing commas do not hide the order.
    EXPECT_EQ(chosen("\xEF\xBB\xBF/* c */{\"flow_logger\": {\"backends\": {\"z\": {" + normalized +
                     ", \"path\": \"/z\",}, // x\n \"a\": {" + normalized + ", \"path\": \"/a\"},},},}"), "/z");

    // Member lookup lowers ASCII letters only, the order scan lowers fully: a name with the
    // Kelvin sign is no candidate for "backends", yet the scan walks into it as the first
    // "backends" in the file, and its order (a before z) is the one used.
    EXPECT_EQ(chosen("{\"flow_logger\": {\"BAC\xE2\x84\xAA" "ENDS\": {\"a\": 0, \"z\": 0}, \"backends\": {\"z\": {" +
                     normalized + ", \"path\": \"/z\"}, \"a\": {" + normalized + ", \"path\": \"/a\"}}}}"),
              "/a");

    // Without the raw bytes the exactly named member wins.
    const json5::Value top = json5::parse(R"({"FLOW_LOGGER": {"backends": {"a": {)" + normalized +
                                          R"(, "path": "/upper"}}}, "flow_logger": {"backends": {"a": {)" + normalized +
                                          R"(, "path": "/exact"}}}})");
    EXPECT_EQ(Document::read(top, std::nullopt).flow_logger->backends->sqlite->path, "/exact");
}

TEST(LiveBackendConfiguration, ReadsTheLoggerSwitchAndSQLiteRetention) {
    const auto logger = [](const std::string &body) { return LiveBackendConfiguration::decode(body).flow_logger; };
    EXPECT_TRUE(logger(R"({"flow_logger": {}})")->enabled);
    EXPECT_FALSE(logger(R"({"flow_logger": {"enabled": false}})")->enabled);
    EXPECT_FALSE(logger(R"({"flow_logger": {"Enabled": "yes"}})")->enabled);
    EXPECT_FALSE(logger(R"({"flow_logger": []})").has_value());

    const auto retention = [](const std::string &r) {
        return LiveBackendConfiguration::decode(sqliteConfig(
                   R"("a": {"enabled": true, "type": "sqlite", "layout": "normalized", "path": "x", "Retention": )" + r + "}"))
            .flow_logger->backends->sqlite->retention;
    };
    EXPECT_EQ(retention(R"({"enabled": true, "max_age_sec": 3600.0, "MAX_DB_SIZE_MB": 512})"),
              (Document::SQLite::Retention{true, 3600, 512}));
    EXPECT_EQ(retention(R"({"enabled": 1, "max_age_sec": 1.5, "max_db_size_mb": "512"})"),
              (Document::SQLite::Retention{false, std::nullopt, std::nullopt}));
    EXPECT_EQ(retention("[]"), (Document::SQLite::Retention{}));
}

TEST(HistoryRetention, RoundsDaysUpAndRefusesCapsThatOverflow) {
    const std::int64_t largest = (std::int64_t{1} << 43) - 1;
    const struct {
        bool enabled;
        std::optional<std::int64_t> age, megabytes, days, cap;
    } cases[] = {
        {true, 86401, 512, 2, 536870912},
        {true, 3600, std::nullopt, 1, std::nullopt},
        {true, 86400, 0, 1, std::nullopt},
        {true, 0, -1, std::nullopt, std::nullopt},
        {false, 86400, 512, std::nullopt, std::nullopt},
        {true, INT64_MAX, largest, INT64_MAX / 86400 + 1, largest * 1048576},
        {true, std::nullopt, largest + 1, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const HistoryRetention r(c.enabled, c.age, c.megabytes);
        EXPECT_EQ(r.days, c.days) << c.age.value_or(-1);
        EXPECT_EQ(r.capBytes, c.cap) << c.megabytes.value_or(-1);
    }
}

TEST(LiveBackendConfiguration, ResolvesConfiguredPaths) {
    ScopedEnv home("HOME", "/home/u");
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"flows.db", "/etc/norvane/flows.db"},
        {"~/x", "/home/u/x"},
        {"/var/lib/../db/flows.db", "/var/db/flows.db"},
        {" spaced.db ", "/etc/norvane/ spaced.db "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveBackendConfiguration::resolved(c.path, "/etc/./norvane/config.jsonc"), fs::path(c.expected)) << c.path;
}

TEST(LiveBackendConfiguration, CaptureInterfaceFallsBackToThePrimaryInterface) {
    const std::string base = sqliteConfig(R"("a": {"enabled": true, "type": "sqlite", "layout": "normalized", "path": "x"})");
    const auto withMacos = [&](const std::string &macos) {
        return LiveBackendConfiguration(configPath, base.substr(0, base.size() - 1) + ", \"macos\": " + macos + "}", 501)
            .captureInterface;
    };
    EXPECT_EQ(withMacos(R"({"capture_interface": ""})"), "");
    EXPECT_EQ(withMacos(R"({"capture_interface": null})"), primaryInterface());
    EXPECT_EQ(LiveBackendConfiguration(configPath, base, 501).captureInterface, primaryInterface());
    EXPECT_FALSE(primaryInterface().empty());

    const std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                              "eth1\t0011A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                              "down0\t00000000\t0111A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                              "wlp2s0\t00000000\t0111A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    EXPECT_EQ(defaultRouteInterface(table), "wlp2s0");
    EXPECT_EQ(defaultRouteInterface("Iface\tDestination\n"), std::nullopt);
}

TEST(LiveBackendConfiguration, ParquetBackEndsPassEveryCheckOrAreSkipped) {
    const auto parquet = [](const std::string &fields) {
        return LiveBackendConfiguration::decode(
                   sqliteConfig(R"("p": {"enabled": true, "type": "parquet", "path": "/pq")" + fields + "}"))
            .flow_logger->backends->parquet;
    };
    const std::string longPath(256, 'p');
    const struct {
        std::string fields;
        bool accepted;
    } cases[] = {
        {"", true},
        {R"(, "source_id": "laptop-1.a_b", "row_group_records": 100000, "flush_interval_sec": 86400)", true},
        {R"(, "compression": "none")", true},
        {R"(, "compression": "zstd", "compression_level": 19)", true},
        {R"(, "unknown": 1)", false},
        {R"(, "compression": "lz4")", false},
        {R"(, "compression": "none", "compression_level": 3)", false},
        {R"(, "compression_level": 20)", false},
        {R"(, "source_id": "..")", false},
        {R"(, "source_id": "a/b")", false},
        {R"(, "row_group_records": 2.5)", false},
        {R"(, "row_group_records": 0)", false},
        {R"(, "flush_interval_sec": 86401)", false},
        {R"(, "retention": {"max_age_sec": 4294967295, "max_size_mb": 0, "maintenance_interval_sec": 1})", true},
        {R"(, "retention": {"max_age_sec": 4294967296})", false},
        {R"(, "retention": {"enabled": 1})", false},
        {R"(, "retention": {"keep": true})", false},
        {R"(, "retention": [])", false},
        {R"(, "Path": "/other")", false},
    };
    for (const auto &c : cases) EXPECT_EQ(parquet(c.fields).has_value(), c.accepted) << c.fields;

    // The "path" member of the fixture is replaced by the long one through a second member of the
    // same name, which the reader resolves to the last value.
    EXPECT_FALSE(parquet(R"(, "path": ")" + longPath + "\"").has_value());
    EXPECT_TRUE(parquet(R"(, "path": ")" + longPath.substr(1) + "\"").has_value());

    const auto defaults = parquet("");
    EXPECT_EQ(defaults->path, "/pq");
    EXPECT_EQ(defaults->retention, (Document::Parquet::Retention{true, 2592000, 4096, false}));
    EXPECT_EQ(parquet(R"(, "retention": {"enabled": false, "max_age_sec": 60.0, "require_shipped_marker": true})")->retention,
              (Document::Parquet::Retention{false, 60, 4096, true}));
}

TEST(LiveBackendConfiguration, TwoParquetBackEndsNeedAKnownOrder) {
    const std::string p = R"("enabled": true, "type": "parquet")";
    const auto backends = [](const std::string &text) { return *LiveBackendConfiguration::decode(text).flow_logger->backends; };
    const auto quoted = backends(sqliteConfig(R"("z": {)" + p + R"(, "path": "/z"}, "a": {)" + p + R"(, "path": "/a"})"));
    EXPECT_EQ(quoted.parquet->path, "/z");
    EXPECT_FALSE(quoted.parquetUnclear);
    const auto bare = backends("{flow_logger: {backends: {z: {" + p + R"(, path: "/z"}, a: {)" + p + R"(, path: "/a"}}}})");
    EXPECT_FALSE(bare.parquet.has_value());
    EXPECT_TRUE(bare.parquetUnclear);
    // One valid back end beside an invalid one needs no order.
    const auto single = backends("{flow_logger: {backends: {z: {" + p + R"(, path: "/z", x: 1}, a: {)" + p + R"(, path: "/a"}}}})");
    EXPECT_EQ(single.parquet->path, "/a");
}

TEST(BackendServiceConfiguration, NeedsNoFlowLogger) {
    kit_test::TempDir dir;
    const fs::path file = dir.path() / "svc" / "config.jsonc";
    writeFile(file, R"({"macos": {"capture_interface": "en5"}, "api": {"local": {"socket_path": "/run/a.sock", "owner": 0}}})");
    const auto configuration = BackendServiceConfiguration::resolve({{"NORVANE_CONFIG", file.string()}}, std::nullopt, 501);
    EXPECT_EQ(configuration.captureInterface, "en5");
    EXPECT_EQ(configuration.configURL, file);
    EXPECT_EQ(configuration.mcpTokenURL, dir.path() / "svc" / "mcp-token");
    EXPECT_EQ(configuration.mcpReadTokenURL(), dir.path() / "svc" / "mcp-read-token");
    EXPECT_EQ(configuration.mcpEndpointURL, "http://127.0.0.1:8745/mcp");
    EXPECT_EQ(std::get<ConfigurationError>(configuration.localAPI).description(),
              "api.local.owner is UID 0, but Norvane runs as UID 501.");

    for (const char *bad : {"{", "[]", R"({"macos": 1})", R"({"macos": {"capture_interface": ["x"]}})"}) {
        writeFile(file, bad);
        try {
            BackendServiceConfiguration::resolve({{"NORVANE_CONFIG", file.string()}}, std::nullopt, 501);
            FAIL() << bad;
        } catch (const ConfigurationError &e) {
            EXPECT_EQ(e.description(), notValid) << bad;
        }
    }
    writeFile(file, "{}");
    EXPECT_EQ(BackendServiceConfiguration::resolve({{"NORVANE_CONFIG", file.string()}}, std::nullopt, 501).captureInterface,
              primaryInterface());
}

// Every fixture whose names are quoted: the reference JSON5 parser keeps their file order, so it
// must choose the same SQLite back end as our order scan.
TEST(LiveBackendConfiguration, ChoosesWhatTheReferenceParserOrderGives) {
    const std::string n = R"("enabled": true, "type": "sqlite", "layout": "normalized")";
    const std::string f = R"("enabled": true, "type": "sqlite", "layout": "flat")";
    std::vector<std::string> fixtures = {
        installed,
        sqliteConfig(R"("z": {)" + n + R"(, "path": "/z"}, "a": {)" + n + R"(, "path": "/a"})"),
        sqliteConfig(R"("z": {)" + f + R"(, "path": "/f"}, "a": {)" + n + R"(, "path": "/n"}, "m": {)" + n + R"(, "path": "/m"})"),
        sqliteConfig(R"("z": {)" + f + R"(, "path": "/f"}, "y": {)" + f + R"(, "path": "/g"})"),
        sqliteConfig(R"("z": {"enabled": 1, "type": "sqlite", "layout": "normalized", "path": "/z"}, "a": {)" + n + R"(, "path": "/a"})"),
        R"({"Flow_Logger": {"Backends": {"b": {)" + n + R"(, "path": "/first"}}}, "flow_logger": {"backends": {"a": {)" + n +
            R"(, "path": "/second"}}}})",
        "// comment\n{\"flow_logger\": {/* x */ \"backends\": {\"q\": {" + n + ", \"path\": \"/q\",}, \"p\": {" + n +
            ", \"path\": \"/p\"},},},}",
    };
    for (const SentenceCase &c : sentenceCases())
        if (c.quoted && c.expected != notValid) fixtures.push_back(c.text);
    const char *env = std::getenv("NV_TOOLS_DIR");
    const std::string tools = env && *env ? env : NV_KIT_TOOLS_DIR;
    std::string input = "[";
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        std::string quoted = "\"";
        for (const char c : fixtures[i]) {
            if (c == '"' || c == '\\') quoted += '\\';
            if (c == '\n') quoted += "\\n";
            else quoted += c;
        }
        input += (i ? "," : "") + quoted + "\"";
    }
    input += "]";
    const auto result = kit_test::runCommand("node " NV_KIT_ORACLE_DIR "/config_order_oracle.js '" + tools + "' 2>&1", input);
    ASSERT_EQ(result.status, 0) << "node and npm json5 (scripts/install-deps) are required: " << result.output;
    std::istringstream lines(result.output);
    for (const std::string &text : fixtures) {
        std::string reference;
        ASSERT_TRUE(std::getline(lines, reference));
        const auto logger = LiveBackendConfiguration::decode(text).flow_logger;
        const auto backends = logger ? logger->backends : std::nullopt;
        const std::string ours = backends && backends->sqlite ? backends->sqlite->path.value_or("") : "NONE";
        EXPECT_EQ(ours, reference) << text;
    }
}
