/* Restart carry-over against real files in a private folder: save, load, claim, commit and
 * restore, the checks of the file format, and what is left alone at a mistyped path. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "flow/carryover_files.h"
#include "flow/carryover_image.h"
#include "flow_table_test_support.h"
#include "nv/nv_app_registry.h"
#include "nv/nv_carryover.h"
#include "nv/nv_config.h"
#include "nv/nv_flow_ref.h"
#include "nv/nv_packet.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace {

using namespace flowtest;

constexpr uint64_t kSavedAt = 1700000000000ull;
constexpr const char *kBoot = "3b1f0c5e-0d43-4c39-9a53-2f7a1f0e6b11";

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

struct Endpoint {
    nv_ip_addr ip;
    uint16_t port;
};

/* A flow as the table holds it, for the restore step. */
struct LooseFlow {
    nv_flow flow{};
    LooseFlow(uint8_t proto, Endpoint src, Endpoint dst) {
        flow.src_ip = src.ip;
        flow.dst_ip = dst.ip;
        flow.src_port = src.port;
        flow.dst_port = dst.port;
        flow.proto = proto;
        flow.flow_id = nv_flow_compute_id_ipaddr(&src.ip, &dst.ip, src.port, dst.port, proto);
        flow.state_flags = NV_FLOW_STATE_FRESH;
    }
};

/* payload must outlive the packet. */
nv_parsed_packet packet_with(uint8_t tcp_flags, const std::vector<uint8_t> &payload) {
    nv_parsed_packet p{};
    p.tcp_flags = tcp_flags;
    p.payload = payload.empty() ? nullptr : payload.data();
    p.payload_len = static_cast<uint16_t>(payload.size());
    return p;
}

const Endpoint kClient{v4(192, 168, 1, 10), 50000};
const Endpoint kWeb{v4(93, 184, 216, 34), 443};
const Endpoint kQuicClient{v4(192, 168, 1, 10), 50001};
const Endpoint kQuicClient2{v4(192, 168, 1, 10), 50002};
const Endpoint kTcpClient2{v4(192, 168, 1, 10), 50003};
const Endpoint kWgClient{v4(192, 168, 1, 10), 50004};
const Endpoint kWg{v4(198, 51, 100, 7), 51820};

class Carryover : public ::testing::Test {
protected:
    nvtest::temp_dir dir;
    nv_carryover_settings settings{};
    int32_t reader = -1;

    void SetUp() override {
        nv_app_registry_init(64);
        reader = nv_app_registry_thread_alloc_slot();
        ASSERT_GE(reader, 0);
        nv_app_registry_thread_online(reader);
        settings.enabled = 1;
        settings.protocols = NV_CARRYOVER_TCP | NV_CARRYOVER_QUIC | NV_CARRYOVER_WIREGUARD;
        settings.max_downtime_sec = 120;
        std::snprintf(settings.path, sizeof settings.path, "%s", path().c_str());
    }
    void TearDown() override {
        nv_carryover_load_at(nullptr, 0, "");
        nv_app_registry_thread_offline(reader);
        nv_app_registry_thread_free_slot(reader);
    }
    std::string path() const { return dir / "flows.carry"; }
    std::string claimed() const { return dir / ".nv-carryover-claim/flows.carry"; }

    /* Opens a flow on table and names it. */
    static void add(nv_flow_table *t, uint8_t proto, Endpoint src, Endpoint dst, uint16_t base_app, uint16_t app,
                    uint64_t lasted_ms = 5000) {
        nv_flow_lookup_result r = nv_flow_lookup_ipaddr(t, &src.ip, &dst.ip, src.port, dst.port, proto, 60, kSec);
        ASSERT_NE(r.flow, nullptr);
        r.flow->base_app = base_app;
        r.flow->app = app;
        r.flow->first_seen_ms = 1000;
        r.flow->last_seen_ms = 1000 + lasted_ms;
        nv_flow_release(t, r.flow);
    }

