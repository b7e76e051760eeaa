/* Retention passes over a real store tree. File contents do not matter to retention, only
 * names and sizes, so large stores are sparse files. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config_test_support.h"
#include "nv/nv_parquet_config.h"
#include "nv/nv_parquet_store.h"
#include "store/parquet_retention.h"

namespace {

constexpr uint64_t kDay = NV_PARQUET_DAY_MS;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kJan1 = 1704067200000u; /* 2024-01-01 00:00 UTC */

class ParquetRetention : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp / "store";
        src = root + "/source=local";
        cJSON *obj = cJSON_CreateObject();
        cJSON_AddStringToObject(obj, "path", root.c_str());
        ASSERT_EQ(nv_parquet_config_parse(obj, &cfg, nullptr, 0), 0);
        cJSON_Delete(obj);
        cfg.max_age_ms = 0;
        cfg.max_size_bytes = 0;
    }

    static std::string day_of(uint64_t ms) {
        char d[32];
        nv_parquet_format_day_dir(ms, d, sizeof d);
        return d;
    }
    static std::string name(uint32_t kind, uint64_t min, uint64_t max, const char *suffix = "a") {
        char n[128];
        nv_parquet_format_file_name(kind, min, max, suffix, n, sizeof n);
        return n;
    }
    /* A file of the given size in the day directory of `day_ms`; returns its relative path. */
    std::string put(uint64_t day_ms, const std::string &file, uint64_t size = 100) {
        std::string dir = src + "/" + day_of(day_ms);
        EXPECT_EQ(nv_parquet_make_dirs(dir.c_str()), 0);
        int fd = ::open((dir + "/" + file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return day_of(day_ms) + "/" + file;
    }
    /* Flows and usage files of one stem, rows from min to max. */
    std::pair<std::string, std::string> put_pair(uint64_t min, uint64_t max, uint64_t flows_size = 100,
                                                 const char *suffix = "a") {
        return {put(min, name(NV_PARQUET_KIND_FLOWS, min, max, suffix), flows_size),
                put(min, name(NV_PARQUET_KIND_USAGE, min, max, suffix), 10)};
    }
    static std::string base(const std::string &rel) { return rel.substr(rel.find('/') + 1); }
    bool has(const std::string &rel) const {
        struct stat st;
        return ::lstat((src + "/" + rel).c_str(), &st) == 0;
    }
    void run(uint64_t now) { nv_parquet_retention_pass(&cfg, now); }

    nv_test::PrivateDir tmp;
    std::string root, src;
    nv_parquet_backend_config cfg{};
};

TEST_F(ParquetRetention, WithoutLimitsOnlyTemporariesGo) {
    auto old = put_pair(kJan1, kJan1 + 1000);
    std::string tmp1 = put(kJan1, "." + base(old.first) + ".tmp");
    std::string tmp2 = put(kJan1, ".x.tmp");
    std::string short_tmp = put(kJan1, ".tmp");
    std::string plain_tmp = put(kJan1, "flows.tmp");
    std::string other = put(kJan1, "notes.txt");
    ASSERT_EQ(::mkdir((src + "/" + day_of(kJan1) + "/.dir.tmp").c_str(), 0700), 0);

    run(kJan1 + 1000 * kDay);
    EXPECT_TRUE(has(old.first));
    EXPECT_TRUE(has(old.second));
    EXPECT_FALSE(has(tmp1));
    EXPECT_FALSE(has(tmp2));
    EXPECT_TRUE(has(short_tmp));
    EXPECT_TRUE(has(plain_tmp));
    EXPECT_TRUE(has(other));
    EXPECT_TRUE(has(day_of(kJan1) + "/.dir.tmp"));

    /* Disabled settings are the writer's business: a pass that is asked for still runs. */
    cfg.retention_enabled = false;
    cfg.max_age_ms = kDay;
    run(kJan1 + 1000 * kDay);
    EXPECT_FALSE(has(old.first));
}

TEST_F(ParquetRetention, AgeLimitDeletesGroupsAndEmptiedDays) {
    cfg.max_age_ms = 10 * kDay;
    const uint64_t now = kJan1 + 20 * kDay;
    auto expired = put_pair(kJan1, kJan1 + 5000); /* whole day goes */
    auto edge = put_pair(kJan1 + 2 * kDay, now - 10 * kDay); /* max + age == now: kept */
    auto just_over = put_pair(kJan1 + 3 * kDay, now - 10 * kDay - 1); /* max + age < now */
    std::string orphan_marker = put(kJan1 + 3 * kDay, name(NV_PARQUET_KIND_FLOWS, 1, 2, "z") + ".shipped");
    std::string marker = put(kJan1, base(expired.first) + ".shipped");
    std::string res_old = put(kJan1 + kDay, name(NV_PARQUET_KIND_RESOURCES, kJan1 + kDay, kJan1 + kDay + 900000));
    auto young = put_pair(now - kDay, now - kDay + 1);

    run(now);
    EXPECT_FALSE(has(expired.first));
    EXPECT_FALSE(has(expired.second));
    EXPECT_FALSE(has(marker));
    EXPECT_FALSE(has(day_of(kJan1))); /* emptied */
    EXPECT_FALSE(has(res_old));
    EXPECT_FALSE(has(day_of(kJan1 + kDay)));
    EXPECT_TRUE(has(edge.first));
    EXPECT_TRUE(has(edge.second));
    EXPECT_FALSE(has(just_over.first));
    EXPECT_FALSE(has(just_over.second));
    EXPECT_TRUE(has(orphan_marker)); /* a day still holding anything stays */
    EXPECT_TRUE(has(young.first));
    EXPECT_TRUE(has(young.second));

    /* Nothing left to do: a second pass changes nothing. */
    run(now);
    EXPECT_TRUE(has(edge.first));
    EXPECT_TRUE(has(orphan_marker));
}

TEST_F(ParquetRetention, SizeLimitRemovesOldestUntilWithin) {
    cfg.max_age_ms = 365 * kDay; /* nothing is old enough to go by age */
    cfg.max_size_bytes = 4096 * kMiB;
    /* Five groups of 1 GiB + 10 bytes; the oldest by newest row goes first, whichever day it
     * is in, until the total is at or below 4 GiB: two groups. */
    auto g3 = put_pair(kJan1 + 2 * kDay, kJan1 + 2 * kDay + 10, 1024 * kMiB);
    auto g1 = put_pair(kJan1, kJan1 + 10, 1024 * kMiB);
    auto g2 = put_pair(kJan1 + 10, kJan1 + 20, 1024 * kMiB, "b");
    auto g4 = put_pair(kJan1 + 3 * kDay, kJan1 + 3 * kDay + 10, 1024 * kMiB);
    auto g5 = put_pair(kJan1 + 4 * kDay, kJan1 + 4 * kDay + 10, 1024 * kMiB);

    run(kJan1 + 5 * kDay);
    EXPECT_FALSE(has(g1.first));
    EXPECT_FALSE(has(g1.second));
    EXPECT_FALSE(has(g2.first));
    EXPECT_FALSE(has(day_of(kJan1)));
    for (const auto &g : {g3, g4, g5}) {
        EXPECT_TRUE(has(g.first)) << g.first;
        EXPECT_TRUE(has(g.second)) << g.second;
    }

    /* Exactly at the limit is within it. */
    cfg.max_size_bytes = 3 * 1024 * kMiB + 30;
    run(kJan1 + 5 * kDay);
    EXPECT_TRUE(has(g3.first));
}

TEST_F(ParquetRetention, ShippedMarkersHoldBackFlowsAndResources) {
    cfg.max_age_ms = kDay;
    cfg.require_shipped_marker = true;
    const uint64_t now = kJan1 + 30 * kDay;
    auto older = put_pair(kJan1, kJan1 + 10);
    auto unmarked = put_pair(kJan1 + kDay, kJan1 + kDay + 10);
    auto newer = put_pair(kJan1 + 2 * kDay, kJan1 + 2 * kDay + 10);
    put(kJan1, base(older.first) + ".shipped");
    put(kJan1 + 2 * kDay, base(newer.first) + ".shipped");
    std::string res_unmarked =
        put(kJan1 + 3 * kDay, name(NV_PARQUET_KIND_RESOURCES, kJan1 + 3 * kDay, kJan1 + 3 * kDay));
    std::string res_marked = put(kJan1 + 4 * kDay, name(NV_PARQUET_KIND_RESOURCES, kJan1 + 4 * kDay, kJan1 + 4 * kDay));
    put(kJan1 + 4 * kDay, base(res_marked) + ".shipped");
    /* A usage file alone needs no marker. */
    std::string usage_alone = put(kJan1 + 5 * kDay, name(NV_PARQUET_KIND_USAGE, kJan1 + 5 * kDay, kJan1 + 5 * kDay));

    run(now);
    EXPECT_FALSE(has(older.first));
    EXPECT_FALSE(has(older.second));
    EXPECT_FALSE(has(older.first + ".shipped"));
    EXPECT_TRUE(has(unmarked.first));
    EXPECT_TRUE(has(unmarked.second));
    EXPECT_FALSE(has(newer.first));
    EXPECT_FALSE(has(newer.second));
    EXPECT_TRUE(has(res_unmarked));
    EXPECT_FALSE(has(res_marked));
    EXPECT_FALSE(has(res_marked + ".shipped"));
    EXPECT_FALSE(has(usage_alone));

    /* Once shipped, it goes at the next pass. */
    put(kJan1 + kDay, base(unmarked.first) + ".shipped");
    run(now);
    EXPECT_FALSE(has(unmarked.first));
    EXPECT_FALSE(has(day_of(kJan1 + kDay)));
}

TEST_F(ParquetRetention, UsageAloneStaysWhileItsFlowsFileExists) {
    cfg.max_age_ms = kDay;
    const uint64_t now = kJan1 + 30 * kDay;
    /* The flows file of this stem is on disk but not a regular file, so it is not listed. */
    const std::string usage = name(NV_PARQUET_KIND_USAGE, kJan1, kJan1 + 10);
    const std::string flows = name(NV_PARQUET_KIND_FLOWS, kJan1, kJan1 + 10);
    std::string usage_rel = put(kJan1, usage);
    std::string day = src + "/" + day_of(kJan1);
    ASSERT_EQ(::symlink("elsewhere", (day + "/" + flows).c_str()), 0);
    std::string lone = put(kJan1, name(NV_PARQUET_KIND_USAGE, kJan1 + 20, kJan1 + 30));

    run(now);
    EXPECT_TRUE(has(usage_rel));
    EXPECT_FALSE(has(lone));

    ASSERT_EQ(::unlink((day + "/" + flows).c_str()), 0);
    run(now);
    EXPECT_FALSE(has(usage_rel));
    EXPECT_FALSE(has(day_of(kJan1)));
}

TEST_F(ParquetRetention, MissingOrForeignSourceIsLeftAlone) {
    cfg.max_age_ms = 1;
    run(kJan1); /* no store at all */
    EXPECT_NE(::access(root.c_str(), F_OK), 0);

    /* A source directory that is a symbolic link is not followed. */
    auto kept = put_pair(kJan1, kJan1 + 1);
    ASSERT_EQ(::rename(src.c_str(), (root + "/real").c_str()), 0);
    ASSERT_EQ(::symlink("real", src.c_str()), 0);
    run(kJan1 + 100 * kDay);
    EXPECT_EQ(::access((root + "/real/" + kept.first).c_str(), F_OK), 0);
}

} /* namespace */
