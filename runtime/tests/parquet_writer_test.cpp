/* The parquet writer against a real store in a private folder: day split, usage grouping,
 * text repair and null rules, the writer lock held by another process, failing writes, and
 * every file read back by the kit and the independent readers. */
#include <arpa/inet.h>
#include <cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flowlog/backends/builtin_backends.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_parquet_store.h"
#include "nv/nv_resources.h"
#include "parquet_test_support.h"
#include "store/parquet_writer_internal.h"
#include "support/oracle.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDay = 86400000ull;
constexpr uint64_t kMidnight = 19700 * kDay; /* 2023-12-09 00:00 UTC */

std::atomic<uint64_t> g_mono_ns{1};

/* A resources provider as the process-resources plug-in would register it: rows it holds are
 * handed over once. */
struct resource_feed {
    std::vector<pq_resource_sample> pending;

    static size_t drain(void *context, void *records, size_t capacity) {
        auto *feed = static_cast<resource_feed *>(context);
        const size_t n = std::min(capacity, feed->pending.size());
        std::copy_n(feed->pending.begin(), n, static_cast<pq_resource_sample *>(records));
        feed->pending.erase(feed->pending.begin(), feed->pending.begin() + static_cast<long>(n));
        return n;
    }
};
uint64_t test_mono() { return g_mono_ns.load(); }

struct ParquetWriter : ::testing::Test {
    pqtest::temp_dir dir;
    std::string root = dir.path() + "/store";
    nv_parquet_writer *w = nullptr;
    resource_feed feed;

    void TearDown() override {
        if (w) nv_parquet_backend_cleanup(w);
        nv_resources_provider_unregister(resource_feed::drain, &feed);
    }

    int start(const std::string &extra = "", bool fake_clock = false) {
        /* Fixed dates in the past: retention would delete them at once. */
        const std::string text =
            "{\"type\":\"parquet\",\"path\":\"" + root + "\"" + extra + ",\"retention\":{\"enabled\":false}}";
        cJSON *object = cJSON_Parse(text.c_str());
        const int rc = nv_parquet_backend_init_with_clocks(object, fake_clock ? test_mono : nullptr, nullptr, &w);
        cJSON_Delete(object);
        return rc;
    }

    static nv_flowlog_record record(uint64_t log_ts, uint8_t type = NV_FLOWLOG_UPDATE, uint64_t bytes_in = 100) {
        nv_flowlog_record r{};
        r.type = type;
        r.flow_id = 0xabc;
        r.log_ts = log_ts;
        r.ip_version = 4;
        r.proto = 6;
        r.src_ip4 = htonl(0x0a000001);
        r.dst_ip4 = htonl(0x08080808);
        r.src_port = 5000;
        r.dst_port = 443;
        r.interval_bytes_in = bytes_in;
        r.interval_bytes_out = 7;
        r.interval_pkts_in = 2;
        r.interval_pkts_out = 1;
        r.subscriber_mac[5] = 1;
        std::strcpy(r.hostname, "example.org");
        return r;
    }

    int write(const nv_flowlog_record &r, const char *app = "web", const char *geo = "{}",
              const char *process = nullptr) {
        nv_flowlog_names n{};
        std::snprintf(n.app, sizeof n.app, "%s", app);
        const char *groups[6] = {"{}", "{}", "{}", "{}", geo, process};
        const int32_t lengths[6] = {
            2, 2, 2, 2, geo ? int32_t(std::strlen(geo)) : -1, process ? int32_t(std::strlen(process)) : -1};
        return nv_parquet_backend_write_rendered(w, &r, &n, groups, lengths);
    }

    std::string source_dir() const { return root + "/source=local"; }

    /* Final file names per day directory, by prefix. */
    std::map<std::string, std::vector<std::string>> files(const std::string &prefix) const {
        std::map<std::string, std::vector<std::string>> out;
        if (!fs::exists(source_dir())) return out;
        for (const auto &day : fs::directory_iterator(source_dir()))
            for (const auto &f : fs::directory_iterator(day.path())) {
                const std::string name = f.path().filename();
                if (name.rfind(prefix, 0) == 0) out[day.path().filename()].push_back(f.path());
            }
        return out;
    }

