#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/context.h"
#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/temp_dir.h"
#include "scripted_nrc.h"

using namespace nv;
using namespace nv::nvpolicy;
using namespace std::chrono_literals;

namespace {

struct RunCase {
  const char* name;
  std::string body;
  std::chrono::milliseconds timeout;
  int exit;
  std::string error;  // empty: success
  size_t stdout_bytes;
};

TEST(Runner, ClassifiesEveryWayARunEnds) {
  const std::vector<RunCase> cases = {
      {"answer", "printf '{}'", 20s, 0, "", 2},
      {"rejected", "printf '{}'; exit 1", 20s, 1, "", 2},
      {"rejected with one stderr byte", "printf '{}'; printf x >&2; exit 1", 20s, 1,
       "NVPOLICY_COMPILER_FAILED: build (exit 1): x", 0},
      {"incomplete with empty stderr", "exit 2", 20s, 2, "NVPOLICY_COMPILER_FAILED: build (exit 2): ", 0},
      {"usage", "echo 'nrc policy: unknown option --x' >&2; exit 64", 20s, 64,
       "NVPOLICY_COMPILER_FAILED: build (exit 64): nrc policy: unknown option --x", 0},
      {"internal", "echo ' nrc policy: broke ' >&2; exit 70", 20s, 70,
       "NVPOLICY_COMPILER_FAILED: build (exit 70): nrc policy: broke", 0},
      {"killed by a signal", "kill -9 $$", 20s, -1, "NVPOLICY_COMPILER_FAILED: build (exit -1): ", 0},
      {"sleeps past the limit", "sleep 30", 300ms, -1, "NVPOLICY_COMPILER_FAILED: build (exit -1): compiler timed out",
       0},
      {"exactly the cap", "head -c 4194304 /dev/zero", 20s, 0, "", 4194304},
      {"one byte over the cap", "head -c 4194305 /dev/zero; sleep 30", 20s, -1,
       "NVPOLICY_COMPILER_FAILED: build (exit -1): compiler output exceeded capture limit", 0},
      {"stderr over its cap", "head -c 65537 /dev/zero >&2; sleep 30", 20s, -1,
       "NVPOLICY_COMPILER_FAILED: build (exit -1): compiler output exceeded capture limit", 0},
      {"grandchild holds stdout", "sleep 30 &\necho $! >> \"$PIDS\"\nprintf '{}'", 20s, -1,
       "NVPOLICY_COMPILER_FAILED: build (exit -1): compiler output stayed open after exit", 0},
      {"standard input is the null device", "cat; printf done", 20s, 0, "", 4},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::ScriptedNrc nrc;
    Compiler compiler = nrc.compiler(c.body, c.timeout);
    Invocation inv = compiler.invoke("build", {"policy", "build"});
    EXPECT_EQ(inv.Exit, c.exit);
    if (c.error.empty()) {
      EXPECT_FALSE(inv.Err) << inv.Err.message();
      EXPECT_EQ(inv.Stdout.size(), c.stdout_bytes);
    } else {
      EXPECT_EQ(inv.Err.message(), c.error);
      const CompilerError* ce = inv.Err.as<CompilerError>();
      ASSERT_NE(ce, nullptr);
      EXPECT_EQ(ce->Operation, "build");
      EXPECT_EQ(ce->Exit, c.exit);
      EXPECT_TRUE(inv.Stdout.empty());
    }
    EXPECT_TRUE(nrc.processes_gone());
    EXPECT_EQ(nrc.last_args(), (std::vector<std::string>{"policy", "build"}));
  }
}

TEST(Runner, CaptureLimitAndTimeoutKeepTheirCauses) {
  nvtest::ScriptedNrc nrc;
  Compiler flood = nrc.compiler("head -c 11 /dev/zero");
  flood.MaxStdoutBytes = 10;
  EXPECT_TRUE(flood.invoke("verify", {}).Err.is(ErrCaptureLimit));
  flood.MaxStdoutBytes = 11;
  EXPECT_FALSE(flood.invoke("verify", {}).Err);
  Compiler slow = nrc.compiler("sleep 30", 100ms);
  EXPECT_TRUE(slow.invoke("verify", {}).Err.is(base::kDeadlineExceeded));
  EXPECT_TRUE(nrc.processes_gone());
}

TEST(Runner, NotSelectedAndUnstartable) {
  Invocation none = Compiler{}.invoke("compat", {});
  EXPECT_EQ(none.Exit, -1);
  EXPECT_EQ(none.Err.message(), "NVPOLICY_COMPILER_UNAVAILABLE: compiler not selected");
  EXPECT_EQ(none.Err.as<CompilerError>(), nullptr);

  Compiler missing;
  missing.Path = "/nonexistent/nrc";
  Invocation inv = missing.invoke("compat", {});
  EXPECT_EQ(inv.Exit, -1);
  ASSERT_NE(inv.Err.as<CompilerError>(), nullptr);
  EXPECT_NE(inv.Err.as<CompilerError>()->Err.message().find("no such file"), std::string::npos);
}

TEST(Runner, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  nvtest::ScriptedNrc nrc;
  Compiler c = nrc.compiler("if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then printf leaked; fi");
  Invocation inv = c.invoke("build", {});
  ::close(leaked);
  EXPECT_FALSE(inv.Err);
  EXPECT_EQ(inv.Stdout, "");
}

TEST(Runner, ArgumentsPassUnchangedWithTheCallersEnvironment) {
  nvtest::ScriptedNrc nrc;
  ::setenv("NV_RUNNER_PROBE", "kept", 1);
  Compiler c = nrc.compiler("printf '%s' \"$NV_RUNNER_PROBE\"");
  Invocation inv = c.invoke("inspect", {"a b", "", "--x=\"y\""});
  ::unsetenv("NV_RUNNER_PROBE");
  EXPECT_EQ(inv.Stdout, "kept");
  EXPECT_EQ(nrc.last_args(), (std::vector<std::string>{"a b", "", "--x=\"y\""}));
}

class SelectCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save("NV_COMPILER_PATH", saved_nv_);
    save("PATH", saved_path_);
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    ::mkdir(bin().c_str(), 0700);
    nvtest::write_file(bin() + "/nrc", "#!/bin/sh\n", 0755);
    nvtest::write_file(bin() + "/plain", "#!/bin/sh\n", 0644);
  }
  void TearDown() override {
    restore("NV_COMPILER_PATH", saved_nv_);
    restore("PATH", saved_path_);
    EXPECT_EQ(::chdir(cwd_.c_str()), 0);
  }
  std::string bin() const { return dir_ / "bin"; }

  static void save(const char* name, std::optional<std::string>& slot) {
    const char* v = std::getenv(name);
    if (v) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) ::setenv(name, slot->c_str(), 1);
    else ::unsetenv(name);
  }

  nvtest::temp_dir dir_;
  std::optional<std::string> saved_nv_, saved_path_;
  std::string cwd_;
};

