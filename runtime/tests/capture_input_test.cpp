/* Capture input: settings rules, file lists, batch folders, standard input and stopping. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture_test_support.h"
#include "nv/nv_stats.h"

using namespace nv_test;
using testing::HasSubstr;

namespace {

bytes udp_frame(uint16_t sport, size_t payload = 10) {
    return ethernet(ipv4(v4(10, 0, 0, 1), v4(10, 0, 0, 2), 17, udp(sport, 53, payload)), 0x0800);
}

std::string udp_capture(const PrivateDir &dir, const std::string &name, int frames) {
    std::vector<bytes> list;
    for (int i = 0; i < frames; i++) list.push_back(udp_frame(1000));
    return text2pcap(dir, name, 1, list);
}

} /* namespace */

TEST(CaptureSettings, CaptureFileNames) {
    const std::pair<const char *, bool> cases[] = {{"a.cap", true},      {"trace.pcap", true}, {"x.pcapng", true},
                                                   {"a.pcap", true},     {".pcap", false},     {"b.PCAP", false},
                                                   {".pcapng", false},   {"x.cap", true},      {"pcap", false},
                                                   {"notes.txt", false}, {"a.pcap.gz", false}, {"", false}};
    for (const auto &[name, expected] : cases) EXPECT_EQ(nv_pcap_is_pcap_file(name), expected) << name;
    EXPECT_FALSE(nv_pcap_is_pcap_file(nullptr));
}

TEST(CaptureSettings, ControlIntervalAndLiveTiming) {
    const std::pair<uint32_t, uint32_t> intervals[] = {{0, 100},  {1, 1},     {2, 1},     {3, 1},
                                                       {150, 75}, {201, 100}, {202, 100}, {1000, 100}};
    for (const auto &[ms, expected] : intervals) {
        nv_pcap_set_watchdog_interval_ms(ms);
        EXPECT_EQ(g_pcap_control_ms.load(), expected) << ms;
    }
    nv_pcap_set_watchdog_interval_ms(0);

    const std::tuple<int32_t, int32_t, uint8_t> timings[] = {{-1, 20, 0}, {0, 20, 1}, {250, 250, 0}, {1000, 1000, 0}};
    for (const auto &[value, timeout, immediate] : timings) {
        nv_pcap_live_timing_params t = nv_pcap_live_timing(value);
        EXPECT_EQ(t.timeout_ms, timeout) << value;
        EXPECT_EQ(t.immediate, immediate) << value;
    }
}

TEST(CaptureSettings, ThirtyThirdFileIsRefusedAndTheListKept) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 32; i++) ASSERT_EQ(nv_pcap_add_file(("f" + std::to_string(i) + ".pcap").c_str()), 0);
    EXPECT_EQ(nv_pcap_add_file("extra.pcap"), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("ERR engine: Too many PCAP files (max 32)"));
    EXPECT_EQ(g_pcap_conf.pcap_file_count, 32u);
    EXPECT_STREQ(g_pcap_conf.pcap_files[31], "f31.pcap");
    EXPECT_TRUE(nv_pcap_is_enabled());
    EXPECT_EQ(nv_pcap_set_batch_dir("/a"), 0);
    EXPECT_EQ(nv_pcap_set_batch_dir("/b"), 0);
    EXPECT_STREQ(g_pcap_conf.batch_dir, "/b");
    nv_pcap_cleanup(); /* frees the settings */
    EXPECT_EQ(g_pcap_conf.pcap_file_count, 0u);
    EXPECT_EQ(g_pcap_conf.batch_dir, nullptr);
    EXPECT_FALSE(nv_pcap_is_enabled());
}

TEST(CaptureSettings, FlowLogSourceWaitsForTheFirstImage) {
    reset_plugin_runtime();
    reset_capture_state();
    testing::internal::CaptureStderr();
    pcap_set_running(true);
    EXPECT_EQ(nv_pcap_process_file("/nonexistent.pcap"), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("PCAP callback source started before the first complete runtime image"));
    pcap_set_running(false);
}

TEST_F(CaptureRun, FileListCountsEveryFrameAndFailuresMakeThePassFail) {
    const std::string good = udp_capture(dir, "good.pcap", 5);
    write_file(dir / "junk.pcap", "this is not a capture file at all");
    ASSERT_EQ(nv_pcap_add_file(good.c_str()), 0);
    ASSERT_EQ(nv_pcap_add_file((dir / "missing.pcap").c_str()), 0);
    ASSERT_EQ(nv_pcap_add_file((dir / "junk.pcap").c_str()), 0);
    int callbacks = 0;
    nv_pcap_set_loop_callback([](void *ctx, uint64_t, bool) { ++*static_cast<int *>(ctx); }, &callbacks);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_all(), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Starting offline RTC processing of 3 file(s), loop=once"));
    EXPECT_THAT(log, HasSubstr("Processed 5 packets (5 parsed)"));
    EXPECT_THAT(log, HasSubstr("ERR engine: Failed to open PCAP file '" + (dir / "missing.pcap") + "': No such file"));
    EXPECT_THAT(log, HasSubstr("WARNING engine: Failed to process file: " + (dir / "junk.pcap")));
    EXPECT_EQ(pcap_read(g_pcap_conf.packets_processed), 5u);
    EXPECT_EQ(pcap_read(g_pcap_conf.packets_inspected), 5u);
    EXPECT_EQ(pcap_read(g_pcap_conf.files_processed), 1u);
    EXPECT_EQ(pcap_read(g_pcap_conf.loops_completed), 1u);
    EXPECT_GE(callbacks, 4); /* the first frame's checkpoint and one control call per file */

    nv_input_counters input{};
    nv_stats_input_provider()(&input);
    EXPECT_EQ(input.source, static_cast<uint32_t>(NV_INPUT_SOURCE_FILE));
    EXPECT_EQ(input.received_total, 5u);
}

