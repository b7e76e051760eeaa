/* Names of the Parquet store: what is accepted, what is refused, and that what we format
 * parses back to the same values. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nv/nv_parquet_store.h"

namespace {

TEST(ParquetStoreNames, SourceIdRule) {
    const std::string max63(63, 'a');
    struct Case {
        const char *id;
        int valid;
    } cases[] = {
        {"a", 1},
        {"local", 1},
        {"Edge-01.site_B", 1},
        {max63.c_str(), 1},
        {".a", 1},
        {"..a", 1},
        {"", 0},
        {".", 0},
        {"..", 0},
        {"a/b", 0},
        {"a b", 0},
        {"caf\xc3\xa9", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(nv_parquet_source_id_valid(c.id), c.valid) << c.id;
    EXPECT_EQ(nv_parquet_source_id_valid(std::string(64, 'a').c_str()), 0);
    EXPECT_EQ(nv_parquet_source_id_valid(nullptr), 0);
}

TEST(ParquetStoreNames, SourceDirAndLockName) {
    char buf[128];
    EXPECT_EQ(nv_parquet_format_source_dir("local", buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "source=local");
    EXPECT_EQ(nv_parquet_format_lock_name("local", buf, sizeof buf), 18);
    EXPECT_STREQ(buf, ".source=local.lock");
    EXPECT_EQ(nv_parquet_format_source_dir("..", buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_lock_name("a/b", buf, sizeof buf), -1);
    /* Truncation is failure, with the terminator counted. */
    EXPECT_EQ(nv_parquet_format_source_dir("local", buf, 12), -1);
    EXPECT_EQ(nv_parquet_format_source_dir("local", buf, 13), 12);

    char id[64];
    EXPECT_EQ(nv_parquet_parse_source_dir("source=edge.1", id, sizeof id), 1);
    EXPECT_STREQ(id, "edge.1");
    EXPECT_EQ(nv_parquet_parse_source_dir("source=edge.1", id, 6), 0);
    for (const char *bad : {"source=", "source=..", "Source=a", "source=a b", "day=2024-01-01"})
        EXPECT_EQ(nv_parquet_parse_source_dir(bad, id, sizeof id), 0) << bad;
}

TEST(ParquetStoreNames, FileNamesAccepted) {
    nv_parquet_file_name f;
    ASSERT_EQ(nv_parquet_parse_file_name("flows-0-0-a.parquet", &f), 1);
    EXPECT_EQ(f.kind, NV_PARQUET_KIND_FLOWS);
    EXPECT_EQ(f.min, 0u);
    EXPECT_EQ(f.max, 0u);
    EXPECT_STREQ(f.suffix, "a");

    ASSERT_EQ(nv_parquet_parse_file_name("usage-1718000000000-1718000900000-0123456789abcdef1.parquet", &f), 1);
    EXPECT_EQ(f.kind, NV_PARQUET_KIND_USAGE);
    EXPECT_EQ(f.min, 1718000000000u);
    EXPECT_EQ(f.max, 1718000900000u);
    EXPECT_STREQ(f.suffix, "0123456789abcdef1");

    const std::string suffix39(39, 'z');
    ASSERT_EQ(nv_parquet_parse_file_name(
                  ("resources-18446744073709551615-18446744073709551615-" + suffix39 + ".parquet").c_str(), &f),
              1);
    EXPECT_EQ(f.kind, NV_PARQUET_KIND_RESOURCES);
    EXPECT_EQ(f.max, UINT64_MAX);
    EXPECT_EQ(suffix39, f.suffix);
}

TEST(ParquetStoreNames, FileNamesRefused) {
    const std::string suffix40(40, 'a');
    const std::string long_suffix = "flows-1-2-" + suffix40 + ".parquet";
    const char *cases[] = {
        "flows-01-2-a.parquet", /* leading zero */
        "flows-3-2-a.parquet", /* min above max */
        "flows-1-2-A.parquet", /* capital in the suffix */
        "flows-1-2-.parquet", /* empty suffix */
        long_suffix.c_str(), /* 40-character suffix */
        "flows-1-2-a.parque", /* shortened extension */
        "flows-1-2-a.parquet.tmp",
        "flows-18446744073709551616-18446744073709551616-a.parquet", /* 2^64 */
        "flows--2-a.parquet", /* empty number */
        "flows-1-2.parquet", /* no suffix part */
        "flows-1-2-a-b.parquet", /* hyphen in the suffix */
        "flows-.parquet",
        "Flows-1-2-a.parquet",
        "stats-1-2-a.parquet",
        ".flows-1-2-a.parquet.tmp", /* temporary name */
        "flows-1-2-a.parquet.shipped", /* marker */
    };
    nv_parquet_file_name f;
    for (const char *name : cases) EXPECT_EQ(nv_parquet_parse_file_name(name, &f), 0) << name;
}

