/* The "csv" back end on real files, read back by python's csv module. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "config_test_support.h"
#include "flowlog_render_support.h"
#include "flowlog_sample_record.h"
#include "nv/nv_flowlog_backend.h"
#include "support/oracle.h"

namespace {

const std::string kHeader =
    "timestamp,type,flow_id,ip_version,src_ip,dst_ip,src_port,dst_port,proto,base_app_id,base_app,app_id,app,"
    "app_category,matched_signature,action,classifiers,classifier_revision,flow_start_ts,flow_last_ts,log_ts,"
    "aggregate_duration_ms,aggregate_bytes_in,aggregate_bytes_out,aggregate_bytes_total,aggregate_pkts_in,"
    "aggregate_pkts_out,aggregate_pkts_total,interval_start_ts,interval_end_ts,interval_duration_ms,"
    "interval_bytes_in,interval_bytes_out,interval_bytes_total,interval_pkts_in,interval_pkts_out,"
    "interval_pkts_total,interval_bps_in,interval_bps_out,interval_bps_total,end_reason,hostname,inspection,"
    "behavior,analysis,heuristics,geo,process,subscriber_id,subscriber_name,device,app_vendor,scores\n";

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

/* Every row of the file as python's csv module reads it (strict UTF-8), one JSON list per
 * row; the process fails on any row that is not 53 columns. */
cJSON *python_rows(const std::string &path) {
    const std::string script = "import csv,json,sys\n"
                               "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8',errors='strict')))\n"
                               "assert all(len(r)==53 for r in rows), [len(r) for r in rows]\n"
                               "print(json.dumps(rows))\n";
    nv_test::write_file(path + ".py", script);
    const std::string out = nv_test::run_command("/usr/bin/python3 '" + path + ".py' '" + path + "' 2>&1");
    cJSON *rows = cJSON_Parse(out.c_str());
    EXPECT_NE(rows, nullptr) << out;
    return rows;
}

std::string cell(const cJSON *rows, int row, int column) {
    return cJSON_GetStringValue(cJSON_GetArrayItem(cJSON_GetArrayItem(rows, row), column));
}

class CsvBackend : public ::testing::Test {
protected:
    nv_test::PrivateDir dir;
    std::string path = dir / "flows.csv";
    nv_flowlog_names names = sample_flowlog_names();

    void SetUp() override { nv_backend_register_builtins(); }

    nv_flowlog_backend *create(const std::string &extra = "") {
        std::string text = R"({"enabled": true, "type": "csv", "path": ")" + path + "\"" + extra + "}";
        cJSON *config = cJSON_Parse(text.c_str());
        nv_flowlog_backend *backend = nv_backend_create(config);
        cJSON_Delete(config);
        return backend;
    }
    void write(nv_flowlog_backend *backend, const nv_flowlog_record &r) {
        ASSERT_EQ(nv_backend_write(backend, &r, &names), 0);
    }
};