    std::vector<std::string> all_files() const {
        std::vector<std::string> out;
        if (!fs::exists(source_dir())) return out;
        for (const auto &e : fs::recursive_directory_iterator(source_dir()))
            if (e.is_regular_file()) out.push_back(e.path().filename());
        return out;
    }
};

int column_of(const pqtest::read_result &t, const std::string &name) {
    for (size_t i = 0; i < t.columns.size(); i++)
        if (t.columns[i].name == name) return int(i);
    return -1;
}

TEST_F(ParquetWriter, BatchAcrossMidnightMakesTwoPairsWithConsecutiveSuffixes) {
    ASSERT_EQ(start(",\"row_group_records\":4"), 0);
    /* Out of day order on purpose: the writer sorts by day, keeping order within a day. */
    ASSERT_EQ(write(record(kMidnight + 5)), 0);
    ASSERT_EQ(write(record(kMidnight - 1, NV_FLOWLOG_NEW, 10)), 0);
    ASSERT_EQ(write(record(kMidnight + 900000, NV_FLOWLOG_NEW)), 0);
    ASSERT_EQ(write(record(kMidnight + 900001)), 0); /* fills the batch: handed over */
    nv_parquet_backend_sync(w, nullptr, nullptr);

    const auto flows = files("flows-");
    const auto usage = files("usage-");
    ASSERT_EQ(flows.size(), 2u);
    ASSERT_EQ(usage.size(), 2u);
    ASSERT_EQ(flows.at("day=2023-12-08").size(), 1u);
    ASSERT_EQ(flows.at("day=2023-12-09").size(), 1u);
    nv_parquet_file_name a{}, b{};
    ASSERT_EQ(nv_parquet_parse_file_name(fs::path(flows.at("day=2023-12-08")[0]).filename().c_str(), &a), 1);
    ASSERT_EQ(nv_parquet_parse_file_name(fs::path(flows.at("day=2023-12-09")[0]).filename().c_str(), &b), 1);
    EXPECT_EQ(a.min, kMidnight - 1);
    EXPECT_EQ(b.min, kMidnight + 5);
    EXPECT_EQ(b.max, kMidnight + 900001);
    const std::string id(w->writer_id);
    EXPECT_EQ(std::string(a.suffix), id + "0");
    EXPECT_EQ(std::string(b.suffix), id + "1");
    EXPECT_TRUE(
        fs::exists(fs::path(flows.at("day=2023-12-09")[0]).parent_path() /
                   ("usage-" + std::to_string(b.min) + "-" + std::to_string(b.max) + "-" + b.suffix + ".parquet")));

    /* Usage of the second day: log_ts on the quarter hour counts in the quarter that ends there. */
    const auto u =
        pqtest::read_table(usage.at("day=2023-12-09")[0], {"bucket_start", "records", "flows_started", "bytes_in"});
    ASSERT_EQ(u.status, 0) << u.message;
    ASSERT_EQ(u.rows.size(), 2u);
    EXPECT_EQ(*u.rows[0][0], std::to_string(kMidnight));
    EXPECT_EQ(*u.rows[0][1], "2");
    EXPECT_EQ(*u.rows[0][2], "1");
    EXPECT_EQ(*u.rows[0][3], "200");
    EXPECT_EQ(*u.rows[1][0], std::to_string(kMidnight + 900000));
    EXPECT_EQ(*u.rows[1][1], "1");
    EXPECT_EQ(u.kv.at("norvane.schema_version"), "16");
    EXPECT_EQ(u.kv.at("norvane.source_id"), "local");
}