    /* Saves the usual set: TCP tls1.3, two QUIC, TCP http, WireGuard; plus flows never saved. */
    int save_usual(uint64_t at = kSavedAt, const char *boot = kBoot) {
        TablePtr t = make_table(256, 256);
        add(t.get(), 6, kClient, kWeb, 11, 33);
        add(t.get(), 6, kTcpClient2, kWeb, 10, 21);
        add(t.get(), 17, kQuicClient, kWeb, 13, 40);
        add(t.get(), 17, kQuicClient2, kWeb, 40, 40);
        add(t.get(), 17, kWgClient, kWg, 60, 60);
        add(t.get(), 6, Endpoint{v4(10, 0, 0, 1), 1000}, kWeb, 1, 2);   /* application 2: not named */
        add(t.get(), 17, Endpoint{v4(10, 0, 0, 1), 1001}, kWeb, 11, 33); /* UDP tls has no kind */
        return nv_carryover_save_at(t.get(), &settings, at, boot);
    }
};

TEST_F(Carryover, SavedFlowsComeBackOnMidStreamPacketsOnly) {
    ASSERT_EQ(save_usual(), 5);
    const std::string image = read_file(path());
    ASSERT_TRUE(carryover::image_valid(reinterpret_cast<const uint8_t *>(image.data()), image.size()));
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt + 1000, kBoot), NV_CARRYOVER_LOAD_LOADED);
    EXPECT_FALSE(exists(path()));
    EXPECT_TRUE(exists(claimed()));
    EXPECT_EQ(g_nv_carryover_remaining, 5u);

    /* The server answering first still finds the record; ACK only continues the connection. */
    LooseFlow tcp(6, kWeb, kClient);
    const nv_parsed_packet ack = packet_with(NV_TCP_ACK, {});
    EXPECT_EQ(nv_carryover_restore_slow(&tcp.flow, &ack, 1), 1);
    EXPECT_EQ(tcp.flow.app, 33);
    EXPECT_EQ(tcp.flow.base_app, 11);
    EXPECT_STREQ(tcp.flow.matched_signature, "carryover");
    EXPECT_NE(tcp.flow.state_flags & NV_FLOW_STATE_CLASSIFIED, 0);
    EXPECT_NE(tcp.flow.direction_flags & NV_FLOW_DIR_CLIENT_META_FINAL, 0);
    EXPECT_EQ(tcp.flow.action, NV_FLOW_ACTION_ALLOW);
    /* Taken once. */
    LooseFlow again(6, kClient, kWeb);
    EXPECT_EQ(nv_carryover_restore_slow(&again.flow, &ack, 1), 0);

    LooseFlow syn(6, kTcpClient2, kWeb);
    const nv_parsed_packet syn_packet = packet_with(NV_TCP_SYN, {});
    EXPECT_EQ(nv_carryover_restore_slow(&syn.flow, &syn_packet, 1), 0);
    EXPECT_EQ(syn.flow.app, 0);

    LooseFlow long_header(17, kQuicClient, kWeb), short_header(17, kQuicClient2, kWeb);
    const nv_parsed_packet empty = packet_with(0, {});
    EXPECT_EQ(nv_carryover_restore_slow(&long_header.flow, &empty, 1), 0); /* waits for a payload */
    const std::vector<uint8_t> long_bytes = {0xC3, 0, 0, 0, 1}, short_bytes = {0x43, 1, 2, 3},
                               wg_bytes = {4, 0, 0, 0, 9, 9};
    const nv_parsed_packet initial = packet_with(0, long_bytes);
    EXPECT_EQ(nv_carryover_restore_slow(&long_header.flow, &initial, 1), 0);
    const nv_parsed_packet one_rtt = packet_with(0, short_bytes);
    EXPECT_EQ(nv_carryover_restore_slow(&short_header.flow, &one_rtt, 1), 1);
    EXPECT_EQ(short_header.flow.app, 40);

    LooseFlow wg(17, kWgClient, kWg);
    const nv_parsed_packet transport = packet_with(0, wg_bytes);
    EXPECT_EQ(nv_carryover_restore_slow(&wg.flow, &transport, 1), 1);
    EXPECT_EQ(wg.flow.app, 60);

    nv_carryover_stats stats{};
    nv_carryover_get_stats(&stats);
    EXPECT_EQ(stats.usable, 5u);
    EXPECT_EQ(stats.restored, 3u);
    EXPECT_EQ(stats.new_connections, 2u);
    EXPECT_EQ(g_nv_carryover_remaining, 0u);

    /* Commit deletes the claim and arms saving; the save writes the file again. */
    EXPECT_EQ(nv_carryover_commit(), 1);
    EXPECT_FALSE(exists(claimed()));
    EXPECT_EQ(nv_carryover_save_armed(), 1);
}

