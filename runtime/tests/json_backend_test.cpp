/* The "json" back end on real files in a private directory. */
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_test_support.h"
#include "flowlog_sample_record.h"
#include "nv/nv_errno.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

nv_flowlog_record sample_record(uint32_t flow_id) { return sample_flowlog_record(NV_FLOWLOG_NEW, flow_id); }
nv_flowlog_names sample_names() { return sample_flowlog_names(); }

/* Each element is one JSON document; python3's json module with strict UTF-8 decoding. */
bool python_accepts(const std::string &path, bool pretty, std::string *complaint) {
    std::string script = pretty ? "import json,sys\n"
                                  "t=open(sys.argv[1],encoding='utf-8',errors='strict').read()\n"
                                  "docs=[d+'}' for d in t.split('\\n}\\n') if d]\n"
                                  "[json.loads(d) for d in docs]\n"
                                  "print(len(docs))\n"
                                : "import json,sys\n"
                                  "n=0\n"
                                  "for l in open(sys.argv[1],encoding='utf-8',errors='strict'):\n"
                                  "  json.loads(l); n+=1\n"
                                  "print(n)\n";
    std::string command = "python3 -c \"" + script + "\" '" + path + "' 2>&1";
    /* Quote the script for the shell: it holds no double quotes or dollars. */
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) return false;
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    int status = ::pclose(p);
    *complaint = out;
    return status == 0;
}

class JsonBackend : public ::testing::Test {
protected:
    nv_test::PrivateDir dir;
    std::string path = dir / "flows.jsonl";
    nv_flowlog_names names = sample_names();

    void SetUp() override { nv_backend_register_builtins(); }

    nv_flowlog_backend *create(const std::string &extra = "") {
        std::string text = R"({"enabled": true, "type": "json", "path": ")" + path + "\"" + extra + "}";
        cJSON *config = cJSON_Parse(text.c_str());
        nv_flowlog_backend *backend = nv_backend_create(config);
        cJSON_Delete(config);
        return backend;
    }
};

TEST_F(JsonBackend, ValidationNamesTheKeyAndTheProblem) {
    const nv_backend_type *type = nv_backend_find("json");
    ASSERT_NE(type, nullptr);
    std::string p255(255, 'a'), p256(256, 'a');
    struct Case {
        std::string config;
        const char *message; /* null: valid */
    } cases[] = {
        {R"({"path": "/x/f.jsonl", "rotate_size_mb": 0, "rotate_count": 4294967295, "flush_interval": 10,
             "pretty": true, "enabled": true, "type": "json"})",
         nullptr},
        {R"({"path": ")" + p255 + "\"}", nullptr},
        {"[]", "config: must be an object"},
        {"{}", "path: required string"},
        {R"({"path": 7})", "path: required string"},
        {R"({"path": ""})", "path: must be 1..255 bytes"},
        {R"({"path": ")" + p256 + "\"}", "path: must be 1..255 bytes"},
        {R"({"path": "f", "rotate_size_mb": -1})", "rotate_size_mb: must be a uint32"},
        {R"({"path": "f", "rotate_count": 1.5})", "rotate_count: must be a uint32"},
        {R"({"path": "f", "flush_interval": 4294967296})", "flush_interval: must be a uint32"},
        {R"({"path": "f", "flush_interval": "10"})", "flush_interval: must be a uint32"},
        {R"({"path": "f", "pretty": 1})", "pretty: must be boolean"},
    };
    for (const Case &c : cases) {
        cJSON *config = cJSON_Parse(c.config.c_str());
        ASSERT_NE(config, nullptr) << c.config;
        char err[NV_BACKEND_ERRBUF_BYTES] = "config: invalid";
        int rc = type->validate(config, err, sizeof err);
        if (c.message == nullptr) {
            EXPECT_EQ(rc, 0) << c.config << ": " << err;
        } else {
            EXPECT_EQ(rc, -4) << c.config;
            EXPECT_STREQ(err, c.message) << c.config;
        }
        cJSON_Delete(config);
    }
    /* Validation opens nothing. */
    struct stat st;
    EXPECT_NE(::stat("/x/f.jsonl", &st), 0);
}