TEST(ParquetStoreNames, FileNameFormatRoundTrip) {
    char buf[128];
    nv_parquet_file_name f;
    for (uint32_t kind : {NV_PARQUET_KIND_FLOWS, NV_PARQUET_KIND_USAGE, NV_PARQUET_KIND_RESOURCES}) {
        int n = nv_parquet_format_file_name(kind, 1718000000000u, UINT64_MAX, "00ab3f", buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
        ASSERT_EQ(nv_parquet_parse_file_name(buf, &f), 1) << buf;
        EXPECT_EQ(f.kind, kind);
        EXPECT_EQ(f.min, 1718000000000u);
        EXPECT_EQ(f.max, UINT64_MAX);
        EXPECT_STREQ(f.suffix, "00ab3f");
    }
    EXPECT_STREQ((nv_parquet_format_file_name(1, 5, 7, "x", buf, sizeof buf), buf), "flows-5-7-x.parquet");
    EXPECT_EQ(nv_parquet_format_file_name(0, 1, 2, "a", buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_file_name(4, 1, 2, "a", buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_file_name(1, 3, 2, "a", buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_file_name(1, 1, 2, "", buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_file_name(1, 1, 2, "Ab", buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_file_name(1, 1, 2, std::string(40, 'a').c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(nv_parquet_format_file_name(1, 5, 7, "x", buf, 19), -1); /* "flows-5-7-x.parquet" is 19 */
}

TEST(ParquetStoreNames, DayDirectories) {
    char buf[32];
    EXPECT_EQ(nv_parquet_format_day_dir(86399999, buf, sizeof buf), 14);
    EXPECT_STREQ(buf, "day=1970-01-01");
    nv_parquet_format_day_dir(86400000, buf, sizeof buf);
    EXPECT_STREQ(buf, "day=1970-01-02");
    nv_parquet_format_day_dir(1709251199999u, buf, sizeof buf); /* last ms of 2024-02-29 */
    EXPECT_STREQ(buf, "day=2024-02-29");
    nv_parquet_format_day_dir(253402300799999u, buf, sizeof buf);
    EXPECT_STREQ(buf, "day=9999-12-31");
    EXPECT_EQ(nv_parquet_format_day_dir(0, buf, 14), -1);
    EXPECT_EQ(nv_parquet_format_day_dir(253402300800000u, buf, sizeof buf), -1); /* year 10000 */
    EXPECT_EQ(nv_parquet_format_day_dir(UINT64_MAX, buf, sizeof buf), -1);

    uint64_t ms = 1;
    ASSERT_EQ(nv_parquet_parse_day_dir("day=1970-01-01", &ms), 1);
    EXPECT_EQ(ms, 0u);
    ASSERT_EQ(nv_parquet_parse_day_dir("day=2024-02-29", &ms), 1);
    EXPECT_EQ(ms, 1709164800000u);
    ASSERT_EQ(nv_parquet_parse_day_dir("day=2000-02-29", &ms), 1); /* 400-year leap rule */
    EXPECT_EQ(ms, 951782400000u);

    for (const char *bad : {"day=2023-02-29", "day=1900-02-29", "day=2024-02-30", "day=2024-2-05", "day=1969-12-31",
                            "day=2024-02-29x", "day=2024-02-29/", "day=2024-13-01", "day=2024-00-10", "day=2024-04-31",
                            "day=20240-01-01", "day=2024--01", "day=", "Day=2024-01-01", "day=2024-01-01 "})
        EXPECT_EQ(nv_parquet_parse_day_dir(bad, &ms), 0) << bad;

    /* Every day of a few years formats and parses back to its own midnight. */
    for (uint64_t day = 19000; day < 19000 + 3 * 366; ++day) {
        ASSERT_GT(nv_parquet_format_day_dir(day * NV_PARQUET_DAY_MS + 12345, buf, sizeof buf), 0);
        ASSERT_EQ(nv_parquet_parse_day_dir(buf, &ms), 1) << buf;
        ASSERT_EQ(ms, day * NV_PARQUET_DAY_MS) << buf;
    }
}

} /* namespace */
