/* History questions over a 30-day store written by the real Parquet back end, against DuckDB over
 * the same files. The store is written twice: with the writer's defaults (a file pair every
 * five minutes of traffic, so thousands of small files) and with full batches only. Each
 * question is timed cold (the first run in a fresh reader) and warm (best of the next runs),
 * without the history cache, and the ratio ours / DuckDB is printed; <= 1 means ours is faster.
 *
 *   nv-history-store-bench [--records N] [--runs N]
 */
#include <arpa/inet.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flowlog/backends/builtin_backends.h"
#include "nv/nv_history.h"
#include "nv/nv_parquet_config.h"
#include "nv/nv_parquet_store.h"
#include "nv/nv_parquet_writer.h"
#include "parquet_test_support.h"

namespace {

constexpr uint64_t kStart = 1709251200000ull; /* 2024-03-01T00:00:00Z */
constexpr uint64_t kDayMs = 86400000ull;
constexpr uint64_t kDays = 30;

uint64_t g_fake_ms = kStart;
uint64_t fake_monotonic_ns() { return (g_fake_ms - kStart) * 1000000ull; }
uint64_t fake_wall_ms() { return g_fake_ms; }

struct event {
    uint64_t ts;
    uint32_t flow;
    uint8_t type;
};

uint64_t g_seed = 11;
uint32_t next_random() { return uint32_t((g_seed = g_seed * 6364136223846793005ull + 1442695040888963407ull) >> 33); }

/* Apps and hosts follow a skewed popularity, as real traffic does. */
uint32_t skewed(uint32_t n) {
    const double u = (next_random() + 0.5) / 2147483648.0;
    return std::min(n - 1, uint32_t(double(n) * u * u * u));
}

struct flow_shape {
    uint32_t app, host, device;
};

/* Flows start uniformly over the range; each has a NEW record and one to three updates a minute
 * apart. Records go to the writer in time order, as the logger hands them over. */
void write_store(const std::string &root, bool writer_defaults, size_t records) {
    std::string text = "{\"type\":\"parquet\",\"path\":\"" + root + "\",\"retention\":{\"enabled\":false}";
    if (!writer_defaults) text += ",\"flush_interval_sec\":86400";
    text += "}";
    cJSON *object = cJSON_Parse(text.c_str());
    nv_parquet_writer *w = nullptr;
    g_fake_ms = kStart;
    if (nv_parquet_backend_init_with_clocks(object, fake_monotonic_ns, fake_wall_ms, &w) != 0) {
        std::fprintf(stderr, "the Parquet writer did not start\n");
        std::exit(1);
    }
    cJSON_Delete(object);

    g_seed = 11;
    std::vector<flow_shape> flows;
    std::vector<event> events;
    events.reserve(records + 4);
    while (events.size() < records) {
        const uint32_t f = uint32_t(flows.size());
        flows.push_back({skewed(60), skewed(3000), next_random() % 50});
        const uint64_t start = kStart + uint64_t(next_random()) % (kDays * kDayMs - 4 * 60000);
        events.push_back({start, f, NV_FLOWLOG_NEW});
        const uint32_t updates = 1 + next_random() % 3;
        for (uint32_t u = 1; u <= updates; ++u) events.push_back({start + u * 60000ull, f, NV_FLOWLOG_UPDATE});
    }
    std::sort(events.begin(), events.end(), [](const event &a, const event &b) { return a.ts < b.ts; });

    const char *groups[6] = {"{}", "{}", "{}", "{}", nullptr, nullptr};
    const int32_t lengths[6] = {2, 2, 2, 2, -1, -1};
    uint64_t last_flush_ms = kStart;
    for (const event &e : events) {
        const flow_shape &f = flows[e.flow];
        g_fake_ms = e.ts;
        nv_flowlog_record r{};
        r.type = e.type;
        r.flow_id = 0x1000 + e.flow;
        r.log_ts = e.ts;
        r.flow_start_ts = e.ts;
        r.ip_version = 4;
        r.proto = 6;
        r.src_ip4 = htonl(0x0a000000u + 2 + f.device);
        r.dst_ip4 = htonl(0xc6336400u + f.host % 250);
        r.src_port = uint16_t(40000 + e.flow % 20000);
        r.dst_port = 443;
        r.interval_bytes_in = 200 + next_random() % 200000;
        r.interval_bytes_out = 100 + next_random() % 20000;
        r.interval_pkts_in = 1 + r.interval_bytes_in / 1400;
        r.interval_pkts_out = 1 + r.interval_bytes_out / 1400;
        std::snprintf(r.hostname, sizeof r.hostname, "h%u.example.net", f.host);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, uint8_t(f.device)};
        std::memcpy(r.subscriber_mac, mac, 6);
        nv_flowlog_names n{};
        std::snprintf(n.app, sizeof n.app, "app%02u", f.app);
        std::snprintf(n.base_app, sizeof n.base_app, "app%02u", f.app);
        std::snprintf(n.app_category, sizeof n.app_category, "cat%u", f.app % 7);
        if (nv_parquet_backend_write_rendered(w, &r, &n, groups, lengths) != 0) {
            std::fprintf(stderr, "the Parquet writer refused a record\n");
            std::exit(1);
        }
        /* The logger asks the back end to flush about once a second. */
        if (e.ts - last_flush_ms >= 1000) {
            nv_backend_type_parquet.flush(w);
            last_flush_ms = e.ts;
        }
    }
    uint64_t failed = 0, lost = 0;
    nv_parquet_backend_sync(w, &failed, &lost);
    nv_parquet_backend_cleanup(w);
    if (failed || lost) {
        std::fprintf(stderr, "the writer failed %llu writes and lost %llu records\n", (unsigned long long)failed,
                     (unsigned long long)lost);
        std::exit(1);
    }
}