TEST_F(Carryover, ConfirmedClientSideIsRestoredWithTheApplication) {
    TablePtr t = make_table(64, 64);
    nv_flow_lookup_result r = nv_flow_lookup_ipaddr(t.get(), &kWeb.ip, &kClient.ip, kWeb.port, kClient.port, 6, 60, kSec);
    r.flow->base_app = 11;
    r.flow->app = 33;
    nv_flow_confirm_client_direction(r.flow, 1); /* the client is the destination side */
    nv_flow_release(t.get(), r.flow);
    ASSERT_EQ(nv_carryover_save_at(t.get(), &settings, kSavedAt, kBoot), 1);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
    LooseFlow flow(6, kClient, kWeb);
    const nv_parsed_packet ack = packet_with(NV_TCP_ACK, {});
    ASSERT_EQ(nv_carryover_restore_slow(&flow.flow, &ack, 1), 1);
    EXPECT_EQ(flow.flow.direction_flags & (NV_FLOW_DIR_CONFIRMED | NV_FLOW_DIR_CLIENT_IS_DST), NV_FLOW_DIR_CONFIRMED);
}

TEST_F(Carryover, OnlyRestorableKindsAndAgesAreIndexed) {
    ASSERT_EQ(save_usual(), 5);
    settings.protocols = NV_CARRYOVER_TCP;
    settings.min_flow_age_sec = 5;
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
    nv_carryover_stats stats{};
    nv_carryover_get_stats(&stats);
    EXPECT_EQ(stats.usable, 2u);
    settings.min_flow_age_sec = 6;
    settings.protocols = NV_CARRYOVER_TCP | NV_CARRYOVER_QUIC | NV_CARRYOVER_WIREGUARD;
    ASSERT_EQ(nv_carryover_commit(), 1);
    ASSERT_EQ(save_usual(), 5);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
    nv_carryover_get_stats(&stats);
    EXPECT_EQ(stats.usable, 0u);
    EXPECT_EQ(g_nv_carryover_remaining, 0u);
}

TEST_F(Carryover, EmptyTableWritesAFileWithoutRecords) {
    TablePtr t = make_table(64, 64);
    ASSERT_EQ(nv_carryover_save_at(t.get(), &settings, kSavedAt, kBoot), 0);
    EXPECT_EQ(read_file(path()).size(), carryover::kHeaderBytes);
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
}

TEST_F(Carryover, BootIdentityAndDowntimeDecideWhetherTheFileCounts) {
    struct Case {
        const char *what;
        uint64_t now;
        const char *boot;
        int result;
        bool claim_stays;
    } cases[] = {
        {"another boot", kSavedAt, "other-boot", NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT, false},
        {"no boot id", kSavedAt, "", NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT, true},
        {"121 s", kSavedAt + 121000, kBoot, NV_CARRYOVER_LOAD_TOO_OLD, false},
        {"before saving", kSavedAt - 1, kBoot, NV_CARRYOVER_LOAD_TOO_OLD, false},
        {"120 s", kSavedAt + 120000, kBoot, NV_CARRYOVER_LOAD_LOADED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(save_usual(), 5);
        EXPECT_EQ(nv_carryover_load_at(&settings, c.now, c.boot), c.result);
        EXPECT_EQ(exists(claimed()), c.claim_stays);
        unlink(claimed().c_str());
    }
}

TEST_F(Carryover, RetainedFileIsNeitherDeletedNorSavedOver) {
    ASSERT_EQ(save_usual(), 5);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, ""), NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT);
    EXPECT_EQ(nv_carryover_commit(), 1);
    EXPECT_EQ(nv_carryover_save_armed(), 0);
    EXPECT_TRUE(exists(claimed()));
    /* The next start moves the claim back and reads it. */
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
}