TEST_F(JsonBackend, InitReportsConfigurationAndOpenFailures) {
    struct Case {
        std::string config;
        std::string printed;
    } cases[] = {
        {R"({"type": "json"})", "JSON backend: path: required string"},
        {R"({"type": "json", "path": ")" + dir.path() + R"(/missing/f.jsonl"})",
         "JSON backend: failed to open '" + dir.path() + "/missing/f.jsonl': No such file or directory"},
    };
    for (const Case &c : cases) {
        cJSON *config = cJSON_Parse(c.config.c_str());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nv_backend_create(config), nullptr);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.printed), std::string::npos) << err;
        cJSON_Delete(config);
    }
}

TEST_F(JsonBackend, DefaultsWriteOneFlushedLinePerRecord) {
    nv_test::write_file(path, "{\"earlier\":1}\n"); /* appended to, never truncated */
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr);
    for (uint32_t id = 1; id <= 3; id++) {
        nv_flowlog_record r = sample_record(id);
        ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
        /* Flushed at once: the line is in the file without any flush call. */
        EXPECT_EQ(lines_of(read_all(path)).size(), 1u + id);
    }
    auto lines = lines_of(read_all(path));
    EXPECT_EQ(lines[0], "{\"earlier\":1}");
    for (size_t i = 1; i < lines.size(); i++) {
        cJSON *doc = cJSON_Parse(lines[i].c_str());
        ASSERT_NE(doc, nullptr) << lines[i];
        EXPECT_EQ(cJSON_GetObjectItem(doc, "schema_version")->valueint, 16);
        char id[9];
        std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(i));
        EXPECT_STREQ(cJSON_GetObjectItem(doc, "flow_id")->valuestring, id);
        cJSON_Delete(doc);
    }
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    EXPECT_EQ(stats.records_written, 3u);
    EXPECT_EQ(stats.flushes, 3u);
    EXPECT_EQ(stats.bytes_written, read_all(path).size() - std::strlen("{\"earlier\":1}\n"));
    int32_t code = 0;
    EXPECT_EQ(nv_backend_last_error(backend, &code, nullptr, 0, nullptr), -2);
    nv_backend_destroy(backend);
}

TEST_F(JsonBackend, FlushIntervalHoldsRecordsUntilTheCountIsReached) {
    nv_flowlog_backend *backend = create(R"(, "flush_interval": 3)");
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_record(7);
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    EXPECT_EQ(read_all(path), "");
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    EXPECT_EQ(lines_of(read_all(path)).size(), 3u);
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    EXPECT_EQ(nv_backend_flush(backend), 0); /* the logger's periodic flush */
    EXPECT_EQ(lines_of(read_all(path)).size(), 4u);
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    EXPECT_EQ(stats.flushes, 2u);
    nv_backend_destroy(backend);
}

TEST_F(JsonBackend, PrettyRecordsSpanLinesAndCloseOnTheirOwnLine) {
    nv_flowlog_backend *backend = create(R"(, "pretty": true)");
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record a = sample_record(1), b = sample_record(2);
    b.type = NV_FLOWLOG_END;
    b.end_reason = NV_FLOWLOG_END_TIMEOUT;
    ASSERT_EQ(nv_backend_write(backend, &a, &names), 0);
    ASSERT_EQ(nv_backend_write(backend, &b, &names), 0);
    nv_backend_destroy(backend);
    std::string text = read_all(path);
    auto lines = lines_of(text);
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    EXPECT_EQ(lines[1].rfind("  \"schema_version\": 16,", 0), 0u) << lines[1];
    std::string complaint;
    EXPECT_TRUE(python_accepts(path, true, &complaint)) << complaint;
    EXPECT_EQ(complaint, "2\n");
}