size_t count_files(const std::string &root, const char *prefix) {
    size_t n = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

struct question {
    const char *name;
    bool flows; /* nv_history_flows rather than nv_history_usage */
    uint64_t days, bucket;
    const char *group_by, *filter;
    uint32_t limit;
    std::string sql; /* the same question for DuckDB, over "{FLOWS}" and "{USAGE}" file globs */
};

nv_history_query query_of(const question &q) {
    nv_history_query h;
    std::memset(&h, 0, sizeof h);
    std::snprintf(h.source, sizeof h.source, "local");
    h.end = kStart + kDays * kDayMs;
    h.start = h.end - q.days * kDayMs;
    h.bucket = q.bucket;
    h.limit = q.limit;
    h.latest = q.flows;
    if (q.group_by) nv_history_parse_group_by(q.group_by, &h.group_by);
    if (q.filter) nv_history_parse_filter(q.filter, &h, nullptr, 0);
    return h;
}

double ours_ms(const nv_parquet_backend_config &settings, const question &q) {
    const nv_history_query h = query_of(q);
    const auto t0 = std::chrono::steady_clock::now();
    nv_history_result r = q.flows ? nv_history_flows(&settings, &h, nullptr)
                                  : nv_history_usage(&settings, &h, UINT64_MAX, nullptr, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r.answer) {
        std::fprintf(stderr, "%s: %s\n", q.name, r.message);
        std::exit(1);
    }
    cJSON_Delete(r.answer);
    return ms;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

} /* namespace */

int main(int argc, char **argv) {
    size_t records = 1620000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    if (!pqtest::tools_present()) {
        std::fprintf(stderr, "the DuckDB tools folder is not installed (scripts/install-deps)\n");
        return 1;
    }
    const uint64_t end = kStart + kDays * kDayMs, week = end - 7 * kDayMs;
    const std::string range = " between " + std::to_string(week) + " and " + std::to_string(end);
    const std::vector<question> questions = {
        {"usage 30 days by app, 15-min buckets", false, 30, 900000, "app", nullptr, 1000,
         "select app, (epoch_ms(bucket_start) - " + std::to_string(kStart) +
             ") // 900000 as b, sum(bytes_in), sum(bytes_out), sum(pkts_in), sum(pkts_out), sum(flows_started), "
             "sum(records) from read_parquet('{USAGE}') group by all"},
        {"top 20 apps, 7 days", false, 7, 0, "app", nullptr, 20,
         "select app, sum(bytes_in + bytes_out) as t from read_parquet('{USAGE}') where epoch_ms(bucket_start)" +
             range + " group by app order by t desc limit 20"},
        {"top 20 hosts, 7 days", false, 7, 0, "host", nullptr, 20,
         "select hostname, sum(interval_bytes_in + interval_bytes_out) as t from read_parquet('{FLOWS}') where "
         "epoch_ms(log_ts)" +
             range + " group by hostname order by t desc limit 20"},
        {"100-row flows page, one device", true, 30, 0, nullptr, "subscriber:02:00:00:00:00:07", 100,
         "select * from read_parquet('{FLOWS}') where subscriber_id = '02:00:00:00:00:07' order by log_ts desc "
         "limit 100"},
    };

    pqtest::temp_dir dir;
    std::printf("%zu records over %llu days; ours: no history cache; cold = first run, warm = best of %d more\n",
                records, (unsigned long long)kDays, runs);
    std::printf("%-8s %-38s %10s %10s %10s %10s %7s %7s\n", "layout", "question", "ours cold", "ours warm", "duck cold",
                "duck warm", "cold x", "warm x");
    for (bool defaults : {true, false}) {
        const std::string root = dir.file(defaults ? "defaults" : "batches");
        const auto t0 = std::chrono::steady_clock::now();
        write_store(root, defaults, records);
        const double write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        nv_parquet_backend_config settings{};
        std::snprintf(settings.path, sizeof settings.path, "%s", root.c_str());
        std::snprintf(settings.source_id, sizeof settings.source_id, "local");
        std::printf("-- %s: %zu flows files, %zu usage files, written in %.1f s\n",
                    defaults ? "writer defaults" : "full batches", count_files(root, "flows-"),
                    count_files(root, "usage-"), write_s);
        const std::string flows_glob = root + "/source=local/*/flows-*.parquet";
        const std::string usage_glob = root + "/source=local/*/usage-*.parquet";
        for (const question &q : questions) {
            const double cold = ours_ms(settings, q);
            double warm = 1e300;
            for (int i = 0; i < runs; ++i) warm = std::min(warm, ours_ms(settings, q));
            std::string out, err;
            const std::string sql = replace_all(replace_all(q.sql, "{FLOWS}", flows_glob), "{USAGE}", usage_glob);
            if (pqtest::run_oracle({"time-query", sql, std::to_string(runs)}, out, &err) != 0) {
                std::fprintf(stderr, "DuckDB: %s\n", err.c_str());
                return 1;
            }
            cJSON *j = cJSON_Parse(out.c_str());
            const double dcold = cJSON_GetNumberValue(cJSON_GetObjectItem(j, "cold_ms"));
            const double dwarm = cJSON_GetNumberValue(cJSON_GetObjectItem(j, "warm_ms"));
            cJSON_Delete(j);
            std::printf("%-8s %-38s %10.1f %10.1f %10.1f %10.1f %7.2f %7.2f\n", defaults ? "defaults" : "batches",
                        q.name, cold, warm, dcold, dwarm, cold / dcold, warm / dwarm);
            std::fflush(stdout);
        }
    }
    return 0;
}