TEST_F(SelectCompilerTest, EmptyVariableSearchesThePath) {
  ::setenv("NV_COMPILER_PATH", "", 1);
  ::setenv("PATH", ("/nonexistent:" + bin()).c_str(), 1);
  auto c = SelectCompiler();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Path, bin() + "/nrc");
  EXPECT_EQ(c->Timeout, base::Duration::zero());
  EXPECT_EQ(c->MaxStdoutBytes, 0);
}

TEST_F(SelectCompilerTest, RelativePathWithASlashBecomesAbsolute) {
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  ::setenv("NV_COMPILER_PATH", "./bin/../bin//nrc", 1);
  auto c = SelectCompiler();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Path, bin() + "/nrc");
}

TEST_F(SelectCompilerTest, EmptyPathEntryMeansTheCurrentDirectory) {
  ASSERT_EQ(::chdir(bin().c_str()), 0);
  ::unsetenv("NV_COMPILER_PATH");
  ::setenv("PATH", "/nonexistent::/also-missing", 1);
  auto c = SelectCompiler();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Path, bin() + "/nrc");
}

TEST_F(SelectCompilerTest, LookupFailures) {
  ::unsetenv("NV_COMPILER_PATH");
  ::setenv("PATH", (dir_.path() + ":/nonexistent").c_str(), 1);
  auto c = SelectCompiler();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "NVPOLICY_COMPILER_UNAVAILABLE: exec: \"nrc\": executable file not found in $PATH");

  ::setenv("NV_COMPILER_PATH", (bin() + "/plain").c_str(), 1);
  c = SelectCompiler();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "NVPOLICY_COMPILER_UNAVAILABLE: exec: \"" + bin() + "/plain\": permission denied");

  ::setenv("NV_COMPILER_PATH", bin().c_str(), 1);
  c = SelectCompiler();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "NVPOLICY_COMPILER_UNAVAILABLE: exec: \"" + bin() + "\": is a directory");
}

TEST(Snapshot, SourceNames) {
  for (const char* good : {"main.nrb", "apps/streaming.nrb", "a", "a.b/c~"})
    EXPECT_TRUE(validSourceName(good)) << good;
  for (std::string bad : std::vector<std::string>{"", "a/b/c.nrb", "/main.nrb", "apps//x.nrb", "apps/", "./main.nrb", "apps/..",
                          "..", ".", "a\\b.nrb", std::string("a\0b.nrb", 7)})
    EXPECT_FALSE(validSourceName(bad)) << bad;
}

TEST(Snapshot, CopiesPrivatelyAndRefusesDuplicates) {
  nvtest::ScriptedNrc nrc;  // private TMPDIR
  auto dup = snapshot({{"a.nrb", "1"}, {"a.nrb", "2"}});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "invalid or duplicate policy source name \"a.nrb\"");
  auto bad = snapshot({{"a.nrb", "1"}, {"x/../y", "2"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(nrc.leftovers().empty());

  auto dir = snapshot({{"main.nrb", "main"}, {"apps/one.nrb", "one"}, {"apps/two.nrb", "two"}});
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(dir->rfind(nrc.tmpdir() + "/nv-cli-nrc-", 0), 0u) << *dir;
  struct stat st;
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*dir + "/sources/apps").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*dir + "/sources/apps/two.nrb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(nvtest::read_file(*dir + "/sources/apps/two.nrb"), "two");
  EXPECT_EQ(nvtest::read_file(*dir + "/sources/main.nrb"), "main");

  // Removal reaches into subdirectories and removes links without following them.
  nvtest::write_file(nrc.dir() + "/marker", "kept");
  ASSERT_EQ(::symlink(nrc.dir().c_str(), (*dir + "/sources/link").c_str()), 0);
  EXPECT_FALSE(remove_tree(*dir));
  EXPECT_TRUE(nrc.leftovers().empty());
  EXPECT_EQ(nvtest::read_file(nrc.dir() + "/marker"), "kept");
}

}  // namespace