TEST_F(JsonBackend, NetworkTextStaysValidJsonAndUtf8) {
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_record(9);
    /* Ill-formed UTF-8, control bytes and quotes, as a hostile network could send them. */
    std::snprintf(r.hostname, sizeof r.hostname, "caf\xc3\xa9-\xff\xfe-\xe2\x82-\"q\"\\\x01\x1b[31m");
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "name\xc3");
    std::snprintf(r.matched_signature, sizeof r.matched_signature, "sig\xed\xa0\x80");
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    nv_backend_destroy(backend);
    std::string complaint;
    EXPECT_TRUE(python_accepts(path, false, &complaint)) << complaint;
    /* Valid text is kept byte for byte. */
    EXPECT_NE(read_all(path).find("caf\xc3\xa9-"), std::string::npos);
}

TEST_F(JsonBackend, RotationStartsTheNewFileWithTheNextRecord) {
    nv_flowlog_backend *backend = create(R"(, "rotate_size_mb": 1, "rotate_count": 2)");
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record first = sample_record(1), second = sample_record(2);
    ASSERT_EQ(nv_backend_write(backend, &first, &names), 0);
    std::string first_line = read_all(path);
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0); /* the file now holds 1 MiB */
    ASSERT_EQ(nv_backend_write(backend, &second, &names), 0);
    auto lines = lines_of(read_all(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"flow_id\":\"00000002\""), std::string::npos);
    EXPECT_EQ(read_all(path + ".0").substr(0, first_line.size()), first_line);
    nv_backend_destroy(backend);
}

TEST_F(JsonBackend, ReopenFollowsAnOutsideRotationAndFailuresAdviseReopening) {
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_record(1);
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    ASSERT_EQ(std::rename(path.c_str(), (path + ".moved").c_str()), 0);
    ASSERT_EQ(nv_backend_reopen(backend), 0);
    ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    EXPECT_EQ(lines_of(read_all(path)).size(), 1u);
    EXPECT_EQ(lines_of(read_all(path + ".moved")).size(), 1u);

    /* The directory goes away: reopen fails, the file is no longer open, writes fail. */
    std::string sub = nv_test::make_dir(dir / "sub");
    nv_backend_destroy(backend);
    path = sub + "/flows.jsonl";
    backend = create();
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rmdir(sub.c_str()), 0);
    EXPECT_EQ(nv_backend_reopen(backend), -1);
    int32_t code = 0;
    char message[NV_BACKEND_ERROR_MESSAGE_BYTES];
    bool advised = false;
    ASSERT_EQ(nv_backend_last_error(backend, &code, message, sizeof message, &advised), 0);
    EXPECT_EQ(code, NV_ENOENT);
    EXPECT_EQ(std::string(message), "could not reopen '" + path + "': No such file or directory");
    EXPECT_TRUE(advised);
    EXPECT_EQ(nv_backend_write(backend, &r, &names), -2);
    EXPECT_EQ(nv_backend_flush(backend), -3);
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    EXPECT_EQ(stats.reopens, 0u);
    EXPECT_EQ(stats.write_failures, 1u);
    nv_backend_destroy(backend);
}

TEST_F(JsonBackend, FullDiskIsAStorageFailure) {
    path = "/dev/full";
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_record(1);
    EXPECT_EQ(nv_backend_write(backend, &r, &names), -2);
    int32_t code = 0;
    char message[NV_BACKEND_ERROR_MESSAGE_BYTES];
    bool advised = false;
    ASSERT_EQ(nv_backend_last_error(backend, &code, message, sizeof message, &advised), 0);
    EXPECT_EQ(code, NV_ENOSPC);
    EXPECT_STREQ(message, "could not flush '/dev/full': No space left on device");
    EXPECT_TRUE(advised); /* the file is open, but the storage failed */
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    EXPECT_EQ(stats.write_failures, 1u);
    EXPECT_EQ(stats.flush_failures, 1u);
    EXPECT_EQ(stats.records_written, 0u);
    nv_backend_destroy(backend);
}

} /* namespace */
