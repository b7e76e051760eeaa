/* The configuration routes end to end over a local socket: the real loop, router, executor (on a
 * thread that stands in for the engine's control loop), file store and running configuration. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/api_engine_config.h"
#include "api/config/config_store.h"
#include "config_route_server.h"
#include "../http_test_support.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace {

using configtest::document;

struct Env {
    nvtest::temp_dir dir;
    std::string config = dir / "config.jsonc";
    std::string history = dir / "config-history";
    std::string socket = dir / "api.sock";
    std::string base;
};

Env *g_env = nullptr;

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* Nothing arrives on the connection within the time. */
bool quiet_for(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

std::string sha256sum(const std::string &path) {
    FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r");
    char out[65] = {};
    if (p == nullptr || fread(out, 1, 64, p) != 64) out[0] = '\0';
    if (p != nullptr) pclose(p);
    return out;
}

class ConfigRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_env = new Env;
        Env &e = *g_env;
        mkdir((e.dir / "plugins").c_str(), 0700);
        mkdir((e.dir / "overrides").c_str(), 0700);
        mkdir(e.history.c_str(), 0700);
        e.base = document(e.dir.path());
        write_file(e.config, e.base);
        chmod(e.config.c_str(), 0640);
        ASSERT_EQ(configtest::serve(e.config, e.socket), 0);
    }

    static void TearDownTestSuite() {
        configtest::stop_serving();
        delete g_env;
        g_env = nullptr;
    }

    void SetUp() override {
        configtest::apply_mode = 0;
        write_file(g_env->config, g_env->base);
        ASSERT_EQ(configtest::load_running(g_env->config), 0);
    }

    struct Answer {
        int status = 0;
        std::string etag;
        std::string body;
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json{nullptr, cJSON_Delete};
        const cJSON *data() const { return cJSON_GetObjectItemCaseSensitive(json.get(), "data"); }
        const cJSON *error() const { return cJSON_GetObjectItemCaseSensitive(json.get(), "error"); }
        std::string code() const { return text(error(), "code"); }
        std::string message() const { return text(error(), "message"); }
        static std::string text(const cJSON *object, const char *name) {
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(object, name);
            return cJSON_IsString(v) ? v->valuestring : "";
        }
        std::string print(const cJSON *node) const {
            char *p = cJSON_PrintUnformatted(node);
            std::string s = p != nullptr ? p : "";
            free(p);
            return s;
        }
    };

    static Answer call(const std::string &method, const std::string &target, const std::string &body = "",
                       const std::string &headers = "") {
        apitest::Client client(g_env->socket);
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
        if (!body.empty() || method != "GET")
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        client.send(request + "\r\n" + body);
        const apitest::Reply reply = client.read(10000);
        Answer a;
        a.status = reply.status;
        a.etag = reply.header("ETag");
        a.body = reply.body;
        a.json.reset(cJSON_Parse(reply.body.c_str()));
        return a;
    }

    static std::string body_text(const std::string &text) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "text", text.c_str());
        char *p = cJSON_PrintUnformatted(o);
        std::string s = p;
        free(p);
        cJSON_Delete(o);
        return s;
    }

    static std::string if_match(const std::string &version) { return "If-Match: \"" + version + "\"\r\n"; }
    static std::string current_version() { return sha256sum(g_env->config); }

    static size_t history_count() {
        nv_config_history_entries list;
        return nv_config_history_list(g_env->history.c_str(), &list) == 0 ? list.count : 0;
    }
};

TEST_F(ConfigRoutes, GetAnswersTheFileWithItsVersionAndTheLockedKeys) {
    NV_NEED_ORACLE(nvtest::have_program("sha256sum"), "sha256sum");
    const Answer a = call("GET", "/v1/config");
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string version = current_version();
    EXPECT_EQ(a.etag, "\"" + version + "\"");
    const cJSON *d = a.data();
    const char *order[] = {"path", "version", "running_version", "text", "restart_required", "locked", "max_bytes"};
    const cJSON *member = d != nullptr ? d->child : nullptr;
    for (const char *name : order) {
        ASSERT_NE(member, nullptr);
        EXPECT_STREQ(member->string, name);
        member = member->next;
    }
    EXPECT_EQ(member, nullptr);
    EXPECT_EQ(Answer::text(d, "path"), g_env->config);
    EXPECT_EQ(Answer::text(d, "version"), version);
    EXPECT_EQ(Answer::text(d, "running_version"), version);
    EXPECT_EQ(Answer::text(d, "text"), g_env->base);
    EXPECT_EQ(a.print(cJSON_GetObjectItem(d, "restart_required")), "[]");
    EXPECT_EQ(a.print(cJSON_GetObjectItem(d, "locked")),
              "[\"api\",\"engine.backend_id\",\"engine.plugin_root\",\"engine.plugin_override_root\","
              "\"engine.plugin_trust\",\"engine.config_history_dir\",\"crash_reporting.handler_path\"]");
    EXPECT_EQ(a.print(cJSON_GetObjectItem(d, "max_bytes")), "262144");
}

