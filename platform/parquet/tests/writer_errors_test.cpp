// The writer refuses what it cannot write, keeps going after a refused argument, and never
// leaves a half-written file behind when aborted or when closing fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "parquet_test_support.h"

using namespace pqtest;

namespace {

TEST(Schema, RefusesColumnsItCannotWrite) {
    struct bad {
        const char *name;
        carquet_physical_type type;
        carquet_logical_type logical;
        carquet_repetition rep;
        int32_t type_length, parent;
        int32_t status;
    };
    const bad cases[] = {
        {"string on int64", CARQUET_TYPE_INT64, CARQUET_LOGICAL_STRING, CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_INVALID_ARGUMENT},
        {"timestamp on bytes", CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_TIMESTAMP_MILLIS, CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_INVALID_ARGUMENT},
        {"uint64 on int32", CARQUET_TYPE_INT32, CARQUET_LOGICAL_UINT64, CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_INVALID_ARGUMENT},
        {"type length", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED, 8, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_INVALID_ARGUMENT},
        {"nested parent", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED, 0, 0, CARQUET_ERROR_INVALID_ARGUMENT},
        {"repeated", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REPEATED, 0, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_UNSUPPORTED},
        {"boolean", CARQUET_TYPE_BOOLEAN, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_UNSUPPORTED},
        {"fixed bytes", CARQUET_TYPE_FIXED_LEN_BYTE_ARRAY, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT, CARQUET_ERROR_UNSUPPORTED},
    };
    carquet_schema *s = carquet_schema_create(nullptr);
    for (const bad &b : cases) EXPECT_EQ(carquet_schema_add_column(s, "c", b.type, b.logical, b.rep, b.type_length, b.parent), b.status) << b.name;
    EXPECT_EQ(carquet_schema_add_column(s, "", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED, 0, CARQUET_SCHEMA_ROOT),
              CARQUET_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(carquet_schema_num_columns(s), 0);
    EXPECT_EQ(carquet_schema_add_column(s, "ok", CARQUET_TYPE_INT64, CARQUET_LOGICAL_UINT64, CARQUET_OPTIONAL, 0, CARQUET_SCHEMA_ROOT), 0);
    EXPECT_EQ(carquet_schema_max_definition_level(s, 0), 1);
    EXPECT_EQ(carquet_schema_max_repetition_level(s, 0), 0);
    EXPECT_EQ(carquet_schema_column_name(s, 1), nullptr);
    carquet_schema_free(s);
}

class WriterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        schema_ = make_schema({{"n", CARQUET_TYPE_INT64, CARQUET_LOGICAL_NONE, CARQUET_REQUIRED},
                               {"s", CARQUET_TYPE_BYTE_ARRAY, CARQUET_LOGICAL_STRING, CARQUET_OPTIONAL}});
        path_ = dir_.file("w.parquet");
    }
    void TearDown() override { carquet_schema_free(schema_); }
    carquet_writer *open(const carquet_writer_options *o = nullptr) {
        carquet_error err{};
        carquet_writer *w = carquet_writer_create_file(path_.c_str(), schema_, o, &err);
        EXPECT_NE(w, nullptr) << err.message;
        return w;
    }
    temp_dir dir_;
    carquet_schema *schema_ = nullptr;
    std::string path_;
};

TEST_F(WriterFixture, RefusesOptionsItCannotHonour) {
    struct bad {
        const char *name;
        int32_t compression, level, background;
        int32_t status;
    };
    const bad cases[] = {
        {"gzip", 2, 0, 0, CARQUET_ERROR_UNSUPPORTED},
        {"snappy", 1, 0, 0, CARQUET_ERROR_UNSUPPORTED},
        {"zstd level too high", CARQUET_COMPRESSION_ZSTD, 99, 0, CARQUET_ERROR_INVALID_ARGUMENT},
        {"background writing", CARQUET_COMPRESSION_ZSTD, 3, 1, CARQUET_ERROR_UNSUPPORTED},
    };
    for (const bad &b : cases) {
        carquet_writer_options o;
        carquet_writer_options_init(&o);
        o.compression = b.compression;
        o.compression_level = b.level;
        o.background_io = b.background;
        carquet_error err{};
        EXPECT_EQ(carquet_writer_create_file(path_.c_str(), schema_, &o, &err), nullptr) << b.name;
        EXPECT_EQ(err.status, b.status) << b.name;
        EXPECT_NE(err.message[0], '\0') << b.name;
        EXPECT_FALSE(std::filesystem::exists(path_)) << b.name;
    }
    carquet_error err{};
    EXPECT_EQ(carquet_writer_create_file(dir_.file("no/such/dir/x.parquet").c_str(), schema_, nullptr, &err), nullptr);
    EXPECT_EQ(err.status, CARQUET_ERROR_IO);
}

