// Policy sources compiled end to end as the test driver runs them: front end with the
// policy's condition fields, policy build, encoder, file. The file passes the verifier,
// matches its golden byte for byte, and the independent python reader decodes it to the
// reviewed JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "support/oracle.h"
#include "support/temp_dir.h"
#include "testdriver/policy_emit.h"
#include "verify/nvpolicy_verify.h"

namespace {

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The golden file, rewritten from got first when NRC_UPDATE_GOLDEN=1.
std::string golden(const std::string &name, const std::string &got) {
    const std::string path = kTestsDir + "/golden/" + name;
    if (const char *update = std::getenv("NRC_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(path, std::ios::binary) << got;
    return read_text(path);
}

TEST(PolicyEmit, SourcesBecomeAVerifiedFileTheReaderDecodes) {
    nvtest::temp_dir dir;
    const std::string out = dir / "rules.nvpc";
    std::string error;
    ASSERT_TRUE(nrc::testdriver::emit_policy({kFixturesDir + "policy_rule_model.nrb"}, out, &error)) << error;
    const std::string bytes = read_text(out);
    nv_nvpolicy_verify_report report{};
    EXPECT_EQ(nv_nvpolicy_verify(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &report), 0)
        << report.message;
    EXPECT_EQ(nv_nvpolicy_verify_format(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 5, nullptr), 0);
    EXPECT_TRUE(bytes == golden("nvpc/policy_rule_model.nvpc", bytes)) << "bytes differ from the golden file";

    NV_NEED_ORACLE(std::system("/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1") == 0,
                   "python3 with crcmod (python3-crcmod)");
    FILE *p = popen(("/usr/bin/python3 " + kTestsDir + "/nvpc/nvpc_read.py " + out + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string decoded;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) decoded.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << decoded;
    EXPECT_EQ(first_difference(decoded, golden("nvpc_policy_rule_model.json", decoded)), "");
}

TEST(PolicyEmit, BuildErrorsAreReportedAndNothingIsWritten) {
    nvtest::temp_dir dir;
    std::ofstream(dir / "bad.nrb") << "norruby 1.4\npolicy \"r\" do\n  where { flow.dst_port == 70000 }\n"
                                     "  action :observe\nend\n";
    const std::string out = dir / "bad.nvpc";
    std::string error;
    EXPECT_FALSE(nrc::testdriver::emit_policy({dir / "bad.nrb"}, out, &error));
    const std::string src = dir / "bad.nrb";
    EXPECT_EQ(error, src + ":2:1: error[E579]: policy \"r\" must declare chain\n" + src +
                         ":2:1: error[E579]: policy \"r\" must declare position\n" + src +
                         ":3:1: error[E579]: flow.dst_port value \"70000\" must be 0..65535\n");
    EXPECT_EQ(std::fopen(out.c_str(), "rb"), nullptr);

    std::ofstream(dir / "lowering.nrb") << "norruby 1.4\npolicy \"r\" do\n  where { flow.app_id == 5 }\nend\n";
    EXPECT_FALSE(nrc::testdriver::emit_policy({dir / "lowering.nrb"}, out, &error));
    EXPECT_NE(error.find("error[E_LOWER]: unknown field flow.app_id"), std::string::npos) << error;
}

}  // namespace