TEST_F(Carryover, RunWithoutPacketsLeavesTheClaimForTheNextStart) {
    ASSERT_EQ(save_usual(), 5);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
    TablePtr t = make_table(64, 64);
    EXPECT_EQ(nv_carryover_save(t.get()), 0); /* never committed: not armed */
    EXPECT_TRUE(exists(claimed()));
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt + 1000, kBoot), NV_CARRYOVER_LOAD_LOADED);
    EXPECT_EQ(g_nv_carryover_remaining, 5u);
}

TEST_F(Carryover, DamagedFilesAreDeleted) {
    ASSERT_EQ(save_usual(), 5);
    const std::string good = read_file(path());
    std::string checksum = good;
    checksum[carryover::kChecksumOffset] ^= 1;
    std::string magic_only(good.substr(0, 48));
    std::vector<std::string> damaged = {checksum, good + '\0', good.substr(0, good.size() - 1), magic_only};
    for (const std::string &bytes : damaged) {
        write_file(path(), bytes);
        EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
        EXPECT_FALSE(exists(path()));
        EXPECT_FALSE(exists(claimed()));
    }
}

std::vector<uint8_t> image_with_names(const std::vector<std::string> &names) {
    carryover::record r{};
    r.kind = 1;
    r.version = 4;
    r.app_name = 0;
    r.base_name = carryover::kNoName;
    return carryover::build({r}, names, kSavedAt, kBoot);
}

TEST(CarryoverImage, NameRulesAndRecordFields) {
    struct Case {
        const char *what;
        std::vector<std::string> names;
        bool valid;
    } cases[] = {
        {"ascending", {"dns", "tls"}, true},
        {"out of order", {"tls", "dns"}, false},
        {"repeated", {"tls", "tls"}, false},
        {"empty name", {""}, false},
        {"47 bytes", {std::string(47, 'a')}, true},
        {"48 bytes", {std::string(48, 'a')}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = image_with_names(c.names);
        EXPECT_EQ(carryover::image_valid(image.data(), image.size()), c.valid);
    }
    std::vector<uint8_t> bad_kind = image_with_names({"tls"});
    bad_kind[carryover::kHeaderBytes] = 3;
    const uint64_t sum = carryover::checksum(bad_kind.data(), bad_kind.size());
    for (int i = 0; i < 8; i++) bad_kind[carryover::kChecksumOffset + i] = static_cast<uint8_t>(sum >> (8 * i));
    EXPECT_FALSE(carryover::image_valid(bad_kind.data(), bad_kind.size()));
    EXPECT_FALSE(carryover::image_valid(nullptr, 0));
}

TEST_F(Carryover, ForeignEntriesAtThePathStayWhereTheyAre) {
    struct Case {
        const char *what;
        void (*make)(const std::string &path, const std::string &dir);
    } cases[] = {
        {"foreign file", [](const std::string &p, const std::string &) { write_file(p, "my notes, not flows\n"); }},
        {"empty file", [](const std::string &p, const std::string &) { write_file(p, ""); }},
        {"fifo", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"symlink", [](const std::string &p, const std::string &d) {
             write_file(d + "/target", "NVCARRY");
             ASSERT_EQ(symlink((d + "/target").c_str(), p.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(path(), dir.path());
        struct stat before{};
        ASSERT_EQ(lstat(path().c_str(), &before), 0);
        for (uint8_t enabled : {1, 0}) {
            settings.enabled = enabled;
            EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
            struct stat after{};
            ASSERT_EQ(lstat(path().c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_size, before.st_size);
            if (enabled) {
                EXPECT_EQ(nv_carryover_commit(), 1);
                EXPECT_EQ(nv_carryover_save_armed(), 0);
            }
        }
        settings.enabled = 1;
        unlink(path().c_str());
    }
    /* Foreign bytes in the claim folder stay too. */
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NO_FLOWS);
    write_file(claimed(), "not ours");
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
    EXPECT_EQ(read_file(claimed()), "not ours");
}

TEST_F(Carryover, SaveNeverReplacesAForeignFile) {
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NO_FLOWS);
    ASSERT_EQ(nv_carryover_commit(), 1);
    write_file(path(), "appeared during the run");
    TablePtr t = make_table(64, 64);
    EXPECT_EQ(nv_carryover_save_at(t.get(), &settings, kSavedAt, kBoot), -1);
    EXPECT_EQ(read_file(path()), "appeared during the run");
}

TEST_F(Carryover, DisabledRemovesOnlyCarryoverFiles) {
    ASSERT_EQ(save_usual(), 5);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, ""), NV_CARRYOVER_LOAD_KEPT_OR_OLD_BOOT);
    ASSERT_EQ(save_usual(), 5);
    ASSERT_TRUE(exists(claimed()));
    settings.enabled = 0;
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NOTHING);
    EXPECT_FALSE(exists(path()));
    EXPECT_FALSE(exists(claimed()));
    EXPECT_EQ(nv_carryover_commit(), 0);
    /* Nothing left behind: the claim folder is not even looked for. */
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NOTHING);
}

