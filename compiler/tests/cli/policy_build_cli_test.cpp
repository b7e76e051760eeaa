// nrc policy build as a child process: the committed example end to end, answers that
// report a build without an artefact, usage errors, unreadable inputs and broken output.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/nrc_process.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace {

using nrc::testcli::answer_problem;
using nrc::testcli::kExamples;
using nrc::testcli::kTests;
using nrc::testcli::read_file;
using nrc::testcli::run_nrc;
using nrc::testcli::Stdout;
using nrc::testcli::write_file;

const std::string kVocabulary = kExamples + "/vocabulary.json";
const std::string kUsage =
    "nrc policy: usage: nrc policy build --sources PATH --vocabulary PATH --output PATH --now SIGNED_UNIX_SECONDS "
    "--json\n";

std::vector<std::string> build_args(const std::string &sources, const std::string &vocabulary,
                                    const std::string &output, const std::string &now = "1767225600") {
    return {"policy", "build", "--sources", sources, "--vocabulary", vocabulary, "--output", output, "--now", now,
            "--json"};
}

std::string hex_u64_le(const std::string &bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::string member(const std::string &json, const std::string &key) {
    size_t at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "<absent>";
    at += key.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

std::string python(const std::string &code) {
    FILE *p = popen(("/usr/bin/python3 -c '" + code + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    return pclose(p) == 0 ? out : "failed: " + out;
}

TEST(PolicyBuildCli, TheExampleBuildsVerifiesAndReadsBack) {
    NV_NEED_ORACLE(std::system("/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1") == 0,
                   "python3 with crcmod (python3-crcmod)");
    nvtest::temp_dir cwd;
    auto run = run_nrc(build_args(kExamples + "/policy", kVocabulary, "out/edge.nvpc"), cwd.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(answer_problem("build", run), "");
    EXPECT_NE(run.out.find("\"diagnostics\":[],\"artifact\":\"out/edge.nvpc\"}\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("{\"policy\":\"block-video-at-night\",\"text\":\"no video streaming after hours\"}"),
              std::string::npos);
    EXPECT_NE(run.out.find("{\"source_token\":\"team-wiki\",\"id\":4200,\"name\":\"Team Wiki\",\"slug\":\"team-wiki\","
                           "\"category\":\"productivity\",\"origin\":\"customer\",\"storage\":\"customer_app_id\"}"),
              std::string::npos);

    const std::string artefact = cwd / "out/edge.nvpc";
    struct stat st{};
    ASSERT_EQ(stat(artefact.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string bytes = read_file(artefact);
    EXPECT_EQ(member(run.out, "revision"), hex_u64_le(bytes, 16));
    EXPECT_EQ(member(run.out, "source_bundle_id"), hex_u64_le(bytes, 24));
    EXPECT_EQ(member(run.out, "source_bundle_id"), "00c0ffee12345678");

    auto verified = run_nrc({"policy", "verify", "--json", "out/edge.nvpc"}, cwd.path());
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(answer_problem("verify", verified), "");
    EXPECT_NE(verified.out.find("\"state\":\"accepted\",\"fault\":null"), std::string::npos);

    std::string decoded = python("import subprocess,sys; r=subprocess.run([\"/usr/bin/python3\",\"" + kTests +
                                 "/nvpc/nvpc_read.py\",\"" + artefact +
                                 "\"],capture_output=True); sys.stdout.write(str(r.returncode))");
    EXPECT_EQ(decoded, "0");
}

TEST(PolicyBuildCli, ProblemsInTheInputsAreReportedWithoutAnArtefact) {
    struct Case {
        const char *what;
        std::string source;
        std::string vocabulary;
        std::string expected;
    };
    const std::string good = read_file(kExamples + "/policy/edge.nrb");
    const std::string vocabulary = read_file(kVocabulary);
    auto with = [&](const std::string &from, const std::string &to) {
        std::string v = vocabulary;
        v.replace(v.find(from), from.size(), to);
        return v;
    };
    const std::vector<Case> cases = {
        {"syntax error", "norruby 1.4\npolicy \"x\" do\n  where { flow.app == \n", vocabulary,
         "{\"severity\":\"error\",\"code\":\"E579\",\"file\":\"src/a.nrb\",\"line\":4,\"column\":1,"
         "\"message\":\"syntax error, unexpected end of file\"}"},
        {"no directive", "policy \"x\"\n", vocabulary,
         "{\"severity\":\"error\",\"code\":\"E579\",\"file\":\"src/a.nrb\",\"line\":1,\"column\":1,"
         "\"message\":\"expected leading norruby 1.2, 1.3 or 1.4 directive\"}"},
        {"newer language", "norruby 1.5\n", vocabulary,
         "\"message\":\"expected norruby 1.2, 1.3 or 1.4\"}"},
        {"upper-case bundle id", good, with("00c0ffee12345678", "00C0FFEE12345678"),
         "\"source_bundle_id\":\"\",\"ceilings\""},
        {"upper-case bundle id message", good, with("00c0ffee12345678", "00C0FFEE12345678"),
         "{\"severity\":\"error\",\"code\":\"E579\",\"message\":\"source_bundle_id must be exactly 16 lower-case "
         "hexadecimal characters\"}"},
        {"max_rules 0", good, with("\"max_rules\": 512", "\"max_rules\": 0"),
         "{\"severity\":\"error\",\"code\":\"E576\",\"message\":\"nvpolicy: max_rules is 0, expected 1..2048\"}"},
        {"max_chains missing", good, with("\"max_chains\": 32,", ""), "\"ceilings\":{\"max_chains\":0,"},
    };
    for (const Case &c : cases) {
        nvtest::temp_dir cwd;
        mkdir((cwd / "src").c_str(), 0755);
        write_file(cwd / "src/a.nrb", c.source);
        write_file(cwd / "vocabulary.json", c.vocabulary);
        auto run = run_nrc(build_args("src", "vocabulary.json", "out.nvpc"), cwd.path());
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
        EXPECT_EQ(answer_problem("build", run), "") << c.what;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.what << "\n" << run.out;
        EXPECT_NE(run.out.find("\"artifact\":\"\"}"), std::string::npos) << c.what;
        EXPECT_NE(access((cwd / "out.nvpc").c_str(), F_OK), 0) << c.what;
    }
}

TEST(PolicyBuildCli, UsageErrorsPrintOneLineAndNothingOnStdout) {
    nvtest::temp_dir cwd;
    const std::string src = kExamples + "/policy";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {build_args(src, kVocabulary, "o.nvpc", "+5"), kUsage},
        {build_args(src, kVocabulary, "o.nvpc", "1e9"), kUsage},
        {build_args(src, kVocabulary, "o.nvpc", "99999999999999999999"), kUsage},
        {build_args(src, kVocabulary, "o.nvpc", "9223372036854775808"), kUsage},
        {{"policy", "build", "--sources", src, "--vocabulary", kVocabulary, "--output", "o.nvpc", "--now", "1"}, kUsage},
        {{"policy", "build", "-o", "a.nvpc", "--output", "b.nvpc"}, "nrc policy: duplicate build argument\n"},
        {{"policy", "build", "--json", "--json"}, "nrc policy: duplicate --json\n"},
        {{"policy", "build", "--json=1"}, "nrc policy: unknown build argument\n"},
        {{"policy", "build", "sources"}, "nrc policy: unknown build argument\n"},
        {{"policy", "build", "--now"}, "nrc policy: missing build argument value\n"},
        {{"policy", "build", "--now="}, "nrc policy: empty build argument value\n"},
    };
    for (const auto &[args, err] : cases) {
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 64) << args.back();
        EXPECT_EQ(run.err, err) << args.back();
        EXPECT_EQ(run.out, "");
    }
    auto negative = run_nrc({"policy", "build", "--sources=" + src, "--vocabulary=" + kVocabulary, "-o=o.nvpc",
                             "--now=-5", "--json"},
                            cwd.path());
    EXPECT_EQ(negative.status, 0) << negative.err;
    EXPECT_EQ(answer_problem("build", negative), "");
}

TEST(PolicyBuildCli, VocabularyThatDoesNotDecodeFailsTheBuild) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"ceilings\": {\"max_rules\": 4294967296}}",
         "json: cannot unmarshal number 4294967296 into Go struct field Ceilings.ceilings.max_rules of type uint32"},
        {"{\"ceilings\": {\"max_rules\": 1.0}}",
         "json: cannot unmarshal number 1.0 into Go struct field Ceilings.ceilings.max_rules of type uint32"},
        {"[]", "json: cannot unmarshal array into Go value of type nvpolicy.Vocabulary"},
        {"{\"apps\": [1]}", "json: cannot unmarshal number into Go struct field Vocabulary.apps of type nvpolicy.App"},
        {"{\"apps\": {}}", "json: cannot unmarshal object into Go struct field Vocabulary.apps of type []nvpolicy.App"},
        {"{\"source_bundle_id\": 7}",
         "json: cannot unmarshal number into Go struct field Vocabulary.source_bundle_id of type string"},
    };
    for (const auto &[text, message] : cases) {
        nvtest::temp_dir cwd;
        write_file(cwd / "v.json", text);
        auto run = run_nrc(build_args(kExamples + "/policy", "v.json", "o.nvpc"), cwd.path());
        EXPECT_EQ(run.status, 1) << text;
        EXPECT_EQ(run.err, "nrc policy: " + message + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(PolicyBuildCli, UnreadableInputsExit66AndNeverHang) {
    nvtest::temp_dir cwd;
    mkdir((cwd / "fifo").c_str(), 0755);
    ASSERT_EQ(mkfifo((cwd / "fifo/x.nrb").c_str(), 0644), 0);
    mkdir((cwd / "link").c_str(), 0755);
    ASSERT_EQ(symlink("/dev/zero", (cwd / "link/x.nrb").c_str()), 0);
    mkdir((cwd / "big").c_str(), 0755);
    FILE *f = fopen((cwd / "big/x.nrb").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(truncate((cwd / "big/x.nrb").c_str(), (off_t{64} << 20) + 1), 0);
    ASSERT_EQ(symlink(kVocabulary.c_str(), (cwd / "vocabulary-link.json").c_str()), 0);
    const std::string src = kExamples + "/policy";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {build_args("fifo", kVocabulary, "o.nvpc"), "nrc policy: read fifo/x.nrb: not a regular file\n"},
        {build_args("link", kVocabulary, "o.nvpc"), "nrc policy: open link/x.nrb: too many levels of symbolic links\n"},
        {build_args("big", kVocabulary, "o.nvpc"), "nrc policy: read big/x.nrb: file too large\n"},
        {build_args(src, "vocabulary-link.json", "o.nvpc"),
         "nrc policy: open vocabulary-link.json: too many levels of symbolic links\n"},
        {build_args("missing", kVocabulary, "o.nvpc"), "nrc policy: lstat missing: no such file or directory\n"},
        {build_args(src, "missing.json", "o.nvpc"), "nrc policy: open missing.json: no such file or directory\n"},
    };
    for (const auto &[args, err] : cases) {
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 66) << err;
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
    }
    write_file(cwd / "notes.txt", "norruby 1.4\n");
    auto txt = run_nrc(build_args("notes.txt", kVocabulary, "o.nvpc"), cwd.path());
    EXPECT_EQ(txt.status, 1);
    EXPECT_EQ(txt.err, "nrc policy: notes.txt: expected a .nrb source file or directory\n");
    EXPECT_NE(access((cwd / "o.nvpc").c_str(), F_OK), 0);
}

TEST(PolicyBuildCli, BrokenStdoutExits74BeforeTheArtefactIsWritten) {
    for (Stdout mode : {Stdout::closed, Stdout::read_only}) {
        nvtest::temp_dir cwd;
        auto run = run_nrc(build_args(kExamples + "/policy", kVocabulary, "o.nvpc"), cwd.path(), mode);
        EXPECT_EQ(run.status, 74);
        EXPECT_EQ(run.err, "nrc policy: cannot write policy JSON\n");
        EXPECT_NE(access((cwd / "o.nvpc").c_str(), F_OK), 0);
    }
}

TEST(PolicyBuildCli, AFailedPublicationLeavesStdoutEmpty) {
    nvtest::temp_dir cwd;
    write_file(cwd / "plain", "");
    auto run = run_nrc(build_args(kExamples + "/policy", kVocabulary, "plain/o.nvpc"), cwd.path());
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.err, "nrc policy: mkdir: " + std::string(strerror(ENOTDIR)) + "\n");
    EXPECT_EQ(run.out, "");
}

// The same build run as an unprivileged user: an output folder it may not write and a
// sources folder it may not read fail with the system's reason and leave nothing behind.
TEST(PolicyBuildCli, PermissionFailuresAsAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to the test user";
    const char *user = "nv-test";
    if (!getpwnam(user))
        std::system("useradd --system --no-create-home --shell /usr/sbin/nologin nv-test >/dev/null 2>&1");
    struct passwd *pw = getpwnam(user);
    ASSERT_NE(pw, nullptr) << "useradd failed";
    nvtest::temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const char *d : {"src", "locked", "work", "secret"}) mkdir((dir / d).c_str(), 0755);
    write_file(dir / "src/edge.nrb", read_file(kExamples + "/policy/edge.nrb"));
    write_file(dir / "vocabulary.json", read_file(kVocabulary));
    write_file(dir / "secret/a.nrb", "norruby 1.4\n");
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0700), 0);
    ASSERT_EQ(chown((dir / "work").c_str(), pw->pw_uid, pw->pw_gid), 0);

    auto locked = run_nrc(build_args(dir / "src", dir / "vocabulary.json", dir / "locked/o.nvpc"), dir / "work",
                          Stdout::captured, user);
    EXPECT_EQ(locked.status, 74) << locked.err;
    EXPECT_EQ(locked.err, "nrc policy: open temporary file: " + std::string(strerror(EACCES)) + "\n");
    EXPECT_EQ(locked.out, "");
    EXPECT_NE(access((dir / "locked/o.nvpc").c_str(), F_OK), 0);

    auto unreadable = run_nrc(build_args(dir / "secret", dir / "vocabulary.json", "o.nvpc"), dir / "work",
                              Stdout::captured, user);
    EXPECT_EQ(unreadable.status, 66);
    EXPECT_EQ(unreadable.err, "nrc policy: open " + (dir / "secret") + ": permission denied\n");

    auto fine = run_nrc(build_args(dir / "src", dir / "vocabulary.json", "o.nvpc"), dir / "work", Stdout::captured,
                        user);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(answer_problem("build", fine), "");
}

}  // namespace
