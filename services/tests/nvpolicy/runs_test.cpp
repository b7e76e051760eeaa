#include <gtest/gtest.h>

#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/runs.h"
#include "scripted_nrc.h"
#include "support/oracle.h"

using namespace nv;
using namespace nv::nvpolicy;

namespace {

std::string chains_rules(const std::string& rules, const std::string& extra = "") {
  return R"({"apps":[],"relabels":null,"conditions":[{"op":"and"}],"sets":{},"schedules":[],)"
         R"("chains":[{"name":"main","position":0,"mode":"first"},{"name":"late","position":-1,"mode":"all"}],)"
         R"("rules":)" +
         rules + extra + "}\n";
}

const std::string kRule = R"({"name":"r1","chain_index":1,"position":0,"action":"block","enabled":true,"condition_root":0})";

TEST(Inspect, ConvertsChainsRulesAndShapers) {
  nvtest::ScriptedNrc nrc;
  const std::string shaped =
      R"({"name":"r2","chain_index":0,"position":3,"action":"shape","enabled":false,"schedule_index":0,"starts_at":1,"expires_at":2,"condition_root":0,"shaper_index":0})";
  const std::string extra =
      R"(,"maps":{"m":1},"shapers":[{"name":"slow","up_kbit":512,"down_kbit":2048,"burst_bytes":0,"per_mask":3,"per":["subscriber","app"]}],)"
      R"("classifiers":[{"name":"c","mode":"first","values":[{"name":"v","condition_root":0}]}],)"
      R"("scores":[{"name":"s","title":"S","scale_min":0,"scale_max":100,"bands":[{"rating":"high","threshold":80}],"window_seconds":60,"per":"subscriber","capacity":10,"eviction":"lru","terms":[{"name":"t","label":"T","measure":"bytes","distinct_field":"host","weight":2,"max":50,"condition_root":0}]}])";
  Compiler c = nrc.compiler("cp \"$3\" '" + nrc.dir() + "/inspected'\ncat <<'EOF'\n" +
                            chains_rules("[" + kRule + "," + shaped + "]", extra) + "EOF");
  auto r = c.Inspect("artefact bytes");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Chains.size(), 2u);
  EXPECT_EQ(r->Chains[1].Name, "late");
  ASSERT_EQ(r->Rules.size(), 2u);
  EXPECT_EQ(r->Rules[0].ChainIndex, 1u);
  EXPECT_FALSE(r->Rules[0].ShaperIndex);
  EXPECT_EQ(r->Rules[1].Action, "shape");
  EXPECT_EQ(r->Rules[1].ShaperIndex, 0u);
  ASSERT_EQ(r->Shapers.size(), 1u);
  EXPECT_EQ(r->Shapers[0].DownKbit, 2048u);
  EXPECT_EQ(r->Shapers[0].Per, (std::vector<std::string>{"subscriber", "app"}));
  EXPECT_EQ(nvtest::read_file(nrc.dir() + "/inspected"), "artefact bytes");
  auto args = nrc.last_args();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "inspect");
  EXPECT_EQ(args[1], "--json");
  EXPECT_EQ(args[2].rfind(nrc.tmpdir() + "/nv-cli-nrc-inspect-", 0), 0u);
  EXPECT_TRUE(nrc.leftovers().empty());
}

