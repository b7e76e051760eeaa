/* Several producer threads log flows through a logger built from a configuration into a
 * JSON-lines file in a private directory; every line is strict JSON and every record is
 * there. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_test_support.h"
#include "flowlog/flowlog_internal.h"
#include "nv/nv_app_registry.h"

using namespace nv_test;

namespace {

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(FlowlogJsonFile, ProducerThreadsFillAFileOfStrictJsonLines) {
    PrivateDir dir;
    const std::string path = dir / "flows.jsonl";
    const std::string text = R"({"flow_logger": {"ring_size": 4096, "flush_interval_ms": 20, "backends": {"file": )"
                             R"({"enabled": true, "type": "json", "path": ")" +
                             path + R"("}}}})";
    std::unique_ptr<cJSON, void (*)(cJSON *)> doc(cJSON_Parse(text.c_str()), cJSON_Delete);
    char err[256] = "";
    ASSERT_EQ(nv_flowlog_validate_config(doc.get(), err, sizeof err), 0) << err;
    /* The configuration gives no auxiliary producers; these threads need a ring each. */
    nv_flowlog_config config{1, 4096, 64, 20, 0, -1, 4};
    nv_flowlog *logger = nv_flowlog_init_config(&config);
    ASSERT_NE(logger, nullptr);
    const cJSON *backend =
        cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(doc.get(), "flow_logger"), "backends"), "file");
    ASSERT_EQ(nv_flowlog_add_backend_json(logger, backend), 0);
    nv_flowlog_set_clock_domain(logger, NV_FLOWLOG_CLOCK_CAPTURE);
    nv_app_registry_init(64);
    ASSERT_EQ(nv_flowlog_start(logger), 0);

    constexpr int kThreads = 4, kFlows = 200;
    std::atomic<int> queued{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFlows; ++i) {
                auto flow = std::make_unique<nv_flow>();
                flow->flow_id = static_cast<uint32_t>(t << 16 | i);
                flow->src_ip.version = flow->dst_ip.version = 4;
                flow->proto = 17;
                flow->first_seen_ms = flow->last_seen_ms = 1700000000000ull + i;
                /* Host names from the network need not be valid UTF-8 or printable. */
                std::snprintf(flow->hostname, sizeof flow->hostname, "h%d-\xff\xc3(\x01\"\\.example", i);
                flow->bytes_in = 100u * i;
                int got = 0;
                while (!(got = nv_flowlog_new_at(logger, flow.get(), flow->first_seen_ms, t)))
                    std::this_thread::yield();
                queued += got;
                while (
                    !(got = nv_flowlog_end_at(logger, flow.get(), NV_FLOWLOG_END_TIMEOUT, flow->last_seen_ms + 5, t)))
                    std::this_thread::yield();
                queued += got;
            }
        });
    for (std::thread &th : threads) th.join();
    nv_flowlog_cleanup(logger);
    ASSERT_EQ(queued.load(), kThreads * kFlows * 2);

    /* python3's strict json module: UTF-8 decoding, no control characters inside strings. */
    const std::string script = "import json,sys\n"
                               "n=0\n"
                               "for raw in open(sys.argv[1],'rb'):\n"
                               "    json.loads(raw.decode('utf-8'), strict=True); n+=1\n"
                               "print(n)\n";
    std::ofstream(dir / "check.py") << script;
    const std::string out = run("python3 '" + (dir / "check.py") + "' '" + path + "' 2>&1");
    EXPECT_EQ(out, std::to_string(kThreads * kFlows * 2) + "\n");
}

} /* namespace */
