// The compiled policy verifier against files composed independently in python: every valid
// fixture passes, and every row of the mutation table reports exactly its fault (code,
// section, record, field, offset, message).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/temp_dir.h"
#include "verify/nvpolicy_verify.h"

namespace {

const std::string kNvpcDir = std::string(NRC_TEST_SOURCE_DIR) + "/nvpc";

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string &command, int *status) {
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

bool python_with_crcmod() {
    return std::system("/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1") == 0;
}

struct Case {
    std::string name;
    uint32_t version = 0;
    int code = 0;
    std::string section;
    int64_t record = 0;
    std::string field;
    uint64_t offset = 0;
    std::string message;
};

std::vector<Case> read_cases(const std::string &path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        cols.resize(8);
        Case c;
        c.name = cols[0];
        c.version = static_cast<uint32_t>(std::stoul(cols[1]));
        c.code = std::stoi(cols[2]);
        c.section = cols[3];
        c.record = std::stoll(cols[4]);
        c.field = cols[5];
        c.offset = std::stoull(cols[6]);
        c.message = cols[7];
        cases.push_back(c);
    }
    return cases;
}

// The composed files, written once for the whole suite.
class ComposedPolicies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!python_with_crcmod()) return;
        dir_ = std::make_unique<nvtest::temp_dir>();
        int status;
        std::string out = run("/usr/bin/python3 " + kNvpcDir + "/verify_cases.py " + dir_->path() + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        cases_ = read_cases(dir_->file("cases.tsv"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        NV_NEED_ORACLE(python_with_crcmod(), "python3 with crcmod (python3-crcmod)");
        ASSERT_FALSE(cases_.empty());
    }

    static std::vector<uint8_t> file(const std::string &name) { return read_file(dir_->file(name + ".nvpc")); }

    static inline std::unique_ptr<nvtest::temp_dir> dir_;
    static inline std::vector<Case> cases_;
};

TEST_F(ComposedPolicies, EveryFileGetsItsExactVerdict) {
    std::set<int> codes;
    for (const Case &c : cases_) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = file(c.name);
        nv_nvpolicy_verify_report report{};
        std::strcpy(report.message, "untouched");
        int code = c.version ? nv_nvpolicy_verify_format(data.data(), data.size(), c.version, &report)
                             : nv_nvpolicy_verify(data.data(), data.size(), &report);
        EXPECT_EQ(code, c.code) << report.message;
        codes.insert(code);
        if (c.code == 0) {
            EXPECT_FALSE(report.has_fault);
            EXPECT_STREQ(report.message, "untouched");
            continue;
        }
        EXPECT_TRUE(report.has_fault);
        EXPECT_EQ(report.code, c.code);
        EXPECT_EQ(report.section_name, c.section);
        EXPECT_EQ(report.record, c.record);
        EXPECT_EQ(report.field, c.field);
        EXPECT_EQ(report.offset, c.offset);
        EXPECT_EQ(report.message, c.message);
        // The section code goes with its name; header, directory and unknown sections are 0.
        if (c.section == "HEADER" || c.section == "DIRECTORY" || c.section == "UNKNOWN") {
            EXPECT_EQ(report.section, 0u);
        } else {
            EXPECT_STREQ(nv_nvpolicy_section_name(report.section), c.section.c_str());
        }
        // Without a report the same code comes back.
        EXPECT_EQ(c.version ? nv_nvpolicy_verify_format(data.data(), data.size(), c.version, nullptr)
                            : nv_nvpolicy_verify(data.data(), data.size(), nullptr),
                  c.code);
    }
    for (int code = NVP_FILE_SIZE; code <= NVP_CROSS_REFERENCE; ++code)
        EXPECT_TRUE(codes.count(code)) << nv_nvpolicy_verify_code_name(code) << " is reached by no file";
}

// The independent reader accepts what the verifier accepts, decodes two fixtures to their
// reviewed JSON, and refuses broken checksums, padding and pools on its own.
TEST_F(ComposedPolicies, IndependentReaderAgrees) {
    const std::string reader = "/usr/bin/python3 " + kNvpcDir + "/nvpc_read.py ";
    std::string valid;
    for (const Case &c : cases_)
        if (c.code == 0) valid += " " + dir_->file(c.name + ".nvpc");
    int accepted;
    std::string refusal = run(reader + valid + " 2>&1 >/dev/null", &accepted);
    EXPECT_EQ(accepted, 0) << refusal;
    for (const char *name : {"v5", "v9"}) {
        int status;
        std::string out = run(reader + dir_->file(std::string(name) + ".nvpc"), &status);
        ASSERT_EQ(status, 0);
        std::vector<uint8_t> golden =
            read_file(std::string(NRC_TEST_SOURCE_DIR) + "/golden/nvpc_composed_" + name + ".json");
        EXPECT_EQ(out, std::string(golden.begin(), golden.end())) << name;
    }
    for (const char *name : {"section_crc", "section_padding", "directory_padding", "content_hash_only",
                             "header_crc_before_section_crc", "pool_not_dense", "string_utf8", "trailing_bytes"}) {
        int status;
        std::string out = run(reader + dir_->file(std::string(name) + ".nvpc") + " 2>&1", &status);
        EXPECT_NE(status, 0) << name << " was accepted";
        EXPECT_NE(out.find("refused"), std::string::npos) << name << ": " << out;
    }
}