TEST(Inspect, RefusesBadAnswers) {
  struct Case {
    const char* what;
    std::string answer;
    int exit;
    std::string error;
  };
  const std::string no_shaper = chains_rules("[" + kRule + "]");
  const std::vector<Case> cases = {
      {"chain out of range",
       chains_rules(R"([{"name":"r","chain_index":2,"position":0,"action":"a","enabled":true,"condition_root":0}])"), 0,
       "compiler inspect index out of range"},
      {"shaper out of range",
       chains_rules(
           R"([{"name":"r","chain_index":0,"position":0,"action":"a","enabled":true,"condition_root":0,"shaper_index":0}])"),
       0, "compiler inspect index out of range"},
      {"rejected", no_shaper, 1, "compiler inspect failed"},
      {"missing sets", R"({"apps":[],"relabels":[],"conditions":[],"schedules":[],"chains":[],"rules":[]})", 0,
       "missing compiler JSON field sets"},
      {"unknown key", chains_rules("[]", R"(,"extra":1)"), 0, "invalid compiler JSON: json: unknown field \"extra\""},
      {"rule without condition root",
       chains_rules(R"([{"name":"r","chain_index":0,"position":0,"action":"a","enabled":true}])"), 0,
       "missing compiler JSON field condition_root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::ScriptedNrc nrc;
    auto r = nrc.answering(c.answer, c.exit).Inspect("x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(nrc.leftovers().empty());
  }
  nvtest::ScriptedNrc nrc;
  auto plain = nrc.answering(no_shaper).Inspect("x");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->Shapers.empty());
}

std::string compat_answer(const std::string& body) { return "{\"schema_version\":1," + body + "}\n"; }

TEST(Compat, CapabilitiesAndTheirRules) {
  nvtest::ScriptedNrc nrc;
  auto full = nrc.answering(compat_answer(
                                R"("nvpc_format_version":2,"nvpc_default_writer_format_version":1,"nvpc_max_format_version":3,"nvpc_supported_format_versions":[1,2,3],"language_version":"1.4","supported_source_versions":["1.2","1.3","1.4"])"))
                  .Compat();
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->NVPCDefaultWriterFormatVersion, 1);
  EXPECT_EQ(nrc.last_args(), (std::vector<std::string>{"policy", "compat", "--json"}));

  auto single = nrc.answering(compat_answer(
                                  R"("nvpc_format_version":3,"nvpc_max_format_version":3,"nvpc_supported_format_versions":[3],"language_version":"1.4","supported_source_versions":["1.4"])"))
                    .Compat();
  ASSERT_TRUE(single.ok()) << single.error().message();
  EXPECT_EQ(single->NVPCDefaultWriterFormatVersion, 3);

  auto body = [](const std::string& format, const std::string& max, const std::string& list, const std::string& lang,
                 const std::string& sources, const std::string& def = "") {
    return compat_answer(R"("nvpc_format_version":)" + format + def + R"(,"nvpc_max_format_version":)" + max +
                         R"(,"nvpc_supported_format_versions":)" + list + R"(,"language_version":")" + lang +
                         R"(","supported_source_versions":)" + sources);
  };
  const std::string v = R"(["1.2","1.4"])";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"schema_version\":2" + body("1", "1", "[1]", "1.4", v).substr(18), "invalid compiler capabilities"},
      {body("0", "1", "[1]", "1.4", v), "invalid compiler capabilities"},
      {body("2", "1", "[1,2]", "1.4", v), "invalid compiler capabilities"},
      {body("1", "1", "[]", "1.4", v), "invalid compiler capabilities"},
      {body("1", "1", "[1]", "", v), "invalid compiler capabilities"},
      {body("1", "1", "[1]", "1.4", "[]"), "invalid compiler capabilities"},
      {body("1", "2", "[2,1]", "1.4", v), "invalid supported format list"},
      {body("1", "2", "[1,1,2]", "1.4", v), "invalid supported format list"},
      {body("1", "2", "[0,1,2]", "1.4", v), "invalid supported format list"},
      {body("2", "3", "[1,3]", "1.4", v), "inconsistent compiler formats"},
      {body("1", "3", "[1,2]", "1.4", v), "inconsistent compiler formats"},
      {body("1", "2", "[1,2]", "1.4", v, R"(,"nvpc_default_writer_format_version":3)"), "inconsistent compiler formats"},
      {body("1", "1", "[1]", "1.4", R"(["1.4","1.4"])"), "invalid source version list"},
      {body("1", "1", "[1]", "1.4", R"(["1.4",""])"), "invalid source version list"},
      {body("1", "1", "[1]", "1.5", v), "current source version missing"},
  };
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(answer);
    auto r = nrc.answering(answer).Compat();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), error);
  }
  auto failed = nrc.answering(compat_answer(R"("x":1)"), 1).Compat();
  EXPECT_EQ(failed.error().message(), "compiler compat failed");
}