TEST_F(ParquetWriter, TextsAreRepairedAndNullRulesHold) {
    ASSERT_EQ(start(), 0);
    nv_flowlog_record r = record(kMidnight + 1);
    std::strcpy(r.hostname, "a\xFF"
                            "b");
    ASSERT_EQ(write(r, "web", "{}", "{\"application_id\":\"com.example.app\"}"), 0);
    ASSERT_EQ(write(record(kMidnight + 2), "web", "{\"country\":\"NL\"}", "{}"), 0);
    nv_parquet_backend_cleanup(w); /* writes the partly filled batch */
    w = nullptr;
    const auto flows = files("flows-");
    ASSERT_EQ(flows.size(), 1u);
    const auto t = pqtest::read_table(flows.begin()->second[0]);
    ASSERT_EQ(t.status, 0) << t.message;
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(*t.rows[0][column_of(t, "hostname")], "a\xEF\xBF\xBD"
                                                    "b");
    EXPECT_FALSE(t.rows[0][column_of(t, "geo")].has_value());
    EXPECT_EQ(*t.rows[0][column_of(t, "analysis")], "{}");
    EXPECT_EQ(*t.rows[1][column_of(t, "geo")], "{\"country\":\"NL\"}");
    EXPECT_FALSE(t.rows[1][column_of(t, "process")].has_value());
    EXPECT_FALSE(t.rows[0][column_of(t, "first_seen_c2s")].has_value());
    EXPECT_EQ(*t.rows[0][column_of(t, "src_ip")], "10.0.0.1");
    EXPECT_EQ(*t.rows[0][column_of(t, "flow_id")], "00000abc");
    EXPECT_EQ(*t.rows[0][column_of(t, "subscriber_id")], "00:00:00:00:00:01");
    EXPECT_EQ(*t.rows[0][column_of(t, "proto")], "TCP");
    const auto u = pqtest::read_table(files("usage-").begin()->second[0], {"process_application_id"});
    ASSERT_EQ(u.rows.size(), 2u);
    EXPECT_EQ(*u.rows[0][0], "com.example.app");
    EXPECT_EQ(*u.rows[1][0], "");
}

/* Reads a file with one of the oracle's readers into rows of optional text. */
std::vector<pqtest::row> oracle_rows(const char *mode, const std::string &path, std::vector<pqtest::column_view> *cols,
                                     std::map<std::string, std::string> *kv) {
    std::string out, err;
    EXPECT_EQ(pqtest::run_oracle({mode, path}, out, &err), 0) << err;
    std::vector<pqtest::row> rows;
    cJSON *doc = cJSON_Parse(out.c_str());
    if (!doc) return rows;
    const cJSON *c;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(doc, "columns")) {
        cols->push_back({cJSON_GetObjectItem(c, "name")->valuestring, cJSON_GetObjectItem(c, "physical")->valuestring,
                         cJSON_GetObjectItem(c, "logical")->valuestring,
                         cJSON_GetObjectItem(c, "repetition")->valuestring});
    }
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(doc, "kv"))(*kv)[c->string] = c->valuestring;
    const cJSON *r;
    cJSON_ArrayForEach(r, cJSON_GetObjectItem(doc, "rows")) {
        pqtest::row row;
        const cJSON *v;
        cJSON_ArrayForEach(v, r) row.push_back(cJSON_IsNull(v) ? pqtest::cell{} : pqtest::cell{v->valuestring});
        rows.push_back(row);
    }
    cJSON_Delete(doc);
    return rows;
}