TEST_F(CsvBackend, HostileTextReadsBackExactlyInPython) {
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
    nv_test::TestCatalogue catalogue({{"flow.inspection.tls.sni", NV_FLOWLOG_FIELD_STRING, "tls.sni"},
                                      {"flow.inspection.tls.version", NV_FLOWLOG_FIELD_U16, "tls.version"}});
    nv_flowlog_backend *backend = create(R"(, "flush_interval": 1)");
    ASSERT_NE(backend, nullptr);
    struct Case {
        const char *hostname;
        const char *expected;
    } cases[] = {
        {"plain.example", "plain.example"},
        {"a,b", "a,b"},
        {"say \"hi\"", "say \"hi\""},
        {"two\nlines\r", "two\nlines\r"},
        {"bad\xff"
         "utf8\xc3",
         "bad\xEF\xBF\xBDutf8\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case &c : cases) {
        nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_UPDATE, 0x1234);
        std::snprintf(r.hostname, sizeof r.hostname, "%s", c.hostname);
        write(backend, r);
    }
    nv_flowlog_names hostile = names;
    std::snprintf(hostile.app, sizeof hostile.app, "-app, \"quoted\"");
    std::snprintf(hostile.app_vendor, sizeof hostile.app_vendor, "Vendor\xc3\xa9 \xe2\x82");
    hostile.classifier_count = 1;
    hostile.classifiers[0] = {0, 1, "kind", "a=b;c"};
    nv_flowlog_record r = nv_test::RecordBuilder{sample_flowlog_record(NV_FLOWLOG_END, 0xabcdef01)}
                              .text("flow.inspection.tls.sni", "x,\"y\"")
                              .u16("flow.inspection.tls.version", 771)
                              .r;
    std::snprintf(r.hostname, sizeof r.hostname, "end.example");
    std::snprintf(r.subscriber_name, sizeof r.subscriber_name, "Ann's, \"phone\"");
    r.subscriber_mac[5] = 7;
    ASSERT_EQ(nv_backend_write(backend, &r, &hostile), 0);
    nv_backend_destroy(backend);

    const std::string text = read_all(path);
    ASSERT_EQ(text.compare(0, kHeader.size(), kHeader), 0);
    cJSON *rows = python_rows(path);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(cJSON_GetArraySize(rows), 8);
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(cell(rows, int(i) + 1, 41), cases[i].expected) << i;
        EXPECT_EQ(cell(rows, int(i) + 1, 0), "2026-01-02T03:04:05.678Z");
        EXPECT_EQ(cell(rows, int(i) + 1, 2), "00001234");
        EXPECT_EQ(cell(rows, int(i) + 1, 4), "10.0.0.1");
    }
    EXPECT_EQ(cell(rows, 7, 1), "END");
    EXPECT_EQ(cell(rows, 7, 12), "-app, \"quoted\"");
    EXPECT_EQ(cell(rows, 7, 16), "kind=a\\=b\\;c");
    EXPECT_EQ(cell(rows, 7, 42), R"({"tls":{"sni":"x,\"y\"","version":771}})");
    EXPECT_EQ(cell(rows, 7, 48), "00:00:00:00:00:07");
    EXPECT_EQ(cell(rows, 7, 49), "Ann's, \"phone\"");
    EXPECT_EQ(cell(rows, 7, 51), "Vendor\xc3\xa9 \xEF\xBF\xBD");
    /* The group holding commas and quotes is quoted with every inner quote doubled. */
    EXPECT_NE(text.find(R"("{""tls"":{""sni"":""x,\""y\"""",""version"":771}}")"), std::string::npos);
    cJSON_Delete(rows);
}

TEST_F(CsvBackend, ExistingFileKeepsItsHeaderAndFlushFollowsTheInterval) {
    nv_test::write_file(path, kHeader + "earlier row\n");
    nv_flowlog_backend *backend = create(R"(, "flush_interval": 2)");
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_NEW, 1);
    write(backend, r);
    EXPECT_EQ(read_all(path), kHeader + "earlier row\n") << "held until the second record";
    write(backend, r);
    std::string text = read_all(path);
    EXPECT_EQ(text.find(kHeader, 1), std::string::npos) << "no second header";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    write(backend, r);
    EXPECT_EQ(nv_backend_flush(backend), 0);
    text = read_all(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    nv_backend_destroy(backend);
}

TEST_F(CsvBackend, OlderHeaderIsMovedAsideUntilNamesRunOut) {
    const std::string older = "timestamp,type,flow_id,src_ip,dst_ip\n1,2,3,4,5\n";
    const long long now = static_cast<long long>(std::time(nullptr));
    /* Fill every name the move could take this second (and the next, should the clock tick). */
    for (long long t = now; t <= now + 1; t++) {
        nv_test::write_file(path + "." + std::to_string(t) + ".old", "kept");
        for (int n = 1; n <= 98; n++)
            nv_test::write_file(path + "." + std::to_string(t) + "-" + std::to_string(n) + ".old", "kept");
    }
    nv_test::write_file(path, older);
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr) << "the 99th name is still free";
    nv_backend_destroy(backend);
    EXPECT_EQ(read_all(path), kHeader);
    const long long used = exists(path + "." + std::to_string(now) + "-99.old") ? now : now + 1;
    EXPECT_EQ(read_all(path + "." + std::to_string(used) + "-99.old"), older);
    EXPECT_EQ(read_all(path + "." + std::to_string(used) + ".old"), "kept") << "an existing name is never replaced";

    for (long long t = now; t <= now + 1; t++) nv_test::write_file(path + "." + std::to_string(t) + "-99.old", "kept");
    nv_test::write_file(path, older);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(create(), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERR csv: '" + path + "' header does not match this build and no free name to move it to"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_all(path), older);
}

TEST_F(CsvBackend, AFileThatIsNotOursIsNeverMoved) {
    const std::string foreign[] = {
        "{\"flow_logger\": {}}\n", /* a configuration file */
        "timestamp,type,flow_id,Src IP\n", /* our start, but not our alphabet */
        "timestamp,type,flow_id," + std::string(700, 'a'), /* no line feed within the bound */
        "timestamp,type,flow_id,x", /* no line feed at all */
    };
    for (const std::string &content : foreign) {
        nv_test::write_file(path, content);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(create(), nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERR csv: '" + path + "'"), std::string::npos) << err;
        EXPECT_EQ(read_all(path), content);
    }
    /* Without the header the file is never checked: rows are appended to it. */
    nv_test::write_file(path, foreign[0]);
    nv_flowlog_backend *backend = create(R"(, "header": false)");
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_NEW, 1);
    write(backend, r);
    nv_backend_destroy(backend);
    const std::string text = read_all(path);
    EXPECT_EQ(text.rfind(foreign[0], 0), 0u);
    EXPECT_EQ(text.find("timestamp,type"), std::string::npos);
}

TEST_F(CsvBackend, RotationStartsEachFileWithTheHeader) {
    nv_flowlog_backend *backend = create(R"(, "rotate_size_mb": 1, "rotate_count": 500, "flush_interval": 1)");
    ASSERT_NE(backend, nullptr);
    nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_NEW, 1);
    std::memset(r.hostname, 'h', sizeof r.hostname - 1);
    for (int i = 0; i < 4000; i++) write(backend, r);
    nv_backend_destroy(backend);
    ASSERT_TRUE(exists(path + ".0"));
    EXPECT_EQ(read_all(path + ".0").rfind(kHeader, 0), 0u);
    EXPECT_EQ(read_all(path).rfind(kHeader, 0), 0u);
}

TEST_F(CsvBackend, ClosedStreamFailsWritesAndAdvisesAReopen) {
    nv_flowlog_backend *backend = create();
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); /* the path can no longer be opened as a file */
    EXPECT_EQ(nv_backend_reopen(backend), -1);
    nv_flowlog_record r = sample_flowlog_record(NV_FLOWLOG_NEW, 1);
    EXPECT_EQ(nv_backend_write(backend, &r, &names), -2);
    int32_t code = 0;
    bool advised = false;
    char message[192];
    EXPECT_EQ(nv_backend_last_error(backend, &code, message, sizeof message, &advised), 0);
    EXPECT_TRUE(advised);
    EXPECT_NE(std::string(message).find("could not reopen"), std::string::npos) << message;
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    EXPECT_EQ(nv_backend_reopen(backend), 0);
    EXPECT_EQ(nv_backend_write(backend, &r, &names), 0);
    nv_backend_destroy(backend);
    EXPECT_EQ(read_all(path).rfind(kHeader, 0), 0u);
}

} /* namespace */