// A scripted migrate that answers an identity for each source it takes: .nrb files,
// and other files that mention norruby; the mode file changes its answer.
const char* kMigrateScript = R"SH(P=$4
MODE=$(cat "$D/mode" 2>/dev/null)
case "$MODE" in diag) cat "$D/diag" >&2; exit 1;; silent) exit 1;; esac
if [ -d "$P" ]; then files=$(cd "$P" && LC_ALL=C ls); dir="$P"; else files=$(basename "$P"); dir=$(dirname "$P"); fi
out='{"sources":['; sep=''
for f in $files; do
  path="$dir/$f"; [ -f "$path" ] || continue
  case "$f" in *~|*.bak) continue;; esac
  case "$f" in *.nrb) [ "$MODE" = omit ] && continue;; *) grep -q norruby "$path" || continue;; esac
  v=$(sed -n 's/^norruby "\(.*\)".*/\1/p' "$path" | head -1)
  steps=null; [ "$MODE" = steps_empty ] && steps='[]'
  data=$(base64 -w0 < "$path"); [ "$MODE" = alter ] && data=$(printf 'x' | base64)
  entry="{\"Name\":\"$f\",\"FromVersion\":\"$v\",\"ToVersion\":\"$v\",\"Changed\":false,\"Steps\":$steps,\"Data\":\"$data\"}"
  out="$out$sep$entry"; sep=','
  [ "$MODE" = twice ] && out="$out,$entry"
done
records='[]'; [ "$MODE" = records_null ] && records=null
echo "$out],\"records\":$records}")SH";

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override { compiler_ = nrc_.compiler("D='" + nrc_.dir() + "'\n" + kMigrateScript); }
  void TearDown() override { EXPECT_TRUE(nrc_.leftovers().empty()); }
  void mode(const std::string& m, const std::string& diag = "") {
    nvtest::write_file(nrc_.dir() + "/mode", m);
    nvtest::write_file(nrc_.dir() + "/diag", diag);
  }
  nvtest::ScriptedNrc nrc_;
  Compiler compiler_;
};

TEST_F(MigrateTest, IdentityAnswersInNameOrder) {
  NV_NEED_ORACLE(nvtest::have_program("base64"), "base64");
  const std::vector<Source> sources = {{"b.nrb", "norruby \"1.3\"\nrule\n"},
                                       {"a.nrb", "norruby \"1.4\"\n"},
                                       {"apps/c.nrb", "norruby \"1.2\"\n\xff\x00 bytes"}};
  auto r = compiler_.Migrate(sources);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Sources.size(), 3u);
  EXPECT_EQ(r->Sources[0].Name, "a.nrb");
  EXPECT_EQ(r->Sources[1].Name, "apps/c.nrb");
  EXPECT_EQ(r->Sources[1].FromVersion, "1.2");
  EXPECT_EQ(r->Sources[1].Data.data, sources[2].Data);
  EXPECT_EQ(r->Sources[2].ToVersion, "1.3");
  EXPECT_TRUE(r->Records.empty());
  auto args = nrc_.last_args();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[3].substr(args[3].size() - 14), "/sources/b.nrb");

  auto empty = compiler_.Migrate({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Sources.empty());
  EXPECT_EQ(Compiler{}.Migrate({}).error().message(), "compiler not selected");
}