TEST_F(ParquetWriter, IndependentReadersSeeWhatTheKitSees) {
    NV_NEED_ORACLE(pqtest::tools_present(), "DuckDB and hyparquet");
    ASSERT_EQ(start(",\"compression\":\"none\""), 0);
    pq_resource_sample sample{};
    sample.bucket_start = kMidnight + 900000;
    std::strcpy(sample.application_id, "com.example.app");
    sample.cpu_time_ms = 5;
    sample.samples = 3;
    feed.pending.push_back(sample);
    sample.bucket_start = 123; /* not on a quarter hour: dropped */
    feed.pending.push_back(sample);
    ASSERT_EQ(nv_resources_provider_register(resource_feed::drain, &feed), 0);
    for (int i = 0; i < 5; i++) {
        nv_flowlog_record r = record(kMidnight + 1000 * i, i % 2 ? NV_FLOWLOG_UPDATE : NV_FLOWLOG_NEW, 10 * i);
        r.first_seen_c2s = i % 2 ? 0 : kMidnight;
        ASSERT_EQ(write(r, i < 3 ? "web" : "mail", i == 4 ? "{\"c\":\"\xC3\xA9\"}" : "{}",
                        i == 1 ? "{\"application_id\":\"p\"}" : nullptr),
                  0);
    }
    nv_parquet_backend_cleanup(w);
    w = nullptr;
    std::vector<std::string> paths;
    for (const char *prefix : {"flows-", "usage-", "resources-"}) {
        const auto f = files(prefix);
        ASSERT_EQ(f.size(), 1u) << prefix;
        paths.push_back(f.begin()->second[0]);
    }
    for (const auto &path : paths) {
        const auto kit = pqtest::read_table(path);
        ASSERT_EQ(kit.status, 0) << kit.message;
        for (const char *mode : {"read-duckdb", "read-hyparquet"}) {
            std::vector<pqtest::column_view> cols;
            std::map<std::string, std::string> kv;
            const auto rows = oracle_rows(mode, path, &cols, &kv);
            EXPECT_EQ(cols, kit.columns) << mode << " " << path;
            EXPECT_EQ(kv, kit.kv) << mode;
            EXPECT_EQ(kv.at("norvane.source_id"), "local");
            EXPECT_EQ(rows, kit.rows) << mode << " " << path;
        }
    }
    /* DuckDB's GROUP BY over the flows file is the oracle for the usage file. */
    std::string out, err;
    const std::string q =
        "select epoch_ms(bucket_start)::varchar, app, app_category, subscriber_id, process_application_id, "
        "bytes_in::varchar, bytes_out::varchar, pkts_in::varchar, pkts_out::varchar, flows_started::varchar, "
        "records::varchar from read_parquet('" +
        paths[1] + "') order by all";
    const std::string oracle =
        "select epoch_ms(time_bucket(interval 15 minute, log_ts - interval 1 millisecond))::varchar, app, "
        "app_category, subscriber_id, coalesce(json_extract_string(process, '$.application_id'), ''), "
        "sum(interval_bytes_in)::varchar, sum(interval_bytes_out)::varchar, sum(interval_pkts_in)::varchar, "
        "sum(interval_pkts_out)::varchar, count(*) filter (where type = 'NEW')::varchar, count(*)::varchar from "
        "read_parquet('" +
        paths[0] + "') group by all order by all";
    std::string mine;
    ASSERT_EQ(pqtest::run_oracle({"sql", q}, mine, &err), 0) << err;
    ASSERT_EQ(pqtest::run_oracle({"sql", oracle}, out, &err), 0) << err;
    EXPECT_EQ(mine, out);
    const auto res = pqtest::read_table(paths[2], {"bucket_start", "application_id", "samples"});
    ASSERT_EQ(res.rows.size(), 1u);
    EXPECT_EQ(*res.rows[0][1], "com.example.app");
}

TEST_F(ParquetWriter, FlushHandsOverAnOldBatch) {
    ASSERT_EQ(start(",\"flush_interval_sec\":1", true), 0);
    const nv_backend_type *type = &nv_backend_type_parquet;
    const nv_flowlog_record r = record(kMidnight + 1);
    ASSERT_EQ(type->write(&r, nullptr, w), 0);
    EXPECT_EQ(type->flush(w), 0);
    nv_parquet_backend_sync(w, nullptr, nullptr);
    EXPECT_TRUE(files("flows-").empty()); /* not yet a second old */
    g_mono_ns += 1000000000ull;
    EXPECT_EQ(type->flush(w), 0);
    nv_parquet_backend_sync(w, nullptr, nullptr);
    EXPECT_EQ(files("flows-").size(), 1u);
    nv_backend_stats stats{};
    type->get_stats(w, &stats);
    EXPECT_EQ(stats.records_written, 1u);
    EXPECT_EQ(stats.flushes, 1u);
}