TEST_F(WriterFixture, RefusedBatchesLeaveTheColumnAsItWas) {
    carquet_writer *w = open();
    const int64_t n[2] = {1, 2};
    const carquet_byte_array s[1] = {{reinterpret_cast<const uint8_t *>("a"), 1}};
    const int16_t bad_defs[2] = {1, 2};
    const int16_t defs[2] = {0, 1};
    EXPECT_EQ(carquet_writer_write_batch(w, 0, n, 2, defs, nullptr), CARQUET_ERROR_INVALID_ARGUMENT);   // required + levels
    EXPECT_EQ(carquet_writer_write_batch(w, 1, s, 2, nullptr, nullptr), CARQUET_ERROR_INVALID_ARGUMENT);  // optional, no levels
    EXPECT_EQ(carquet_writer_write_batch(w, 1, s, 2, bad_defs, nullptr), CARQUET_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(carquet_writer_write_batch(w, 0, n, 2, nullptr, defs), CARQUET_ERROR_INVALID_ARGUMENT);   // repetition levels
    EXPECT_EQ(carquet_writer_write_batch(w, 2, n, 2, nullptr, nullptr), CARQUET_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(carquet_writer_last_error(w)), "");
    ASSERT_EQ(carquet_writer_write_batch(w, 0, n, 2, nullptr, nullptr), CARQUET_OK);
    ASSERT_EQ(carquet_writer_write_batch(w, 1, s, 2, defs, nullptr), CARQUET_OK);
    ASSERT_EQ(carquet_writer_close(w), CARQUET_OK);
    const read_result r = read_table(path_);
    ASSERT_EQ(r.status, CARQUET_OK) << r.message;
    EXPECT_EQ(r.rows, (std::vector<row>{{"1", cell{}}, {"2", "a"}}));
}

TEST_F(WriterFixture, UnevenColumnsFailTheCloseAndRemoveTheFile) {
    carquet_writer *w = open();
    const int64_t n[3] = {1, 2, 3};
    const int16_t defs[2] = {0, 0};
    ASSERT_EQ(carquet_writer_write_batch(w, 0, n, 3, nullptr, nullptr), CARQUET_OK);
    ASSERT_EQ(carquet_writer_write_batch(w, 1, nullptr, 2, defs, nullptr), CARQUET_OK);
    EXPECT_EQ(carquet_writer_new_row_group(w), CARQUET_ERROR_STATE);
    EXPECT_NE(std::string(carquet_writer_last_error(w)).find("rows"), std::string::npos);
    EXPECT_EQ(carquet_writer_close(w), CARQUET_ERROR_STATE);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(WriterFixture, AbortLeavesNoFile) {
    carquet_writer *w = open();
    const int64_t n[1] = {7};
    ASSERT_EQ(carquet_writer_write_batch(w, 0, n, 1, nullptr, nullptr), CARQUET_OK);
    ASSERT_TRUE(std::filesystem::exists(path_));
    carquet_writer_abort(w);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(WriterFixture, StreamWriterReportsAFullDevice) {
    FILE *full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full not available";
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    carquet_error err{};
    carquet_writer *w = carquet_writer_create(full, schema_, &o, &err);
    int32_t st = CARQUET_OK;
    if (w) {
        std::vector<int64_t> n(100000, 5);
        std::vector<int16_t> defs(100000, 0);
        EXPECT_EQ(carquet_writer_write_batch(w, 0, n.data(), 100000, nullptr, nullptr), CARQUET_OK);
        EXPECT_EQ(carquet_writer_write_batch(w, 1, nullptr, 100000, defs.data(), nullptr), CARQUET_OK);
        st = carquet_writer_close(w);
    } else {
        st = err.status;
    }
    EXPECT_EQ(st, CARQUET_ERROR_IO);
    std::fclose(full);
}

}  // namespace