TEST_F(MigrateTest, DiscoverTakesWhatTheCompilerTakes) {
  NV_NEED_ORACLE(nvtest::have_program("base64"), "base64");
  const std::vector<Source> sources = {{"main.nrb", "norruby \"1.4\"\n"},
                                       {"README", "notes\n"},
                                       {"main.nrb~", "norruby \"1.4\"\n"},
                                       {"apps/x.nrb", "norruby \"1.3\"\n"}};
  auto r = compiler_.Discover(sources);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (std::vector<Source>{{"main.nrb", "norruby \"1.4\"\n"}, {"apps/x.nrb", "norruby \"1.3\"\n"}}));

  auto extra = compiler_.Discover({{"main.nrb", "norruby \"1.4\"\n"}, {"legacy", "# norruby \"1.4\"\nnorruby \"1.4\"\n"}});
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().message(),
            "NVPOLICY_SOURCE_FILENAME_UNSUPPORTED: legacy: policy source filenames must end in .nrb");

  mode("omit");
  auto omitted = compiler_.Discover(sources);
  EXPECT_EQ(omitted.error().message(), "compiler discovery omitted a required Ruby source");

  ::unlink((nrc_.dir() + "/args").c_str());
  auto none = compiler_.Discover({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(nvtest::read_file(nrc_.dir() + "/args"), "");
}

TEST_F(MigrateTest, InconsistentAnswers) {
  const std::vector<Source> one = {{"a.nrb", "norruby \"1.4\"\n"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"steps_empty", "inconsistent identity migration"},
      {"alter", "inconsistent identity migration"},
      {"records_null", "inconsistent compiler migration envelope"},
      {"twice", "inconsistent compiler migration envelope"},
  };
  for (const auto& [m, error] : cases) {
    SCOPED_TRACE(m);
    mode(m);
    auto r = compiler_.Migrate(one);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), error);
  }
  mode("twice");
  EXPECT_EQ(compiler_.Discover(one).error().message(), "inconsistent identity migration");
  mode("silent");
  auto silent = compiler_.Migrate(one);
  EXPECT_EQ(silent.error().message(), "NVPOLICY_COMPILER_FAILED: migrate (exit 1): migration failed without a diagnostic");
  ASSERT_NE(silent.error().as<CompilerError>(), nullptr);
  EXPECT_FALSE(silent.error().as<CompilerError>()->Err);
}

TEST_F(MigrateTest, DiagnosticsNameTheirSource) {
  mode("diag", "old.nrb:1:10: error[UNSUPPORTED_VERSION]: norruby \"1.0\" has no migration path\n");
  auto r = compiler_.Migrate({{"apps/old.nrb", "norruby \"1.0\"\n"}});
  ASSERT_FALSE(r.ok());
  const MigrationError* me = r.error().as<MigrationError>();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->Code, "UNSUPPORTED_VERSION");
  EXPECT_EQ(me->File, "apps/old.nrb");
  EXPECT_EQ(r.error().message(), "UNSUPPORTED_VERSION: apps/old.nrb: norruby \"1.0\" has no migration path");

  // Base names are tried longest first, so a name that begins like another's line wins.
  const std::string long_name = "a.nrb:2:3: error[STEP_FAILED]: x.nrb";
  mode("diag", long_name + ":4:5: error[NOT_NVPOLICY]: declares Python\n");
  auto longest = compiler_.Discover({{"a.nrb", ""}, {long_name, ""}});
  ASSERT_NE(longest.error().as<MigrationError>(), nullptr);
  EXPECT_EQ(longest.error().as<MigrationError>()->File, long_name);
  EXPECT_EQ(longest.error().as<MigrationError>()->Code, "NOT_NVPOLICY");
  EXPECT_EQ(longest.error().as<MigrationError>()->Message, "declares Python");

  for (const std::string diag : {"old.nrb:1:1: error[WHATEVER]: x\n", "old.nrb:x:1: error[NOT_NVPOLICY]: m\n",
                                 "old.nrb:1:4294967296: error[NOT_NVPOLICY]: m\n", "new.nrb:1:1: error[NOT_NVPOLICY]: m\n",
                                 "old.nrb:1:1: warning[NOT_NVPOLICY]: m\n"}) {
    SCOPED_TRACE(diag);
    mode("diag", diag);
    auto other = compiler_.Migrate({{"apps/old.nrb", ""}});
    ASSERT_FALSE(other.ok());
    const CompilerError* ce = other.error().as<CompilerError>();
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->Exit, 1);
    EXPECT_EQ(ce->Stderr, diag);
  }
}

}  // namespace
