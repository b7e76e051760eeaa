#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/vocabulary.h"
#include "scripted_nrc.h"

using namespace nv;
using namespace nv::nvpolicy;

namespace {

const std::string kRevision = "00000000000001a2";
const std::string kBundle = "0123456789abcdef";
const std::string kSpec(64, 'a');

std::string artifact(uint64_t revision, uint64_t bundle, size_t size = 48) {
  std::string a(size, '\x5a');
  for (int i = 0; i < 8 && 24 + i < static_cast<int>(size); ++i) {
    if (16 + i < static_cast<int>(size)) a[16 + static_cast<size_t>(i)] = static_cast<char>(revision >> (8 * i));
    a[24 + static_cast<size_t>(i)] = static_cast<char>(bundle >> (8 * i));
  }
  return a;
}

std::string verify_answer(int schema = 1, const std::string& state = "accepted", const std::string& fault = "null",
                          const std::string& spec = kSpec) {
  return R"({"schema_version":)" + std::to_string(schema) + R"(,"state":")" + state + R"(","fault":)" + fault +
         R"(,"identity":{"binary_version":"nrc 1.4.0","build_identity":"b1","format_version":3,"spec_sha256":")" +
         spec + "\"}}\n";
}

const std::string kCeilings =
    R"({"max_chains":8,"max_rules":64,"max_conditions_per_rule":16,"max_condition_depth":8,"max_values_per_leaf":32,"max_relabels":4})";

std::string report(const std::string& revision, const std::string& warnings = "[]",
                   const std::string& bundle = kBundle, const std::string& ceilings = kCeilings,
                   const std::string& notes = "[]") {
  return R"({"revision":")" + revision + R"(","source_bundle_id":")" + bundle + R"(","ceilings":)" + ceilings +
         R"(,"resolved_apps":[{"source_token":"netflix","id":7,"name":"Netflix","slug":"netflix","category":"video","origin":"bundle","storage":"id"}],"vendor_labels_overridden":[],"notes":)" +
         notes + R"(,"warnings":)" + warnings + "}";
}

std::string build_answer(const std::string& rep, const std::string& diagnostics, const std::string& artifact_path) {
  return R"({"report":)" + rep + R"(,"diagnostics":)" + diagnostics + R"(,"artifact":")" + artifact_path + "\"}\n";
}

const std::string kWarning =
    R"({"severity":"warning","code":"W520_kv_authority_glob_broad","file":"@SOURCES@/apps/streaming.nrb","line":3,"column":5,"message":"broad"})";
const std::string kWarning2 = R"({"severity":"warning","code":"W1","message":"other"})";
const std::string kErrorDiag =
    R"({"severity":"error","code":"E_DECL","file":"@SOURCES@/main.nrb","line":2,"column":1,"message":"unknown app \"nope\""})";

Vocabulary vocabulary() {
  Vocabulary v;
  v.SourceBundleID = kBundle;
  v.Apps = {{7, "Netflix", "netflix", "video", "Netflix, Inc."}, {9, "<A&B>", "ab", "misc", ""}};
  v.Ceilings = {8, 64, 16, 8, 32, 4, 0};
  return v;
}

const std::vector<Source> kSources = {{"main.nrb", "norruby \"1.4\"\n"}, {"apps/streaming.nrb", "# apps\n"}};