TEST_F(ConfigRoutes, GetAfterAnOutsideEditRecordsItAndListsPendingKeys) {
    const size_t before = history_count();
    write_file(g_env->config, document(g_env->dir.path(), "10.0.0.0/8", 5));
    const Answer a = call("GET", "/v1/config");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.print(cJSON_GetObjectItem(a.data(), "restart_required")),
              "[\"engine.stats_interval_sec\",\"direction.local_subnets\"]");
    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(g_env->history.c_str(), &list), 0);
    EXPECT_EQ(list.count, std::min<size_t>(before + 1, 20));
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_EXTERNAL);
    EXPECT_EQ(std::string(list.entries[0].version), current_version());
}

TEST_F(ConfigRoutes, SaveRefusesMissingMalformedAndStalePreconditionsWithoutWriting) {
    const std::string text = body_text(document(g_env->dir.path(), "10.0.0.0/8"));
    const std::string version = current_version();
    const struct {
        std::string headers;
        int status;
        const char *code;
    } cases[] = {
        {"", 428, "precondition_required"},
        {"If-Match: " + version + "\r\n", 400, "invalid_request"},
        {"If-Match: \"" + std::string(64, 'A') + "\"\r\n", 400, "invalid_request"},
        {"If-Match: W/\"" + version + "\"\r\n", 400, "invalid_request"},
        {if_match(std::string(64, '0')), 409, "revision_conflict"},
    };
    for (const auto &c : cases) {
        const Answer a = call("PUT", "/v1/config", text, c.headers);
        EXPECT_EQ(a.status, c.status) << c.headers << a.body;
        EXPECT_EQ(a.code(), c.code);
        EXPECT_EQ(read_file(g_env->config), g_env->base);
        if (c.status == 409) {
            EXPECT_EQ(Answer::text(cJSON_GetObjectItem(a.error(), "details"), "version"), version);
        }
    }
    const Answer rollback = call("POST", "/v1/config/rollback", "{\"version\":\"" + version + "\"}");
    EXPECT_EQ(rollback.status, 428);
}

TEST_F(ConfigRoutes, SaveRefusesBadCandidatesWithTheirErrorsAndChangesNothing) {
    const std::string dir = g_env->dir.path();
    const std::string big(NV_CONFIG_STORE_MAX_BYTES + 1, ' ');
    const struct {
        std::string body;
        int status;
        const char *code;
        std::string message;
    } cases[] = {
        {body_text(document(dir, "192.168.0.0/16", 0, "/opt/norvane/libexec/crash_handler",
                                   "{\"enabled\": false, \"local\": {\"socket_path\": \"/tmp/other.sock\"}}")), 422,
         "locked_key_changed", "the API never changes api"},
        {body_text(document(dir, "192.168.0.0/16", 0, "/tmp/evil")), 422, "locked_key_changed",
         "the API never changes crash_reporting.handler_path"},
        {body_text("{\"engine\": "), 422, "invalid_config", ""},
        {body_text("[1, 2]"), 422, "invalid_config", "the configuration must be a JSON object"},
        {body_text(big), 413, "request_too_large", "the config text exceeds max_bytes (262144 bytes)"},
        {"{\"text\": 5}", 400, "invalid_request", "the request body must be {\"text\": string}"},
        {"{\"text\": \"{}\", \"extra\": 1}", 400, "invalid_request", "the request body must be {\"text\": string}"},
        {"not json", 400, "invalid_request", ""},
    };
    /* Reading the file records it once; a refused candidate adds nothing after that. */
    call("GET", "/v1/config");
    const size_t entries = history_count();
    for (const auto &c : cases) {
        const Answer a = call("PUT", "/v1/config", c.body, if_match(current_version()));
        EXPECT_EQ(a.status, c.status) << a.body.substr(0, 300);
        EXPECT_EQ(a.code(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(a.message(), c.message);
        }
        const cJSON *details = cJSON_GetObjectItem(a.error(), "details");
        if (std::string(c.code) == "invalid_config") {
            const cJSON *errors = cJSON_GetObjectItem(details, "errors");
            ASSERT_GE(cJSON_GetArraySize(errors), 1) << a.body;
            EXPECT_EQ(Answer::text(errors->child, "message"), a.message());
            EXPECT_NE(cJSON_GetObjectItem(errors->child, "key"), nullptr);
            EXPECT_NE(cJSON_GetObjectItem(errors->child, "line"), nullptr);
        }
        if (std::string(c.code) == "locked_key_changed") {
            EXPECT_EQ(a.print(cJSON_GetObjectItem(details, "keys")),
                      "[\"" + c.message.substr(strlen("the API never changes ")) + "\"]");
        }
        EXPECT_EQ(read_file(g_env->config), g_env->base);
    }
    EXPECT_EQ(history_count(), entries);
    std::string bad_logger = g_env->base;
    bad_logger.replace(bad_logger.find("\"update_interval_sec\": 30"), 26, "\"update_interval_sec\": \"x\"");
    const Answer validate = call("POST", "/v1/config/validate", body_text(bad_logger));
    EXPECT_EQ(validate.status, 422) << validate.body;
    EXPECT_EQ(validate.code(), "invalid_config");
}

TEST_F(ConfigRoutes, ValidateSortsChangedKeysIntoLiveAndRestart) {
    const Answer a = call("POST", "/v1/config/validate", body_text(document(g_env->dir.path(), "10.0.0.0/8", 5)));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.print(a.data()), "{\"valid\":true,\"live\":[\"direction.local_subnets\"],"
                                 "\"restart_required\":[\"engine.stats_interval_sec\"]}");
    EXPECT_EQ(read_file(g_env->config), g_env->base);
}

