#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "history_test_support.h"

namespace {

constexpr uint64_t kDay = 1709251200000ull; /* 2024-03-01T00:00:00Z */

htest::flow_row rec(uint64_t ts) {
    htest::flow_row r;
    r.log_ts = ts;
    return r;
}

std::vector<std::string> sources_of(const htest::answer &a) {
    std::vector<std::string> out;
    const cJSON *s;
    cJSON_ArrayForEach(s, a.get("sources")) out.push_back(cJSON_GetStringValue(s));
    std::sort(out.begin(), out.end());
    return out;
}

uint64_t tree_bytes(const std::string &dir) {
    uint64_t n = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

/* Moves a day directory's times into the past so the cache may keep it. */
void age(const std::string &dir) {
    struct timespec t[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
    utimensat(AT_FDCWD, dir.c_str(), t, 0);
}

TEST(HistoryStatus, CountsFilesBytesAndSpan) {
    htest::store s;
    s.write({rec(kDay + 5), rec(kDay + 9)}, "a");
    s.write({rec(kDay + 86400000 + 1)}, "b");
    const uint64_t counted = tree_bytes(s.source_dir());
    char day[32];
    nv_parquet_format_day_dir(kDay, day, sizeof day);
    const std::string d = s.source_dir() + "/" + day;
    std::ofstream(d + "/resources-900000-900000-r.parquet") << "12345";
    std::ofstream(d + "/.flows-1-2-t.parquet.tmp") << "tmp";
    std::ofstream(d + "/flows-5-9-a.parquet.shipped") << "";
    std::ofstream(d + "/notes.txt") << "foreign";
    std::filesystem::create_directories(s.root() + "/source=other");
    std::filesystem::create_directories(s.root() + "/source=..");

    nv_history_cache *cache = nv_history_cache_create();
    for (nv_history_cache *c : {static_cast<nv_history_cache *>(nullptr), cache}) {
        htest::answer a(nv_history_status(s.root().c_str(), "local", c));
        ASSERT_EQ(a.error_code, "") << a.message;
        EXPECT_EQ(sources_of(a), (std::vector<std::string>{"local", "other"}));
        EXPECT_EQ(a.num("flows_files"), 2);
        EXPECT_EQ(a.num("bytes"), double(counted + 5));
        EXPECT_EQ(a.num("oldest_log_ts"), double(kDay + 5));
        EXPECT_EQ(a.num("newest_log_ts"), double(kDay + 86400000 + 1));
    }

    /* The cached day is read again once its directory changed. */
    age(d);
    htest::answer warm(nv_history_status(s.root().c_str(), "local", cache));
    s.write({rec(kDay + 100)}, "c");
    htest::answer after(nv_history_status(s.root().c_str(), "local", cache));
    EXPECT_EQ(after.num("flows_files"), 3);

    htest::answer other(nv_history_status(s.root().c_str(), "other", cache));
    EXPECT_EQ(other.num("flows_files"), 0);
    EXPECT_EQ(other.num("bytes"), 0);
    EXPECT_TRUE(cJSON_IsNull(other.get("oldest_log_ts")));
    EXPECT_TRUE(cJSON_IsNull(other.get("newest_log_ts")));
    nv_history_cache_free(cache);
}

TEST(HistoryStatus, MissingRootIsEmptyAndAFileRootFails) {
    pqtest::temp_dir dir;
    htest::answer a(nv_history_status((dir.path() + "/none").c_str(), "local", nullptr));
    ASSERT_EQ(a.error_code, "");
    EXPECT_EQ(cJSON_GetArraySize(a.get("sources")), 0);
    EXPECT_EQ(a.num("flows_files"), 0);
    std::ofstream(dir.path() + "/file") << "x";
    htest::answer b(nv_history_status((dir.path() + "/file").c_str(), "local", nullptr));
    EXPECT_EQ(b.error_code, "internal_error");
    EXPECT_EQ(b.message, "cannot list the history files");
}

} /* namespace */