// A scripted nrc that answers build with build.json (placeholders @SOURCES@ and
// @OUTPUT@ filled in), runs output.sh to leave its artefact, and answers verify with
// verify.json.
class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compiler_ = nrc_.compiler(R"(D=')" + nrc_.dir() + R"('
if [ "$2" = verify ]; then cp "$4" "$D/verified"; cat "$D/verify.json"; exit $(cat "$D/verify.exit"); fi
S=$4; V=$6; O=${10}
cp "$V" "$D/vocabulary.seen"; stat -c %a "$V" > "$D/vocabulary.mode"
[ -f "$D/output.sh" ] && . "$D/output.sh"
sed -e "s|@SOURCES@|$S|g" -e "s|@OUTPUT@|$O|g" "$D/build.json"
exit $(cat "$D/build.exit"))");
    set_verify(verify_answer(), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(nrc_.leftovers().empty());
    EXPECT_TRUE(nrc_.processes_gone());
  }
  void set_build(const std::string& json, int exit, const std::string& output_step = "") {
    nvtest::write_file(nrc_.dir() + "/build.json", json);
    nvtest::write_file(nrc_.dir() + "/build.exit", std::to_string(exit));
    nvtest::write_file(nrc_.dir() + "/output.sh", output_step);
  }
  void set_verify(const std::string& json, int exit) {
    nvtest::write_file(nrc_.dir() + "/verify.json", json);
    nvtest::write_file(nrc_.dir() + "/verify.exit", std::to_string(exit));
  }
  // An accepted build whose artefact is the given bytes.
  void accept_with(const std::string& bytes, const std::string& rep = report(kRevision)) {
    nvtest::write_file(nrc_.dir() + "/artifact", bytes);
    set_build(build_answer(rep, "[]", "@OUTPUT@"), 0, "cp \"$D/artifact\" \"$O\"");
  }
  base::Result<BuildResult> build(const Vocabulary& v = vocabulary(), const std::vector<Source>& s = kSources) {
    return compiler_.Build(s, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)), v);
  }

  nvtest::ScriptedNrc nrc_;
  Compiler compiler_;
};

TEST_F(BuildTest, AcceptedBuildIsVerifiedAndItsIdentitiesChecked) {
  const std::string bytes = artifact(0x1a2, 0x0123456789abcdefULL);
  nvtest::write_file(nrc_.dir() + "/artifact", bytes);
  set_build(build_answer(report(kRevision, "[" + kWarning + "]"), "[" + kWarning + "]", "@OUTPUT@"), 0,
            "cp \"$D/artifact\" \"$O\"");
  auto r = build();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Artifact, bytes);
  EXPECT_EQ(r->Revision, kRevision);
  EXPECT_EQ(r->SourceBundleID, kBundle);
  ASSERT_EQ(r->Diagnostics.size(), 1u);
  EXPECT_EQ(r->Diagnostics[0].File, "apps/streaming.nrb");
  EXPECT_EQ((*r->Report.Warnings)[0].File, "apps/streaming.nrb");
  EXPECT_EQ((*r->Report.ResolvedApps)[0].Slug, "netflix");
  EXPECT_EQ(nvtest::read_file(nrc_.dir() + "/verified"), bytes);

  std::vector<std::string> args = nrc_.last_args();
  ASSERT_EQ(args.size(), 4u);  // the last run was verify
  EXPECT_EQ(args[0], "policy");
  EXPECT_EQ(args[1], "verify");
  EXPECT_EQ(args[2], "--json");
  EXPECT_EQ(nvtest::read_file(nrc_.dir() + "/vocabulary.seen"),
            R"({"source_bundle_id":"0123456789abcdef","apps":[{"id":7,"name":"Netflix","slug":"netflix","category":"video","vendor":"Netflix, Inc."},{"id":9,"name":"<A&B>","slug":"ab","category":"misc"}],"ceilings":{"max_chains":8,"max_rules":64,"max_conditions_per_rule":16,"max_condition_depth":8,"max_values_per_leaf":32,"max_relabels":4}})");
  EXPECT_EQ(nvtest::read_file(nrc_.dir() + "/vocabulary.mode"), "600\n");
}

TEST_F(BuildTest, BuildArgumentsInTheirOrder) {
  set_build(build_answer(report(""), "[" + kErrorDiag + "]", ""), 1);
  auto r = build();
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> args = nrc_.last_args();
  ASSERT_EQ(args.size(), 11u);
  const std::string dir = args[3].substr(0, args[3].size() - std::string("/sources").size());
  EXPECT_EQ(dir.rfind(nrc_.tmpdir() + "/nv-cli-nrc-", 0), 0u);
  EXPECT_EQ(args, (std::vector<std::string>{"policy", "build", "--sources", dir + "/sources", "--vocabulary",
                                            dir + "/vocabulary.json", "--now", "1700000000", "--output",
                                            dir + "/output.nvpc", "--json"}));

  // Times before 1970 round down to the whole second.
  ASSERT_TRUE(compiler_.Build(kSources, std::chrono::system_clock::time_point(std::chrono::milliseconds(-1500)),
                              vocabulary())
                  .ok());
  EXPECT_EQ(nrc_.last_args()[7], "-2");
}