TEST_F(ConfigRoutes, SaveWritesDurablyRecordsHistoryAndAppliesLive) {
    NV_NEED_ORACLE(nvtest::have_program("sha256sum"), "sha256sum");
    const std::string previous = current_version();
    const std::string text = document(g_env->dir.path(), "10.0.0.0/8", 5);
    const Answer a = call("PUT", "/v1/config", body_text(text), if_match(previous));
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(read_file(g_env->config), text);
    const std::string version = current_version();
    EXPECT_EQ(a.etag, "\"" + version + "\"");
    EXPECT_EQ(a.print(a.data()), "{\"version\":\"" + version + "\",\"previous_version\":\"" + previous +
                                     "\",\"applied_live\":[\"direction.local_subnets\"],"
                                     "\"restart_required\":[\"engine.stats_interval_sec\"],"
                                     "\"live_apply\":{\"ok\":true,\"message\":null}}");
    struct stat st;
    ASSERT_EQ(stat(g_env->config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(g_env->history.c_str(), &list), 0);
    EXPECT_EQ(std::string(list.entries[0].version), version);
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_API);
    ASSERT_EQ(stat((g_env->history + "/" + list.entries[0].name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    /* The same text again: nothing written, nothing recorded, still applied. */
    const size_t entries = history_count();
    const Answer again = call("PUT", "/v1/config", body_text(text), if_match(version));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Answer::text(again.data(), "version"), Answer::text(again.data(), "previous_version"));
    EXPECT_EQ(history_count(), entries);
}

TEST_F(ConfigRoutes, AFailedLiveApplyKeepsTheSaveAndListsLiveKeysAsRestartRequired) {
    const struct {
        int mode;
        const char *message;
    } cases[] = {{1, "a plug-in refused the new settings"}, {2, "the reload was rejected"}};
    for (const auto &c : cases) {
        SetUp();
        configtest::apply_mode = c.mode;
        const std::string text = document(g_env->dir.path(), "10.0.0.0/8");
        const Answer a = call("PUT", "/v1/config", body_text(text), if_match(current_version()));
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(read_file(g_env->config), text);
        EXPECT_EQ(a.print(cJSON_GetObjectItem(a.data(), "applied_live")), "[]");
        EXPECT_EQ(a.print(cJSON_GetObjectItem(a.data(), "restart_required")), "[\"direction.local_subnets\"]");
        EXPECT_EQ(a.print(cJSON_GetObjectItem(a.data(), "live_apply")),
                  std::string("{\"ok\":false,\"message\":\"") + c.message + "\"}");
    }
}

TEST_F(ConfigRoutes, HistoryEntryAndRollbackRestoreAnEarlierVersion) {
    const std::string first = current_version();
    call("GET", "/v1/config");
    const std::string text = document(g_env->dir.path(), "172.16.0.0/12");
    ASSERT_EQ(call("PUT", "/v1/config", body_text(text), if_match(first)).status, 200);
    const std::string second = current_version();

    const Answer history = call("GET", "/v1/config/history");
    ASSERT_EQ(history.status, 200) << history.body;
    const cJSON *entries = cJSON_GetObjectItem(history.data(), "entries");
    ASSERT_GE(cJSON_GetArraySize(entries), 2);
    EXPECT_EQ(Answer::text(entries->child, "version"), second);
    EXPECT_EQ(Answer::text(entries->child, "source"), "api");
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(entries->child, "saved_at_ms")));
    EXPECT_EQ(cJSON_GetObjectItem(entries->child, "bytes")->valuedouble, double(text.size()));
    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(g_env->history.c_str(), &list), 0);
    /* The stamp travels as its exact decimal digits. */
    EXPECT_NE(history.body.find("\"saved_at_ms\":" + std::to_string(list.entries[0].saved_at_ms) + ","),
              std::string::npos);

    const Answer entry = call("GET", "/v1/config/history/" + first);
    ASSERT_EQ(entry.status, 200) << entry.body;
    EXPECT_EQ(Answer::text(entry.data(), "text"), g_env->base);
    EXPECT_EQ(call("GET", "/v1/config/history/" + std::string(64, 'e')).status, 404);
    EXPECT_EQ(call("GET", "/v1/config/history/" + std::string(64, 'E')).status, 400);

    const Answer unknown =
        call("POST", "/v1/config/rollback", "{\"version\":\"" + std::string(64, 'e') + "\"}", if_match(second));
    EXPECT_EQ(unknown.status, 404) << unknown.body;
    EXPECT_EQ(unknown.message(), "the config history has no version " + std::string(64, 'e'));
    EXPECT_EQ(call("POST", "/v1/config/rollback", "{\"version\":\"abc\"}", if_match(second)).status, 400);
    EXPECT_EQ(call("POST", "/v1/config/rollback", "{\"text\":\"" + first + "\"}", if_match(second)).status, 400);

    const Answer back = call("POST", "/v1/config/rollback", "{\"version\":\"" + first + "\"}", if_match(second));
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(read_file(g_env->config), g_env->base);
    EXPECT_EQ(back.etag, "\"" + first + "\"");
    EXPECT_EQ(Answer::text(back.data(), "previous_version"), second);
}