TEST_F(CaptureRun, NoFilesAndNoBatchFolderAreErrors) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_all(), -1);
    EXPECT_EQ(nv_pcap_process_batch(), -1);
    EXPECT_EQ(nv_pcap_poll_loop(), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("ERR engine: No PCAP files configured"));
    EXPECT_THAT(log, HasSubstr("ERR engine: No batch directory configured"));
    EXPECT_THAT(log, HasSubstr("PCAP directory watching (-q) requires inotify, which this host lacks"));
}

TEST_F(CaptureRun, BatchSkipsOtherNamesFoldersAndOverlongPaths) {
    /* A folder path that leaves room for short names only: "<dir>/<name>" above 511 bytes is skipped. */
    std::string folder = dir.path();
    while (folder.size() < 380) folder += "/" + std::string(99, 'b');
    folder += "/" + std::string(480 - folder.size() - 1, 'c');
    make_dir(folder);
    udp_capture(dir, "one.pcap", 3);
    rename((dir / "one.pcap").c_str(), (folder + "/one.pcap").c_str());
    write_file(folder + "/readme.txt", "not a capture");
    make_dir(folder + "/sub.pcap");
    write_file(folder + "/" + std::string(40, 'n') + ".pcap", "never opened");
    ASSERT_EQ(nv_pcap_set_batch_dir(folder.c_str()), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nv_pcap_process_batch(), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Found 3 PCAP file(s) in batch directory"));
    EXPECT_THAT(log, HasSubstr("ERR engine: PCAP path longer than 511 bytes, skipped: " + folder + "/" +
                               std::string(40, 'n') + ".pcap"));
    EXPECT_THAT(log, HasSubstr("WARNING engine: Skipping " + folder + "/sub.pcap: not a regular file"));
    EXPECT_THAT(log, HasSubstr("Batch processing complete: 1/3 files processed"));
    EXPECT_EQ(log.find("readme"), std::string::npos);
    EXPECT_EQ(pcap_read(g_pcap_conf.packets_processed), 3u);
}

TEST_F(CaptureRun, LoopingBatchWhereEveryFileFailsWaitsASecondBetweenPasses) {
    const std::string folder = make_dir(dir / "batch");
    write_file(folder + "/bad.pcap", "garbage");
    ASSERT_EQ(nv_pcap_set_batch_dir(folder.c_str()), 0);
    g_pcap_conf.loop = 1;
    g_pcap_conf.loop_count = 2;

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nv_pcap_process_batch(), -1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "WARNING engine: Every input failed in this pass; retrying in 1 second"), 1u);
    EXPECT_THAT(log, HasSubstr("Completed 2 loop iterations"));
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_EQ(pcap_read(g_pcap_conf.loops_completed), 2u);
}

TEST_F(CaptureRun, StandardInputPipeStopsOnSigintWithTheFramesRead) {
    ASSERT_EQ(nv_pcap_cancel_init(), 0);
    std::ifstream in(udp_capture(dir, "in.pcap", 4), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    ASSERT_EQ(write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));

    struct sigaction action {
    }, previous{};
    action.sa_handler = [](int) { nv_pcap_cancel(); };
    sigaction(SIGINT, &action, &previous);
    /* The writer keeps the pipe open: only the signal can end the replay. */
    std::thread interrupter([] {
        while (pcap_read(g_pcap_conf.packets_processed) < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGINT);
    });

    testing::internal::CaptureStderr();
    const int64_t frames = nv_pcap_process_file("-");
    const std::string log = testing::internal::GetCapturedStderr();
    interrupter.join();
    sigaction(SIGINT, &previous, nullptr);
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    close(fds[1]);

    EXPECT_EQ(frames, 4);
    EXPECT_THAT(log, HasSubstr("INFO engine: PCAP replay stopped while waiting for input"));
    EXPECT_EQ(pcap_read(g_pcap_conf.files_processed), 0u);
    EXPECT_EQ(nv_pcap_process_file("-"), 0); /* stopped: nothing more is read */
}

TEST_F(CaptureRun, RegularFileKeepsControlWorkGoingAndStopEndsIt) {
    std::vector<bytes> frames(2000, udp_frame(1000));
    const std::string path = text2pcap(dir, "big.pcap", 1, frames);
    struct seen {
        int calls = 0;
        int due = 0;
    } s;
    nv_pcap_set_loop_callback(
        [](void *ctx, uint64_t, bool control_due) {
            auto *p = static_cast<seen *>(ctx);
            p->calls++;
            if (control_due) p->due++;
            if (pcap_read(g_pcap_conf.packets_processed) >= 1024) nv_pcap_stop();
        },
        &s);
    testing::internal::CaptureStderr();
    const int64_t read = nv_pcap_process_file(path.c_str());
    testing::internal::GetCapturedStderr();
    /* Checkpoints every 256 frames: stop takes effect at the 1024th frame's checkpoint. */
    EXPECT_EQ(read, 1024);
    EXPECT_GE(s.calls, 5);
    EXPECT_GE(s.due, 1); /* the first frame always runs control work */
    EXPECT_EQ(pcap_read(g_pcap_conf.files_processed), 0u);
}