TEST_F(BuildTest, RejectedBuildReturnsDiagnosticsNamedBySource) {
  set_build(build_answer(report(""), "[" + kWarning2 + "," + kErrorDiag + "]", ""), 1);
  nvtest::write_file(nrc_.dir() + "/build.json",
                     build_answer(report("", "[" + kWarning2 + "]"), "[" + kWarning2 + "," + kErrorDiag + "]", ""));
  auto r = build();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->Artifact.empty());
  EXPECT_TRUE(r->Revision.empty());
  EXPECT_TRUE(r->SourceBundleID.empty());
  ASSERT_EQ(r->Diagnostics.size(), 2u);
  EXPECT_EQ(r->Diagnostics[0].File, "");
  EXPECT_EQ(r->Diagnostics[1].File, "main.nrb");
  EXPECT_EQ(r->Diagnostics[1].Line, 2);
  EXPECT_EQ(r->Diagnostics[1].Message, "unknown app \"nope\"");
}

TEST_F(BuildTest, SourceNamesMustEndInNrbBeforeAnyRun) {
  for (const char* name : {"main.NRB", "main", "apps.nrb/main"}) {
    auto r = build(vocabulary(), {{name, ""}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("NVPOLICY_SOURCE_FILENAME_UNSUPPORTED: ") + name +
                                       ": policy source filenames must end in .nrb");
  }
  EXPECT_EQ(nvtest::read_file(nrc_.dir() + "/args"), "");
}

TEST_F(BuildTest, InconsistentAnswersAreRefused) {
  const std::string ok_artifact = artifact(0x1a2, 0x0123456789abcdefULL);
  nvtest::write_file(nrc_.dir() + "/artifact", ok_artifact);
  const std::string copy = "cp \"$D/artifact\" \"$O\"";
  struct Case {
    const char* what;
    std::string json;
    int exit;
    std::string step;
    std::string error;
  };
  std::string other_ceilings = kCeilings;
  other_ceilings.replace(other_ceilings.find("64"), 2, "65");
  const std::vector<Case> cases = {
      {"bundle echo differs", build_answer(report(kRevision, "[]", "fedcba9876543210"), "[]", "@OUTPUT@"), 0, copy,
       "compiler report vocabulary differs"},
      {"ceiling echo differs", build_answer(report(kRevision, "[]", kBundle, other_ceilings), "[]", "@OUTPUT@"), 0,
       copy, "compiler report vocabulary differs"},
      {"null notes", build_answer(report(kRevision, "[]", kBundle, kCeilings, "null"), "[]", "@OUTPUT@"), 0, copy,
       "invalid compiler report arrays"},
      {"null diagnostics", build_answer(report(kRevision), "null", "@OUTPUT@"), 0, copy,
       "invalid compiler report arrays"},
      {"null warnings", build_answer(report(kRevision, "null"), "[]", "@OUTPUT@"), 0, copy,
       "invalid compiler report arrays"},
      {"unknown severity", build_answer(report(""), R"([{"severity":"info","code":"X","message":"m"}])", ""), 1, "",
       "invalid compiler diagnostic"},
      {"empty code", build_answer(report(""), R"([{"severity":"error","code":"","message":"m"}])", ""), 1, "",
       "invalid compiler diagnostic"},
      {"negative line", build_answer(report(""), R"([{"severity":"error","code":"E","line":-1,"message":"m"}])", ""),
       1, "", "invalid compiler diagnostic"},
      {"relative file", build_answer(report(""), R"([{"severity":"error","code":"E","file":"main.nrb","message":"m"}])", ""),
       1, "", "compiler diagnostic names unknown source"},
      {"file outside sources",
       build_answer(report(""), R"([{"severity":"error","code":"E","file":"@SOURCES@/../vocabulary.json","message":"m"}])",
                    ""),
       1, "", "compiler diagnostic names unknown source"},
      {"warnings in another order",
       build_answer(report(kRevision, "[" + kWarning2 + "," + kWarning + "]"), "[" + kWarning + "," + kWarning2 + "]",
                    "@OUTPUT@"),
       0, copy, "compiler warning lists disagree"},
      {"warning missing from the report", build_answer(report(kRevision), "[" + kWarning + "]", "@OUTPUT@"), 0, copy,
       "compiler warning lists disagree"},
      {"rejected with an artifact path", build_answer(report(""), "[" + kErrorDiag + "]", "@OUTPUT@"), 1, "",
       "inconsistent rejected compiler build"},
      {"rejected without an error", build_answer(report(""), "[]", ""), 1, "", "inconsistent rejected compiler build"},
      {"rejected with a revision", build_answer(report(kRevision), "[" + kErrorDiag + "]", ""), 1, "",
       "inconsistent rejected compiler build"},
      {"rejected leaving a file", build_answer(report(""), "[" + kErrorDiag + "]", ""), 1, copy,
       "rejected compiler published artifact"},
      {"accepted with an error", build_answer(report(kRevision), "[" + kErrorDiag + "]", "@OUTPUT@"), 0, copy,
       "inconsistent successful compiler build"},
      {"accepted naming another file", build_answer(report(kRevision), "[]", "/tmp/x.nvpc"), 0, copy,
       "inconsistent successful compiler build"},
      {"accepted with a short revision", build_answer(report("1a2"), "[]", "@OUTPUT@"), 0, copy,
       "inconsistent successful compiler build"},
      {"output is a link", build_answer(report(kRevision), "[]", "@OUTPUT@"), 0, "ln -s \"$D/artifact\" \"$O\"",
       "invalid compiler artifact file"},
      {"output is a directory", build_answer(report(kRevision), "[]", "@OUTPUT@"), 0, "mkdir \"$O\"",
       "invalid compiler artifact file"},
      {"output over 1 MiB", build_answer(report(kRevision), "[]", "@OUTPUT@"), 0, "head -c 1048577 /dev/zero > \"$O\"",
       "invalid compiler artifact file"},
      {"output under 32 bytes", build_answer(report(kRevision), "[]", "@OUTPUT@"), 0, "head -c 31 \"$D/artifact\" > \"$O\"",
       "compiler artifact identities disagree"},
      {"header revision differs", build_answer(report("00000000000001a3"), "[]", "@OUTPUT@"), 0, copy,
       "compiler artifact identities disagree"},
      {"accepted without its file", build_answer(report(kRevision), "[]", "@OUTPUT@"), 0, "", "lstat *"},
      {"answer with an unknown key", R"({"report":)" + report("") + R"(,"diagnostics":[],"artifact":"","extra":1})", 1,
       "", "invalid compiler JSON: json: unknown field \"extra\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_build(c.json, c.exit, c.step);
    auto r = build();
    ASSERT_FALSE(r.ok());
    if (c.error.back() == '*') EXPECT_EQ(r.error().message().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u);
    else EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(nrc_.leftovers().empty());
  }
}

TEST_F(BuildTest, VocabularyEchoRules) {
  // max_shapers is not reported, so it is not compared.
  Vocabulary with_shapers = vocabulary();
  with_shapers.Ceilings.MaxShapers = 12;
  accept_with(artifact(0x1a2, 0x0123456789abcdefULL));
  auto r = build(with_shapers);
  EXPECT_TRUE(r.ok()) << r.error().message();
  EXPECT_NE(nvtest::read_file(nrc_.dir() + "/vocabulary.seen").find(R"("max_shapers":12)"), std::string::npos);

  // Without a bundle identity the report must echo an empty one, so an accepted build
  // can never pass; a rejected one still returns its diagnostics.
  Vocabulary unknown = vocabulary();
  unknown.SourceBundleID = "latest";
  accept_with(artifact(0x1a2, 0), report(kRevision, "[]", ""));
  r = build(unknown);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "inconsistent successful compiler build");
  set_build(build_answer(report("", "[]", ""), "[" + kErrorDiag + "]", ""), 1);
  r = build(unknown);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Diagnostics.size(), 1u);

  Vocabulary with_tree = vocabulary();
  with_tree.Categories = Taxonomy{};
  set_build(build_answer(report(""), "[" + kErrorDiag + "]", ""), 1);
  ASSERT_TRUE(build(with_tree).ok());
  EXPECT_NE(nvtest::read_file(nrc_.dir() + "/vocabulary.seen").find(R"("categories":[])"), std::string::npos);
}