TEST_F(ConfigRoutes, AFileThatIsALinkOrNotUtf8IsNeverServedOrReplaced) {
    const std::string real = g_env->dir / "real.jsonc";
    write_file(real, g_env->base);
    ASSERT_EQ(rename(real.c_str(), (g_env->dir / "real-target.jsonc").c_str()), 0);
    ASSERT_EQ(unlink(g_env->config.c_str()), 0);
    ASSERT_EQ(symlink((g_env->dir / "real-target.jsonc").c_str(), g_env->config.c_str()), 0);
    Answer a = call("GET", "/v1/config");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.message(), "the config file is a symlink, which nv-dpi does not follow");
    a = call("PUT", "/v1/config", body_text("{}"), if_match(sha256sum(g_env->dir / "real-target.jsonc")));
    EXPECT_EQ(a.status, 503);
    struct stat st;
    ASSERT_EQ(lstat(g_env->config.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(unlink(g_env->config.c_str()), 0);

    write_file(g_env->config, "{\"x\": \"\xff\"}");
    a = call("GET", "/v1/config");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.message(), "the config file is not UTF-8 text");
}

TEST_F(ConfigRoutes, RequestsWaitForTheEditLockThatAnotherProgramHolds) {
    NV_NEED_ORACLE(nvtest::have_program("flock"), "flock (util-linux)");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        setpgid(0, 0);
        dup2(ready[1], 3);
        const std::string lock = g_env->config + ".lock";
        execlp("flock", "flock", "-o", lock.c_str(), "sh", "-c", "echo >&3; exec sleep 30", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    const std::string text = document(g_env->dir.path(), "10.1.0.0/16");
    apitest::Client client(g_env->socket);
    const std::string body = body_text(text);
    client.send("PUT /v1/config HTTP/1.1\r\nHost: localhost\r\n" + if_match(current_version()) +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    apitest::Client reader(g_env->socket);
    reader.send(apitest::get("/v1/config"));
    /* While the other program holds the lock both jobs keep waiting and the file stays as it was. */
    EXPECT_TRUE(quiet_for(client.fd(), 200));
    EXPECT_TRUE(quiet_for(reader.fd(), 1));
    EXPECT_EQ(read_file(g_env->config), g_env->base);
    kill(-holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const apitest::Reply reply = client.read(10000);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(read_file(g_env->config), text);
    EXPECT_EQ(reader.read(10000).status, 200);
}

/* Last: a restart accepted here stays accepted for the rest of the process. */
TEST_F(ConfigRoutes, ZRestartAnswers202AndIsDueOnceTheAnswerIsSent) {
    const Answer bad = call("POST", "/v1/engine/restart", "{\"now\":true}");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.message(), "the request body must be the empty JSON object {}");
    EXPECT_EQ(nv_api_engine_restart_due(), 0);
    const Answer a = call("POST", "/v1/engine/restart", "{}");
    ASSERT_EQ(a.status, 202) << a.body;
    EXPECT_EQ(a.print(a.data()), "{\"restarting\":true}");
    EXPECT_EQ(nv_api_engine_restart_due(), 1);
    EXPECT_EQ(call("POST", "/v1/engine/restart").status, 202);
}

} /* namespace */