TEST_F(ParquetWriter, FailingUsageWriteLeavesNeitherFile) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(write(record(kMidnight + 7)), 0);
    ASSERT_EQ(write(record(kMidnight + 9)), 0);
    /* A directory where the usage file's temporary name will be makes its write fail. */
    const std::string day = source_dir() + "/day=2023-12-09";
    fs::create_directories(day);
    fs::create_directory(day + "/.usage-" + std::to_string(kMidnight + 7) + "-" + std::to_string(kMidnight + 9) + "-" +
                         w->writer_id + "0.parquet.tmp");
    nv_backend_type_parquet.drain(w);
    EXPECT_TRUE(files("flows-").empty());
    EXPECT_TRUE(files("usage-").empty());
    for (const auto &name : all_files()) EXPECT_EQ(name.find(".flows-"), std::string::npos) << name;
    int32_t code = 0;
    char message[192];
    bool reopen = true;
    ASSERT_EQ(nv_backend_type_parquet.last_error(w, &code, message, sizeof message, &reopen), 0);
    const std::string text(message);
    EXPECT_EQ(text.rfind("writing the usage file in " + source_dir() + ": ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("(2 records lost)")) << text;
    EXPECT_FALSE(reopen);
    EXPECT_EQ(nv_backend_type_parquet.flush(w), NV_BACKEND_EFLUSH);
    EXPECT_EQ(nv_backend_type_parquet.flush(w), 0);
    uint64_t failed = 0, lost = 0;
    nv_parquet_backend_sync(w, &failed, &lost);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(lost, 2u);
}

TEST_F(ParquetWriter, LinkAtATemporaryNameIsNotFollowed) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(write(record(kMidnight + 7)), 0);
    const std::string day = source_dir() + "/day=2023-12-09";
    fs::create_directories(day);
    const std::string target = dir.file("target");
    {
        std::FILE *f = std::fopen(target.c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    fs::create_symlink(target, day + "/.flows-" + std::to_string(kMidnight + 7) + "-" + std::to_string(kMidnight + 7) +
                                   "-" + w->writer_id + "0.parquet.tmp");
    nv_backend_type_parquet.drain(w);
    EXPECT_EQ(fs::file_size(target), 4u);
    EXPECT_TRUE(files("flows-").empty());
    char message[192];
    int32_t code = 0;
    bool reopen = false;
    ASSERT_EQ(nv_backend_type_parquet.last_error(w, &code, message, sizeof message, &reopen), 0);
    EXPECT_EQ(std::string(message).rfind("writing the flows file in ", 0), 0u) << message;
}

TEST_F(ParquetWriter, BadSettingsFailInit) {
    for (const char *extra : {",\"row_group_records\":0", ",\"row_group_records\":2.5", ",\"bogus\":1"}) {
        EXPECT_EQ(start(extra), NV_BACKEND_ECONFIG) << extra;
        EXPECT_EQ(w, nullptr);
    }
    char message[192] = {};
    cJSON *object = cJSON_Parse("{\"bogus\":1}");
    EXPECT_EQ(nv_backend_type_parquet.validate(object, message, sizeof message), NV_BACKEND_ECONFIG);
    EXPECT_STREQ(message, "bogus: unknown key");
    cJSON_Delete(object);
}

/* Another process holds the lock (util-linux flock) until it is killed. */
pid_t hold_lock(const std::string &lock_path) {
    const pid_t pid = fork();
    if (pid == 0) {
        /* Its own process group, so killing the group also ends flock's sleeping child, which
         * would otherwise keep the test's output pipe open for its full 30 s. */
        setpgid(0, 0);
        execlp("flock", "flock", "-x", "-o", lock_path.c_str(), "sleep", "30", (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200; i++) {
        const int fd = open(lock_path.c_str(), O_RDONLY);
        if (fd >= 0) {
            const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
            close(fd);
            if (held) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

TEST_F(ParquetWriter, HeldLockRefusesRecordsAndRecovers) {
    fs::create_directories(root);
    const pid_t holder = hold_lock(root + "/.source=local.lock");
    ASSERT_GT(holder, 0);
    ASSERT_EQ(start(), 0);
    const nv_flowlog_record r = record(kMidnight + 1);
    EXPECT_EQ(nv_backend_type_parquet.write(&r, nullptr, w), NV_BACKEND_EWRITE);
    nv_parquet_writer_entry info{};
    nv_parquet_writer_info(root.c_str(), "local", &info);
    EXPECT_EQ(info.state, NV_PARQUET_WAITING_FOR_LOCK);
    EXPECT_STREQ(nv_parquet_writer_state_name(info.state), "waiting_for_lock");
    EXPECT_NE(std::string(info.error).find("is held by another writer"), std::string::npos) << info.error;
    EXPECT_EQ(info.records_lost, 1u);
    int32_t code = 0;
    char message[192];
    bool reopen = true;
    ASSERT_EQ(nv_backend_type_parquet.last_error(w, &code, message, sizeof message, &reopen), 0);
    EXPECT_EQ(std::string(message).rfind("waiting for the writer lock of source 'local': ", 0), 0u);

    /* The recovery line goes to standard error: catch it in a file. */
    const std::string log_path = dir.file("stderr");
    std::fflush(stderr);
    const int saved = dup(2);
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log_fd, 2);
    close(log_fd);
    kill(-holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (w->lock_held.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); /* the line follows the flag */
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    ASSERT_EQ(w->lock_held.load(), 1);
    std::string logged;
    if (FILE *f = std::fopen(log_path.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) logged += line;
        std::fclose(f);
    }
    EXPECT_NE(logged.find("INFO engine: Parquet backend: took the writer lock " + root +
                          "/.source=local.lock of source 'local'; recording parquet history again"),
              std::string::npos)
        << logged;
    nv_parquet_writer_info(root.c_str(), "local", &info);
    EXPECT_EQ(info.state, NV_PARQUET_RECORDING);
    EXPECT_STREQ(info.error, "");
    EXPECT_EQ(write(record(kMidnight + 2)), 0);
    EXPECT_EQ(nv_parquet_source_locked(root.c_str(), "local"), 1);
}

TEST_F(ParquetWriter, LockPathThatIsNoFileKeepsTheWriterWaiting) {
    fs::create_directories(root);
    fs::create_directory(root + "/elsewhere");
    for (const char *kind : {"directory", "symlink"}) {
        fs::remove_all(root + "/.source=local.lock");
        if (std::string(kind) == "directory")
            fs::create_directory(root + "/.source=local.lock");
        else
            fs::create_symlink(root + "/elsewhere", root + "/.source=local.lock");
        ASSERT_EQ(start(), 0) << kind;
        nv_parquet_writer_entry info{};
        nv_parquet_writer_info(root.c_str(), "local", &info);
        EXPECT_EQ(info.state, NV_PARQUET_WAITING_FOR_LOCK) << kind;
        EXPECT_EQ(std::string(info.error), "cannot take " + root + "/.source=local.lock: " + std::strerror(EINVAL))
            << kind;
        nv_parquet_backend_cleanup(w);
        w = nullptr;
    }
}

TEST_F(ParquetWriter, RegistryMergesWritersOfOneSource) {
    ASSERT_EQ(start(), 0);
    nv_parquet_writer *second = nullptr; /* the same source: waits for the first's lock */
    const std::string text = "{\"path\":\"" + root + "\"}";
    cJSON *object = cJSON_Parse(text.c_str());
    ASSERT_EQ(nv_parquet_backend_init_with_clocks(object, nullptr, nullptr, &second), 0);
    cJSON_Delete(object);
    nv_parquet_writer_entry *entries = nullptr;
    ASSERT_EQ(nv_parquet_writers(root.c_str(), &entries), 1u);
    EXPECT_EQ(entries[0].state, NV_PARQUET_RECORDING);
    EXPECT_STREQ(entries[0].error, "");
    std::free(entries);
    EXPECT_EQ(nv_parquet_writers("/elsewhere", &entries), 0u);
    EXPECT_EQ(entries, nullptr);
    nv_parquet_backend_cleanup(second);
}

/* The logger thread writes through the engine path while other threads read the writer's
 * state and hand batches over; small batches keep all three in flight, and a producer that
 * finds them all busy waits for one instead of losing the record. */
TEST_F(ParquetWriter, ConcurrentProducerAndReaders) {
    ASSERT_EQ(start(",\"row_group_records\":16,\"compression\":\"none\""), 0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            nv_backend_stats stats{};
            nv_backend_type_parquet.get_stats(w, &stats);
            nv_parquet_writer_entry e{};
            nv_parquet_writer_info(root.c_str(), "local", &e);
            nv_parquet_writer_entry *all = nullptr;
            nv_parquet_writers(nullptr, &all);
            std::free(all);
        }
    });
    uint64_t accepted = 0, dropped = 0;
    const nv_flowlog_record base = record(kMidnight + 1);
    for (int i = 0; i < 2000; i++) {
        nv_flowlog_record r = base;
        r.log_ts = kMidnight + uint64_t(i) * 60000; /* crosses into the next day */
        if (nv_backend_type_parquet.write(&r, nullptr, w) == 0)
            accepted++;
        else
            dropped++;
        if (i % 100 == 0) nv_backend_type_parquet.flush(w);
    }
    nv_backend_type_parquet.drain(w);
    done = true;
    reader.join();
    nv_backend_stats stats{};
    nv_backend_type_parquet.get_stats(w, &stats);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(stats.records_written, 2000u);
    EXPECT_EQ(stats.write_failures, 0u);
    uint64_t rows = 0;
    for (const auto &[day, list] : files("flows-"))
        for (const auto &path : list) rows += pqtest::read_table(path, {"log_ts"}).rows.size();
    EXPECT_EQ(rows, 2000u);
}

} /* namespace */
