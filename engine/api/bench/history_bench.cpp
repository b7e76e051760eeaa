/* The history routes against the library calls they wrap: p50 and p99 of a top and a flows
 * query answered through the API over its Unix socket, beside the same query made directly
 * on one thread with its own cache. Prints one table of times and ratios; run by hand. */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "../tests/families/family_server.h"
#include "api/history/api_history.h"
#include "history_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kDay = 1709251200000ull;
constexpr uint64_t kStart = kDay + 8 * 3600000ull, kEnd = kDay + 12 * 3600000ull;
constexpr int kRounds = 400;

struct spread {
    double p50, p99;
};

spread measure(const std::function<void()> &fn)
{
    std::vector<double> us;
    for (int i = 0; i < kRounds; ++i) {
        auto t0 = Clock::now();
        fn();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

/* One request and its Content-Length answer on a kept-alive connection; false on any fault. */
bool round_trip(int fd, const std::string &request, std::string &buf)
{
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    buf.clear();
    char tmp[65536];
    size_t head = std::string::npos, need = 0;
    for (;;) {
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, size_t(n));
        if (head == std::string::npos && (head = buf.find("\r\n\r\n")) != std::string::npos) {
            const char *cl = strcasestr(buf.c_str(), "Content-Length:");
            if (!cl) return false;
            need = head + 4 + strtoul(cl + 15, nullptr, 10);
        }
        if (head != std::string::npos && buf.size() >= need) return buf.compare(9, 3, "200") == 0;
    }
}

void fill(htest::store &store)
{
    const char *apps[] = {"Mail", "Chat", "Web", "Maps", "Video"};
    for (int file = 0; file < 8; ++file) {
        std::vector<htest::flow_row> rows;
        for (int i = 0; i < 2000; ++i) {
            htest::flow_row r;
            r.log_ts = kStart + uint64_t(file) * 1800000ull + uint64_t(i) * 900 + 1;
            r.flow_id = uint32_t(i % 500 + 1);
            r.app = apps[i % 5];
            r.bytes_in = uint64_t(100 + i);
            r.bytes_out = uint64_t(i);
            r.pkts_in = r.pkts_out = 1;
            rows.push_back(r);
        }
        store.write(rows, "f" + std::to_string(file));
    }
}

} // namespace

int main()
{
    htest::store store;
    fill(store);
    cJSON *doc = cJSON_Parse(("{\"flow_logger\":{\"backends\":{\"pq\":{\"type\":\"parquet\",\"enabled\":true,\"path\":\"" +
                              store.root() + "\"}}}}").c_str());
    nv_api_history_configure(doc);
    cJSON_Delete(doc);
    if (nv_api_history_start() != 0) return 1;
    famtest::Server server;
    apitest::Client client(server.path());

    const std::string range = "start=" + std::to_string(kStart) + "&end=" + std::to_string(kEnd);
    struct query {
        const char *name;
        std::string target;
        std::function<void(nv_history_cache *)> direct;
    } queries[] = {
        {"top group_by=app", "/v1/history/top?" + range + "&group_by=app",
         [&](nv_history_cache *cache) {
             nv_history_query q = htest::query(kStart, kEnd, 10);
             snprintf(q.source, sizeof q.source, "local");
             nv_history_parse_group_by("app", &q.group_by);
             cJSON_Delete(nv_history_usage(&store.settings, &q, kEnd + 1, nullptr, cache).answer);
         }},
        {"flows limit=100", "/v1/history/flows?" + range,
         [&](nv_history_cache *) {
             nv_history_query q = htest::query(kStart, kEnd, 100);
             snprintf(q.source, sizeof q.source, "local");
             cJSON_Delete(nv_history_flows(&store.settings, &q, nullptr).answer);
         }},
    };
    printf("%-18s %12s %12s %12s %12s %8s %8s\n", "query", "direct p50", "direct p99", "route p50", "route p99",
           "p50 x", "p99 x");
    nv_history_cache *cache = nv_history_cache_create();
    for (const query &q : queries) {
        q.direct(cache);
        spread direct = measure([&] { q.direct(cache); });
        const std::string request = apitest::get(q.target);
        bool ok = true;
        std::string answer;
        spread route = measure([&] { ok = ok && round_trip(client.fd(), request, answer); });
        if (!ok) return 1;
        printf("%-18s %10.1fus %10.1fus %10.1fus %10.1fus %8.2f %8.2f\n", q.name, direct.p50, direct.p99, route.p50,
               route.p99, route.p50 / direct.p50, route.p99 / direct.p99);
    }
    nv_history_cache_free(cache);
    nv_api_history_stop();
    return 0;
}
