/*
 * Publishes per second through the "nats" back end (core, core with LZ4, JetStream) against a
 * real nats-server on loopback, beside bare client-library publishes of the same payloads on
 * one connection: the ratio is what encoding, headers and the link cost. The server is started
 * here (nats-server on PATH; the benchmark is skipped without it).
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cJSON.h>
#include <fcntl.h>
#include <nats/nats.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_flowlog_record.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_nats.h"
#include "nv/nv_flowlog_record.h"

extern char **environ;

namespace {

/* One nats-server with JetStream for the whole run, and a stream on the subject. */
struct bench_server {
    pid_t pid = -1;
    std::string url;
    std::string dir;

    bench_server() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/nv-bench-nats-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        std::vector<std::string> argv = {"nats-server",      "-a", "127.0.0.1", "-p",  "-1",
                                         "--ports_file_dir", dir,  "-js",       "-sd", dir + "/js"};
        std::vector<char *> args;
        for (std::string &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/server.log").c_str(), O_WRONLY | O_CREAT, 0600);
        if (posix_spawnp(&pid, "nats-server", &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid < 0) return;
        const std::string ports = dir + "/nats-server_" + std::to_string(pid) + ".ports";
        for (int i = 0; i < 250 && url.empty(); i++) {
            std::ifstream in(ports);
            std::stringstream s;
            s << in.rdbuf();
            const std::string text = s.str();
            const size_t at = text.find("nats://");
            if (at != std::string::npos) url = text.substr(at, text.find('"', at) - at);
            if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!url.empty()) add_stream();
    }
    ~bench_server() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    void add_stream() {
        natsConnection *nc = nullptr;
        jsCtx *js = nullptr;
        if (natsConnection_ConnectTo(&nc, url.c_str()) != NATS_OK) return;
        if (natsConnection_JetStream(&js, nc, nullptr) == NATS_OK) {
            jsStreamConfig cfg;
            jsStreamConfig_Init(&cfg);
            const char *subjects[] = {"bench.js"};
            cfg.Name = "BENCH";
            cfg.Subjects = subjects;
            cfg.SubjectsLen = 1;
            cfg.Storage = js_MemoryStorage;
            js_AddStream(nullptr, js, &cfg, nullptr, nullptr);
            jsCtx_Destroy(js);
        }
        natsConnection_Destroy(nc);
    }
};

bench_server &server() {
    static bench_server s;
    return s;
}

/* arg: 0 core, 1 core + LZ4, 2 JetStream */
void BM_NatsBackendPublish(benchmark::State &state) {
    if (server().url.empty()) {
        state.SkipWithError("nats-server did not start");
        return;
    }
    static const char *const kModes[] = {R"("subject":"bench.core")", R"("subject":"bench.core","compression":"lz4")",
                                         R"("subject":"bench.js","mode":"jetstream")"};
    nv_backend_register_builtins();
    const std::string text = std::string(R"({"type":"nats","source_id":"bench","url":")") + server().url + "\"," +
                             kModes[state.range(0)] + "}";
    cJSON *config = cJSON_Parse(text.c_str());
    nv_flowlog_backend *backend = nv_backend_create(config);
    cJSON_Delete(config);
    if (backend == nullptr) {
        state.SkipWithError("nats back end not created");
        return;
    }
    nv_flowlog_record record = bench_flowlog_record();
    nv_flowlog_names names{};
    std::snprintf(names.app, sizeof names.app, "example");
    for (auto _ : state) {
        record.flow_id++;
        if (nv_backend_write(backend, &record, &names) != 0) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    nv_backend_flush(backend);
    nv_backend_stats stats{};
    nv_backend_get_stats(backend, &stats);
    state.SetItemsProcessed(static_cast<int64_t>(stats.records_written));
    state.counters["payload_bytes"] =
        stats.records_written != 0 ? static_cast<double>(stats.bytes_written) / stats.records_written : 0;
    nv_backend_destroy(backend);
}
BENCHMARK(BM_NatsBackendPublish)->ArgName("core0_lz4_1_js2")->DenseRange(0, 2)->UseRealTime();

/* The same payload published by the client library alone: arg 0 core, 1 core as a message with
 * the back end's four headers, 2 JetStream. */
void BM_BareNatsPublish(benchmark::State &state) {
    if (server().url.empty()) {
        state.SkipWithError("nats-server did not start");
        return;
    }
    const bool jetstream = state.range(0) == 2;
    const bool with_headers = state.range(0) == 1;
    natsConnection *nc = nullptr;
    jsCtx *js = nullptr;
    if (natsConnection_ConnectTo(&nc, server().url.c_str()) != NATS_OK ||
        (jetstream && natsConnection_JetStream(&js, nc, nullptr) != NATS_OK)) {
        state.SkipWithError("connect failed");
        natsConnection_Destroy(nc);
        return;
    }
    nv_flowlog_record record = bench_flowlog_record();
    nv_flowlog_names names{};
    std::snprintf(names.app, sizeof names.app, "example");
    uint8_t payload[NV_FLOWLOG_NATS_PAYLOAD_MAX];
    size_t length = 0;
    nv_flowlog_protobuf_v1_encode(&record, &names, "bench", "bench:token:0000000000000000:1234abcd:2", payload,
                                  sizeof payload, &length);
    const char *subject = jetstream ? "bench.js" : "bench.core";
    for (auto _ : state) {
        natsStatus st;
        if (with_headers) {
            natsMsg *msg = nullptr;
            st = natsMsg_Create(&msg, subject, nullptr, reinterpret_cast<const char *>(payload), int(length));
            if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Content-Type", "application/x-protobuf");
            if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Content-Encoding", "identity");
            if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Norvane-Wire-Schema", "1");
            if (st == NATS_OK) st = natsMsgHeader_Set(msg, "Nats-Msg-Id", "bench:token:0000000000000000:1234abcd:2");
            if (st == NATS_OK) st = natsConnection_PublishMsg(nc, msg);
            natsMsg_Destroy(msg);
        } else {
            st = jetstream ? js_Publish(nullptr, js, subject, payload, int(length), nullptr, nullptr)
                           : natsConnection_Publish(nc, subject, payload, int(length));
        }
        if (st != NATS_OK) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    natsConnection_Flush(nc);
    state.SetItemsProcessed(state.iterations());
    if (js != nullptr) jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
}
BENCHMARK(BM_BareNatsPublish)->ArgName("core0_headers1_js2")->DenseRange(0, 2)->UseRealTime();

/* Encoding alone. */
void BM_NatsProtobufEncode(benchmark::State &state) {
    nv_flowlog_record record = bench_flowlog_record();
    nv_flowlog_names names{};
    std::snprintf(names.app, sizeof names.app, "example");
    static uint8_t payload[NV_FLOWLOG_NATS_PAYLOAD_MAX];
    size_t length = 0;
    for (auto _ : state) {
        record.flow_id++;
        nv_flowlog_protobuf_v1_encode(&record, &names, "bench", "bench:token:0000000000000000:1234abcd:2", payload,
                                      sizeof payload, &length);
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["payload_bytes"] = double(length);
}
BENCHMARK(BM_NatsProtobufEncode);

} /* namespace */
