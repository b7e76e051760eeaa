#include <gtest/gtest.h>

#include <cstdio>

#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/publisher.h"
#include "nvpolicy/runs.h"
#include "nvpolicy/vocabulary.h"
#include "scripted_nrc.h"
#include "support/oracle.h"
#include "one_rule_policy.h"

using namespace nv;
using namespace nv::nvpolicy;
using nv::nvpolicy::fixtures::kOneRule;
using nv::nvpolicy::fixtures::one_rule_vocabulary;

namespace {

class RealNrc : public ::testing::Test {
 protected:
  void SetUp() override { nrc_.Path = NV_NRC_PATH; }
  void TearDown() override { EXPECT_TRUE(private_tmp_.leftovers().empty()); }
  nvtest::ScriptedNrc private_tmp_;  // only for its private TMPDIR
  Compiler nrc_;
};

std::string run_capture(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(RealNrc, AcceptedBuildVerifiesAndAFlippedByteDoesNot) {
  auto r = nrc_.Build({{"main.nrb", kOneRule}}, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)), one_rule_vocabulary());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Revision.size(), 16u);
  EXPECT_EQ(r->SourceBundleID, "00c0ffee12345678");
  EXPECT_TRUE(r->Diagnostics.empty());
  ASSERT_GE(r->Artifact.size(), 32u);
  EXPECT_EQ((*r->Report.ResolvedApps)[0].Slug, "acme-video");
  EXPECT_FALSE(nrc_.Verify(r->Artifact));

  NV_NEED_ORACLE(nvtest::have_program("sha256sum"), "sha256sum");
  nvtest::temp_dir dir;
  nvtest::write_file(dir / "a.nvpc", r->Artifact);
  EXPECT_EQ(run_capture("sha256sum " + dir / "a.nvpc").substr(0, 64), sha256_hex(r->Artifact));

  std::string flipped = r->Artifact;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  base::Error e = nrc_.Verify(flipped);
  ASSERT_NE(e.as<ArtifactFault>(), nullptr) << e.message();
  EXPECT_FALSE(e.as<ArtifactFault>()->Code.empty());
}

TEST_F(RealNrc, RejectedBuildNamesItsSource) {
  std::string unknown = kOneRule;
  unknown.replace(unknown.find("acme-video"), 10, "nope-app");
  auto r = nrc_.Build({{"main.nrb", "norruby 1.4\n"}, {"rules/edge.nrb", unknown}}, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)), one_rule_vocabulary());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Artifact.empty());
  EXPECT_TRUE(r->Revision.empty());
  ASSERT_FALSE(r->Diagnostics.empty());
  const Diagnostic& d = r->Diagnostics[0];
  EXPECT_EQ(d.Severity, "error");
  EXPECT_EQ(d.File, "rules/edge.nrb");
  EXPECT_GT(d.Line, 0);
  EXPECT_NE(d.Message.find("nope-app"), std::string::npos);
}

TEST_F(RealNrc, CompatAndMigrate) {
  auto caps = nrc_.Compat();
  ASSERT_TRUE(caps.ok()) << caps.error().message();
  EXPECT_EQ(caps->LanguageVersion, "1.4");
  EXPECT_EQ(caps->SupportedSourceVersions, (std::vector<std::string>{"1.2", "1.3", "1.4"}));

  NV_NEED_ORACLE(nvtest::have_program("base64"), "base64");
  const std::vector<Source> sources = {
      {"old.nrb", "norruby 1.2\n"}, {"mid/rules.nrb", "norruby 1.3\n# rules\n"}, {"new.nrb", kOneRule}};
  auto m = nrc_.Migrate(sources);
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->Sources.size(), 3u);
  EXPECT_EQ(m->Sources[0].Name, "mid/rules.nrb");
  EXPECT_EQ(m->Sources[0].FromVersion, "1.3");
  EXPECT_EQ(m->Sources[1].Name, "new.nrb");
  EXPECT_EQ(m->Sources[2].FromVersion, "1.2");
  EXPECT_EQ(m->Sources[1].Data.data, kOneRule);
  // The answered bytes agree with an independent base64 of the file.
  nvtest::temp_dir dir;
  nvtest::write_file(dir / "new.nrb", kOneRule);
  std::string encoded = run_capture("base64 -w0 " + dir / "new.nrb");
  std::string decoded;
  ASSERT_TRUE(strict::base64_decode(encoded, decoded));
  EXPECT_EQ(decoded, m->Sources[1].Data.data);

  auto other = nrc_.Migrate({{"script.nrb", "norscript 1.0\n"}});
  ASSERT_FALSE(other.ok());
  const MigrationError* me = other.error().as<MigrationError>();
  ASSERT_NE(me, nullptr) << other.error().message();
  EXPECT_EQ(me->Code, "NOT_NVPOLICY");
  EXPECT_EQ(me->File, "script.nrb");

  auto found = nrc_.Discover({{"main.nrb", kOneRule}, {"README", "notes\n"}, {"apps/more.nrb", "norruby 1.4\n"}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<Source>{{"main.nrb", kOneRule}, {"apps/more.nrb", "norruby 1.4\n"}}));
}

}  // namespace