TEST_F(ComposedPolicies, VersionThreeIsReadAsItselfAndRefusedAgainstNine) {
    std::vector<uint8_t> v3 = file("v3");
    EXPECT_EQ(nv_nvpolicy_verify(v3.data(), v3.size(), nullptr), NVP_OK);
    EXPECT_EQ(nv_nvpolicy_verify_format(v3.data(), v3.size(), 3, nullptr), NVP_OK);
    nv_nvpolicy_verify_report report{};
    EXPECT_EQ(nv_nvpolicy_verify_format(v3.data(), v3.size(), 9, &report), NVP_HEADER_VERSION);
    EXPECT_STREQ(report.message, "format_version is 3, expected 9");
}

// Every byte of the buffer is read only; truncations of a valid file are refused cleanly.
TEST_F(ComposedPolicies, EveryTruncationIsRefused) {
    std::vector<uint8_t> v9 = file("v9");
    for (size_t n = 0; n < v9.size(); n += 7) {
        std::vector<uint8_t> cut(v9.begin(), v9.begin() + static_cast<long>(n));
        nv_nvpolicy_verify_report report{};
        int code = nv_nvpolicy_verify(cut.data(), cut.size(), &report);
        ASSERT_NE(code, NVP_OK) << n;
        ASSERT_TRUE(report.has_fault);
        ASSERT_LT(std::strlen(report.message), sizeof report.message);
    }
}

// The fuzz target's seeds are composed policies the verifier accepts.
TEST(NvpolicyVerify, FuzzSeedsAreValid) {
    const std::filesystem::path seeds = std::filesystem::path(NRC_TEST_SOURCE_DIR) / "../fuzz/nvpolicy_seeds";
    size_t seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(seeds)) {
        std::vector<uint8_t> data = read_file(entry.path().string());
        nv_nvpolicy_verify_report report{};
        EXPECT_EQ(nv_nvpolicy_verify(data.data(), data.size(), &report), NVP_OK) << entry.path() << ": " << report.message;
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

TEST(NvpolicyVerify, NullDataAndBadExpectedVersions) {
    nv_nvpolicy_verify_report report{};
    EXPECT_EQ(nv_nvpolicy_verify(nullptr, 4096, &report), NVP_FILE_SIZE);
    EXPECT_STREQ(report.message, "file data is NULL");
    EXPECT_STREQ(report.field, "file_bytes");
    EXPECT_EQ(report.offset, 12u);
    EXPECT_STREQ(report.section_name, "HEADER");

    nv_nvpolicy_verify_report untouched{};
    uint8_t bytes[256] = {};
    EXPECT_EQ(nv_nvpolicy_verify_format(bytes, sizeof bytes, 0, &untouched), NVP_INTERNAL_ERROR);
    EXPECT_EQ(nv_nvpolicy_verify_format(bytes, sizeof bytes, 10, &untouched), NVP_INTERNAL_ERROR);
    EXPECT_FALSE(untouched.has_fault);
}

TEST(NvpolicyVerify, CodeNames) {
    const char *names[] = {"OK",           "FILE_SIZE",  "HEADER_MAGIC", "HEADER_VERSION",   "HEADER_RESERVED",
                           "HEADER_CRC",   "DIRECTORY",  "SECTION_CRC",  "CONTENT_HASH",     "TABLE_HEADER",
                           "RECORD_RANGE", "STRING_REF", "RECORD_CANONICAL", "CROSS_REFERENCE"};
    for (int code = 0; code <= 13; ++code) EXPECT_STREQ(nv_nvpolicy_verify_code_name(code), names[code]);
    EXPECT_STREQ(nv_nvpolicy_verify_code_name(-1), "INTERNAL_ERROR");
    EXPECT_STREQ(nv_nvpolicy_verify_code_name(14), "UNKNOWN");
    EXPECT_STREQ(nv_nvpolicy_verify_code_name(-2), "UNKNOWN");
}

}  // namespace
