// Files the reader cannot read must fail with a clear error, never yield a wrong value:
// features DuckDB writes that the kit does not read, and damaged files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "parquet_test_support.h"
#include "support/oracle.h"

using namespace pqtest;

namespace {

std::vector<uint8_t> slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void spill(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct duckdb_case {
    const char *name;
    const char *select;
    const char *options;
    const char *message;  // part of the reader's error
};

// Each file holds features the kit refuses; reading every column must fail somewhere.
const duckdb_case duckdb_cases[] = {
    {"dictionary_pages", "select (i % 3)::varchar as s from range(1000) t(i)", "compression uncompressed", "dictionary"},
    {"snappy", "select i::bigint as n from range(1000) t(i)", "compression snappy", "snappy"},
    {"gzip", "select i::bigint as n from range(1000) t(i)", "compression gzip", "gzip"},
    {"data_page_v2", "select i::bigint as n from range(1000) t(i)", "compression uncompressed, parquet_version v2", "encoding"},
    {"nested_struct", "select {'a': i, 'b': 'x'} as st from range(10) t(i)", "compression uncompressed", "nested"},
    {"nested_list", "select [i, i + 1] as l from range(10) t(i)", "compression uncompressed", "nested"},
};

class DuckdbFeatures : public ::testing::TestWithParam<duckdb_case> {};

TEST_P(DuckdbFeatures, AreRefusedCleanly) {
    NV_NEED_ORACLE(tools_present(), "the independent readers in " + tools_dir());
    const duckdb_case &c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("d.parquet");
    std::string out, err;
    ASSERT_EQ(run_oracle({"sql", std::string("copy (") + c.select + ") to '" + path + "' (format parquet, " + c.options + ")"},
                         out, &err), 0) << err;
    const read_result r = read_table(path);
    EXPECT_LT(r.status, 0) << "the kit read a file with " << c.name;
    EXPECT_TRUE(r.status == CARQUET_ERROR_UNSUPPORTED || r.status == CARQUET_ERROR_CORRUPT) << r.status;
    EXPECT_FALSE(r.message.empty());
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Features, DuckdbFeatures, ::testing::ValuesIn(duckdb_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A small valid file to damage.
std::vector<uint8_t> good_file(const temp_dir &dir, int32_t compression) {
    table t;
    t.columns = {{"n", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED},
                 {"s", CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_STRING, CARQUET_OPTIONAL}};
    for (int i = 0; i < 40; ++i) t.rows.push_back({std::to_string(i * 11), i % 4 ? cell{"v" + std::to_string(i)} : cell{}});
    t.kv = {{"k", "v"}};
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    o.compression = compression;
    const std::string p = dir.file("good.parquet");
    EXPECT_EQ(write_table(p, t, o, 15), CARQUET_OK);
    return slurp(p);
}

TEST(Damaged, EveryTruncationIsAnError) {
    temp_dir dir;
    for (int32_t codec : {CARQUET_COMPRESSION_UNCOMPRESSED, CARQUET_COMPRESSION_ZSTD}) {
        const std::vector<uint8_t> bytes = good_file(dir, codec);
        ASSERT_EQ(read_table(dir.file("good.parquet")).status, CARQUET_OK);
        for (size_t n = 0; n < bytes.size(); ++n) {
            const std::string p = dir.file("cut.parquet");
            spill(p, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
            const read_result r = read_table(p);
            ASSERT_LT(r.status, 0) << "a file cut to " << n << " of " << bytes.size() << " bytes was read";
            ASSERT_FALSE(r.message.empty());
        }
    }
}

TEST(Damaged, BadMagicAndFooterLengthsAreRefused) {
    temp_dir dir;
    const std::vector<uint8_t> good = good_file(dir, CARQUET_COMPRESSION_ZSTD);
    const size_t n = good.size();
    const uint32_t len = good[n - 8] | good[n - 7] << 8 | good[n - 6] << 16 | static_cast<uint32_t>(good[n - 5]) << 24;
    struct damage {
        const char *name;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    auto le = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    const damage cases[] = {
        {"head magic", 0, {'P', 'A', 'R', '2'}},
        {"tail magic", n - 4, {'P', 'A', 'R', '0'}},
        {"encrypted footer magic", n - 4, {'P', 'A', 'R', 'E'}},
        {"footer length past the file", n - 8, le(static_cast<uint32_t>(n))},
        {"footer length huge", n - 8, le(0xFFFFFFFFu)},
        {"footer length zero", n - 8, le(0)},
        {"footer length one short", n - 8, le(len - 1)},
        {"footer length one long", n - 8, le(len + 1)},
    };
    for (const damage &d : cases) {
        std::vector<uint8_t> b = good;
        std::copy(d.bytes.begin(), d.bytes.end(), b.begin() + static_cast<long>(d.at));
        const std::string p = dir.file("bad.parquet");
        spill(p, b);
        const read_result r = read_table(p);
        EXPECT_LT(r.status, 0) << d.name;
        EXPECT_FALSE(r.message.empty()) << d.name;
    }
}

TEST(Damaged, CorruptCompressedPageIsAnErrorNotData) {
    temp_dir dir;
    std::vector<uint8_t> b = good_file(dir, CARQUET_COMPRESSION_ZSTD);
    // The first page's zstd frame begins after the 4-byte magic and its header; scramble
    // bytes inside the first column chunk, well before the footer.
    for (size_t i = 20; i < 40; ++i) b[i] ^= 0x5A;
    const std::string p = dir.file("z.parquet");
    spill(p, b);
    const read_result r = read_table(p);
    EXPECT_LT(r.status, 0);
}

TEST(Damaged, ReaderOnAStreamLeavesTheStreamToTheCaller) {
    temp_dir dir;
    const std::vector<uint8_t> b = good_file(dir, CARQUET_COMPRESSION_UNCOMPRESSED);
    FILE *f = fmemopen(const_cast<uint8_t *>(b.data()), b.size(), "rb");
    ASSERT_NE(f, nullptr);
    carquet_error err{};
    carquet_reader *r = carquet_reader_open_stream(f, nullptr, &err);
    ASSERT_NE(r, nullptr) << err.message;
    EXPECT_EQ(carquet_reader_num_rows(r), 40);
    EXPECT_STREQ(carquet_reader_find_metadata(r, "k"), "v");
    EXPECT_EQ(carquet_reader_find_metadata(r, "missing"), nullptr);
    carquet_reader_close(r);
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);  // still open
    std::fclose(f);
}

}  // namespace