TEST_F(BuildTest, VerifyOutcomes) {
  const std::string bytes = artifact(1, 2);
  EXPECT_FALSE(compiler_.Verify(bytes));
  EXPECT_EQ(nvtest::read_file(nrc_.dir() + "/verified"), bytes);

  set_verify(verify_answer(1, "rejected", R"({"code":"E_SECTION_CRC","section_type":3,"offset":40})"), 1);
  base::Error e = compiler_.Verify(bytes);
  const ArtifactFault* fault = e.as<ArtifactFault>();
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->Code, "E_SECTION_CRC");
  EXPECT_EQ(e.message(), "E_SECTION_CRC: section_type=3 offset=40");

  accept_with(artifact(0x1a2, 0x0123456789abcdefULL));
  auto r = build();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().as<ArtifactFault>(), nullptr);

  struct Case {
    const char* what;
    std::string json;
    int exit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"schema 2", verify_answer(2), 0, "invalid verifier identity"},
      {"empty spec digest", verify_answer(1, "accepted", "null", ""), 0, "invalid verifier identity"},
      {"rejected without a fault", verify_answer(1, "rejected"), 1, "inconsistent compiler verifier result"},
      {"rejected with an empty code", verify_answer(1, "rejected", R"({"code":"","section_type":0,"offset":0})"), 1,
       "inconsistent compiler verifier result"},
      {"accepted with exit 1", verify_answer(), 1, "inconsistent compiler verifier result"},
      {"incomplete", verify_answer(1, "incomplete"), 2, "NVPOLICY_COMPILER_FAILED: verify (exit 2): "},
      {"fault without its offset", verify_answer(1, "rejected", R"({"code":"E","section_type":0})"), 1,
       "missing compiler JSON field offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_verify(c.json, c.exit);
    EXPECT_EQ(compiler_.Verify(bytes).message(), c.error);
  }
}

