// The compiled policy format's checksums, names and derived numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "verify/nvpolicy_format.h"

namespace {

TEST(NvpolicyFormat, CrcMatchesTheIscsiVectors) {
    std::vector<uint8_t> zeros(32, 0), ones(32, 0xff);
    EXPECT_EQ(nv_nvpolicy_crc32c(zeros.data(), 32), 0x8A9136AAu);
    EXPECT_EQ(nv_nvpolicy_crc32c(ones.data(), 32), 0x62A8AB43u);
    EXPECT_EQ(nv_nvpolicy_crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(nv_nvpolicy_crc32c(zeros.data(), 0), 0u);
    EXPECT_EQ(nv_nvpolicy_crc32c(nullptr, 32), 0u);
}

// The header CRC ignores its own field and everything past the header; the content hash
// ignores its own field and the header CRC, and nothing else.
TEST(NvpolicyFormat, ChecksumsSkipExactlyTheirOwnFields) {
    std::mt19937 rng(11);
    std::vector<uint8_t> file(1024);
    for (auto &b : file) b = static_cast<uint8_t>(rng());
    const uint32_t header = nv_nvpolicy_header_crc32c(file.data(), file.size());
    const uint64_t content = nv_nvpolicy_content_fnv1a64(file.data(), file.size());
    for (size_t at = 0; at < file.size(); ++at) {
        std::vector<uint8_t> changed = file;
        changed[at] ^= 0x5a;
        bool crc_field = at >= 48 && at < 52;
        bool hash_field = at >= 16 && at < 24;
        EXPECT_EQ(nv_nvpolicy_header_crc32c(changed.data(), changed.size()) == header, crc_field || at >= 256) << at;
        EXPECT_EQ(nv_nvpolicy_content_fnv1a64(changed.data(), changed.size()) == content, crc_field || hash_field)
            << at;
    }
    EXPECT_EQ(nv_nvpolicy_header_crc32c(file.data(), 255), 0u);
    EXPECT_EQ(nv_nvpolicy_content_fnv1a64(file.data(), 255), 0u);
    EXPECT_EQ(nv_nvpolicy_header_crc32c(nullptr, 1024), 0u);
    EXPECT_EQ(nv_nvpolicy_content_fnv1a64(nullptr, 1024), 0u);
}

TEST(NvpolicyFormat, NamesAndTheirCodes) {
    EXPECT_STREQ(nv_nvpolicy_section_name(0), "");
    EXPECT_STREQ(nv_nvpolicy_section_name(1), "STRING_POOL");
    EXPECT_STREQ(nv_nvpolicy_section_name(11), "CLASSIFIER_VALUES");
    EXPECT_STREQ(nv_nvpolicy_section_name(14), "SCORE_TERMS");
    EXPECT_STREQ(nv_nvpolicy_section_name(15), "UNKNOWN");
    EXPECT_STREQ(nv_nvpolicy_section_name(0xFFFFFFFFu), "UNKNOWN");

    struct Table {
        const char *(*name)(uint32_t);
        uint32_t (*code)(const char *, size_t);
        uint32_t last;
    };
    for (const Table &t : {Table{nrc_nvpc_field_name, nvp_field_code, 19}, Table{nrc_nvpc_op_name, nvp_op_code, 13},
                           Table{nrc_nvpc_value_name, nvp_value_kind_code, 15},
                           Table{nrc_nvpc_score_measure_name, nvp_measure_code, 3}}) {
        EXPECT_EQ(t.name(0), nullptr);
        EXPECT_EQ(t.name(t.last + 1), nullptr);
        for (uint32_t code = 1; code <= t.last; ++code) {
            const char *name = t.name(code);
            ASSERT_NE(name, nullptr) << code;
            EXPECT_EQ(t.code(name, std::strlen(name)), code) << name;
        }
        EXPECT_EQ(t.code("nothing", 7), 0u);
        EXPECT_EQ(t.code(nullptr, 0), 0u);
    }
    EXPECT_STREQ(nrc_nvpc_field_name(19), "flow.app_vendor");
    EXPECT_STREQ(nrc_nvpc_op_name(13), "map_not_has");
    EXPECT_STREQ(nrc_nvpc_value_name(2), "customer_app_id");
    EXPECT_STREQ(nrc_nvpc_score_measure_name(3), "distinct");
    // Second names accepted when reading.
    EXPECT_EQ(nvp_field_code("flow.protocol", 13), 7u);
    EXPECT_EQ(nvp_value_kind_code("app_id", 6), 2u);
    // A name is matched whole, not as a prefix.
    EXPECT_EQ(nvp_op_code("eq", 1), 0u);
}

TEST(NvpolicyFormat, ScoreCellsAndScopeKeys) {
    EXPECT_EQ(nvp_score_term_cell_bytes(NVP_MEASURE_COUNT, 3600, 0, 0), 480u);
    EXPECT_EQ(nvp_score_term_cell_bytes(NVP_MEASURE_DISTINCT, 3600, 0, 128), 1536u);
    // 604800 / 60 = 10080 windows: (10143 / 8 = 1267, down to 1264) + 8.
    EXPECT_EQ(nvp_score_term_cell_bytes(NVP_MEASURE_WINDOWS, 604800, 60, 0), 1272u);
    // One window: (64 / 8 = 8) + 8.
    EXPECT_EQ(nvp_score_term_cell_bytes(NVP_MEASURE_WINDOWS, 60, 60, 0), 16u);
    EXPECT_EQ(nvp_score_term_cell_bytes(NVP_MEASURE_WINDOWS, 60, 0, 0), 0u);

    uint8_t type = 0;
    uint16_t bytes = 0;
    ASSERT_TRUE(nvp_scope_key(NVP_FIELD_SUBSCRIBER_ID, &type, &bytes));
    EXPECT_EQ(type, 9);
    EXPECT_EQ(bytes, 6);
    ASSERT_TRUE(nvp_scope_key(NVP_FIELD_APP_VENDOR, &type, &bytes));
    EXPECT_EQ(type, 8);
    EXPECT_EQ(bytes, 255);
    EXPECT_FALSE(nvp_scope_key(NVP_FIELD_CLASSIFIER, &type, &bytes));
    EXPECT_FALSE(nvp_scope_key(NVP_FIELD_APP_CATEGORY, &type, &bytes));
    EXPECT_FALSE(nvp_scope_key(0, &type, &bytes));
    EXPECT_FALSE(nvp_scope_key(20, &type, &bytes));
}

}  // namespace