TEST_F(Carryover, PathsAndSideFoldersThatCannotServe) {
    std::snprintf(settings.path, sizeof settings.path, "%s/", dir.path().c_str());
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
    TablePtr t = make_table(64, 64);
    EXPECT_EQ(nv_carryover_save_at(t.get(), &settings, kSavedAt, kBoot), -1);
    EXPECT_EQ(nv_carryover_save_at(t.get(), &settings, kSavedAt, ""), -1);
    settings.enabled = 0;
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NOTHING);

    settings.enabled = 1;
    std::snprintf(settings.path, sizeof settings.path, "%s", path().c_str());
    ASSERT_EQ(mkdir((dir / ".nv-carryover-claim").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir / ".nv-carryover-claim").c_str(), 0770), 0);
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
    EXPECT_EQ(nv_carryover_commit(), 0);
    ASSERT_EQ(chmod((dir / ".nv-carryover-claim").c_str(), 0700), 0);
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NO_FLOWS);

    std::snprintf(settings.path, sizeof settings.path, "%s", (dir / "missing/flows").c_str());
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
    settings.enabled = 0;
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NOTHING);
}

TEST_F(Carryover, ALockHeldElsewhereKeepsThisRunOff) {
    NV_NEED_ORACLE(nvtest::have_program("flock"), "flock (util-linux)");
    ASSERT_EQ(save_usual(), 5);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NO_FLOWS + 1);
    nv_carryover_load_at(nullptr, 0, "");
    /* util-linux flock holds the lock file until its input closes. */
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const std::string lock_file = dir / ".nv-carryover-lock/flows.carry";
    const pid_t child = fork();
    if (child == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        execlp("flock", "flock", "-x", lock_file.c_str(), "sh", "-c", "echo held; cat >/dev/null", (char *)nullptr);
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    char line[8] = {};
    ASSERT_GT(read(from_child[0], line, sizeof line), 0);
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_IGNORED);
    EXPECT_EQ(nv_carryover_commit(), 0);
    EXPECT_TRUE(exists(claimed())); /* the claim of the first load is untouched */
    settings.enabled = 0;
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_NOTHING);
    EXPECT_TRUE(exists(claimed()));
    close(to_child[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(from_child[0]);
    settings.enabled = 1;
    EXPECT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
}

TEST_F(Carryover, OneSlotIsTakenByExactlyOneWorker) {
    ASSERT_EQ(save_usual(), 5);
    ASSERT_EQ(nv_carryover_load_at(&settings, kSavedAt, kBoot), NV_CARRYOVER_LOAD_LOADED);
    std::atomic<int> restored{0}, ready{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&] {
            LooseFlow flow(6, kClient, kWeb);
            const nv_parsed_packet ack = packet_with(NV_TCP_ACK, {});
            ready.fetch_add(1);
            while (ready.load() < 4) std::this_thread::yield();
            restored.fetch_add(nv_carryover_restore_slow(&flow.flow, &ack, 1));
        });
    for (std::thread &t : workers) t.join();
    EXPECT_EQ(restored.load(), 1);
    EXPECT_EQ(g_nv_carryover_remaining, 4u);
}

TEST(CarryoverBootId, ReadsThisMachinesIdentity) {
    char id[NV_CARRYOVER_BOOT_ID_BYTES];
    nv_carryover_boot_id(id);
    EXPECT_EQ(std::string(id), read_file("/proc/sys/kernel/random/boot_id").substr(0, 36));
}

} /* namespace */