TEST(Taxonomy, ParentsAndPaths) {
  Taxonomy t{{"media", ""}, {"video", "media"}, {"live", "video"}, {"games", ""}};
  auto paths = t.Paths();
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::map<std::string, std::string>{
                        {"media", "media"}, {"video", "media/video"}, {"live", "media/video/live"}, {"games", "games"}}));
  EXPECT_EQ(t.MarshalJSON(),
            R"([{"slug":"media","parent":""},{"slug":"video","parent":"media"},{"slug":"live","parent":"video"},{"slug":"games","parent":""}])");
  EXPECT_FALSE(Taxonomy{}.Validate());
  EXPECT_TRUE(Taxonomy{}.Paths()->empty());
  EXPECT_EQ(Taxonomy{}.MarshalJSON(), "[]");

  struct Case {
    Taxonomy t;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"self", "self"}}, "category \"self\" is in a parent cycle"},
      {{{"a", "b"}, {"b", "a"}}, "category \"a\" is in a parent cycle"},
      {{{"a", ""}, {"b", "ghost"}}, "category \"b\" has unknown parent \"ghost\""},
      {{{"a", ""}, {"b", "a"}, {"a", ""}}, "category \"a\" is repeated"},
      {{{"a", ""}, {"", "a"}}, "category has an empty slug"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.Validate().message(), c.error);
    EXPECT_EQ(c.t.Paths().error().message(), c.error);
  }
}

}  // namespace
