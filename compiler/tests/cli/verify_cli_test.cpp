// nrc verify, nrc policy verify, nrc policy compat and nrc policy migrate as child
// processes: contract answers, argument conflicts and file selection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/nrc_process.h"
#include "support/temp_dir.h"

namespace {

using nrc::testcli::answer_problem;
using nrc::testcli::kExamples;
using nrc::testcli::read_file;
using nrc::testcli::run_nrc;
using nrc::testcli::Stdout;
using nrc::testcli::write_file;

constexpr char kPolicyUsage[] = "usage: nrc verify --nvpc-contract-json [--expect-format VERSION] <path>";
constexpr char kSignatureUsage[] = "usage: nrc verify --abi9-contract-json [--common-envelope] <path>";

// A private folder holding the example's compiled policy as p.nvpc.
struct Built {
    nvtest::temp_dir dir;
    Built() {
        auto run = run_nrc({"policy", "build", "--sources", kExamples + "/policy", "--vocabulary",
                            kExamples + "/vocabulary.json", "-o", "p.nvpc", "--now", "0", "--json"},
                           dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
    }
};

TEST(VerifyCli, ContractAnswersForAcceptedAndRejectedPolicies) {
    Built b;
    auto plain = run_nrc({"verify", "p.nvpc"}, b.dir.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "ok\n");

    std::string bytes = read_file(b.dir / "p.nvpc");
    bytes[300] = static_cast<char>(bytes[300] ^ 0x40);
    write_file(b.dir / "bad.nvpc", bytes);
    auto rejected = run_nrc({"verify", "--nvpc-contract-json", "bad.nvpc"}, b.dir.path());
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(answer_problem("verify", rejected), "");
    EXPECT_NE(rejected.out.find("\"state\":\"rejected\",\"fault\":{\"code\":\""), std::string::npos) << rejected.out;

    const std::string format(1, static_cast<char>('0' + read_file(b.dir / "p.nvpc")[4]));
    auto policy = run_nrc({"policy", "verify", "--json", "--expect-format", format, "p.nvpc"}, b.dir.path());
    EXPECT_EQ(policy.status, 0);
    EXPECT_EQ(policy.out,
              "{\"schema_version\":1,\"state\":\"accepted\",\"fault\":null,\"identity\":{\"binary_version\":\"0.1.8-rc."
              "33\",\"build_identity\":\"development\",\"format_version\":9,\"spec_sha256\":"
              "\"ba5ade23973a32d16edfb2b1bdfd41e05eb8b7f84d7f9eaebe0ae2953ba218ec\"}}\n");

    auto other = run_nrc({"policy", "verify", "--json", "--expect-format", format == "9" ? "8" : "9", "p.nvpc"},
                         b.dir.path());
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("\"fault\":{\"code\":\"HEADER_VERSION\",\"section_type\":0,\"offset\":4}"),
              std::string::npos);
    EXPECT_EQ(other.err, "");

    ASSERT_EQ(rename((b.dir / "p.nvpc").c_str(), (b.dir / "-odd.nvpc").c_str()), 0);
    EXPECT_EQ(run_nrc({"policy", "verify", "--json", "--", "-odd.nvpc"}, b.dir.path()).status, 0);
    auto plain_rejected = run_nrc({"verify", "bad.nvpc"}, b.dir.path());
    EXPECT_EQ(plain_rejected.status, 1);
    EXPECT_EQ(plain_rejected.err.rfind("nrc verify: rejected: code=", 0), 0u) << plain_rejected.err;
}

TEST(VerifyCli, BundlesAreIncompleteUntilTheBundleVerifierExists) {
    nvtest::temp_dir cwd;
    write_file(cwd / "empty", "");
    auto plain = run_nrc({"verify", "empty"}, cwd.path());
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.err, "nrc verify: incomplete: ABI 9 validation is not complete\n");
    auto contract = run_nrc({"verify", "--abi9-contract-json", "--common-envelope", "empty"}, cwd.path());
    EXPECT_EQ(contract.status, 2);
    EXPECT_EQ(contract.out.rfind("{\"schema_version\":1,\"state\":\"incomplete\",\"fault\":null,\"identity\":{", 0),
              0u);
    EXPECT_NE(contract.out.find("\"abi\":13,"), std::string::npos);
}

TEST(VerifyCli, ArgumentProblemsAreReportedInTheirOrder) {
    nvtest::temp_dir cwd;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"verify", "a", "b", "--bogus"}, "nrc verify: unknown flag \"--bogus\"\n"},
        {{"verify", "--nvpc-contract-json", "-x", "a"}, std::string("nrc verify: unknown flag \"-x\"; ") + kPolicyUsage + "\n"},
        {{"verify", "a", "b"}, "nrc verify: verify requires exactly one artifact path, got 2\n"},
        {{"verify", "--abi9-contract-json", "a", "b"},
         std::string("nrc verify: verify requires exactly one artifact path, got 2; ") + kSignatureUsage + "\n"},
        {{"verify", "--abi9-contract-json", "--nvpc-contract-json", "a"},
         std::string("nrc verify: --abi9-contract-json and --nvpc-contract-json are mutually exclusive; ") +
             kSignatureUsage + "\n"},
        {{"verify", "--nvpc-contract-json", "--common-envelope", "a"},
         std::string("nrc verify: --common-envelope is available only with --abi9-contract-json; ") + kPolicyUsage + "\n"},
        {{"verify", "--common-envelope", "a"},
         std::string("nrc verify: --common-envelope requires --abi9-contract-json; ") + kSignatureUsage + "\n"},
        {{"verify", "--expect-format", "10", "a"}, "nrc verify: --expect-format requires one supported NVPC version\n"},
        {{"verify", "--expect-format", "3", "a"},
         std::string("nrc verify: --expect-format requires --nvpc-contract-json; ") + kSignatureUsage + "\n"},
        {{"policy", "verify", "--json", "-x"}, "nrc policy: unknown verify argument\n"},
        {{"policy", "verify", "--json", "a.nvpc", "b.nvpc"}, "nrc policy: unknown verify argument\n"},
        {{"policy", "verify", "--expect-format", "--json", "a.nvpc"},
         "nrc policy: usage: nrc policy verify --json [--expect-format VERSION] [--] PATH\n"},
        {{"policy", "verify", "--json", "--json", "a"}, "nrc policy: duplicate --json\n"},
        {{"policy", "compat", "--json", "--json"}, "nrc policy compat: usage: nrc policy compat --json\n"},
        {{"policy", "compat"}, "nrc policy compat: usage: nrc policy compat --json\n"},
    };
    for (const auto &[args, err] : cases) {
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 64) << err;
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
    }
    auto missing = run_nrc({"verify", "nothing.nvpc"}, cwd.path());
    EXPECT_EQ(missing.status, 66);
    EXPECT_EQ(missing.err, "nrc verify: read nothing.nvpc: open nothing.nvpc: no such file or directory\n");
}

TEST(CompatCli, PrintsTheCompatibilityLine) {
    nvtest::temp_dir cwd;
    auto run = run_nrc({"policy", "compat", "--json"}, cwd.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "{\"schema_version\":1,\"nvpc_format_version\":2,\"nvpc_default_writer_format_version\":5,"
              "\"nvpc_max_format_version\":9,\"nvpc_supported_format_versions\":[2,3,4,5,6,7,8,9],"
              "\"language_version\":\"1.4\",\"supported_source_versions\":[\"1.2\",\"1.3\",\"1.4\"]}\n");
    EXPECT_EQ(answer_problem("compat", run), "");
    EXPECT_EQ(run_nrc({"policy", "compat", "--json"}, cwd.path(), Stdout::closed).status, 74);
}

TEST(MigrateCli, SelectsSourcesAndReturnsTheirBytes) {
    nvtest::temp_dir cwd;
    mkdir((cwd / "src").c_str(), 0755);
    const char raw[] = "norruby 1.4\n\xff\x00 binary\n";
    write_file(cwd / "src/a.nrb", std::string(raw, sizeof raw - 1));
    write_file(cwd / "src/b.txt", "just notes\n");
    write_file(cwd / "src/c.rb~", "norruby 1.4\n");
    write_file(cwd / "src/d.bak", "norruby 1.4\n");
    write_file(cwd / "src/e.rb", "# old\nnorruby 1.40\n");
    auto run = run_nrc({"policy", "migrate", "--sources", "src", "--json"}, cwd.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(answer_problem("migrate", run), "");
    EXPECT_NE(run.out.find("{\"Name\":\"a.nrb\",\"FromVersion\":\"1.4\",\"ToVersion\":\"1.4\",\"Changed\":false,"
                           "\"Steps\":null,\"Data\":\""),
              std::string::npos);
    EXPECT_NE(run.out.find("{\"Name\":\"e.rb\",\"FromVersion\":\"1.40\",\"ToVersion\":\"1.4\""), std::string::npos);
    EXPECT_EQ(run.out.find("b.txt"), std::string::npos);
    EXPECT_EQ(run.out.find("c.rb~"), std::string::npos);
    EXPECT_NE(run.out.find("],\"records\":[]}\n"), std::string::npos);

    write_file(cwd / "decode.py",
               "import base64,json,sys\nd=json.loads(open(sys.argv[1]).read())\n"
               "sys.stdout.buffer.write(base64.b64decode(d['sources'][0]['Data'],validate=True))\n");
    write_file(cwd / "answer.json", run.out);
    FILE *p = popen(("cd " + cwd.path() + " && /usr/bin/python3 decode.py answer.json").c_str(), "r");
    std::string decoded;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) decoded.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(decoded, read_file(cwd / "src/a.nrb"));
}

TEST(MigrateCli, RefusesSourcesWithCodedReasons) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x = 1\n", "a.nrb:1:1: error[NOT_NVPOLICY]: source does not declare a leading norruby policy version\n"},
        {"norruby 1.1\n",
         "a.nrb:1:1: error[UNSUPPORTED_VERSION]: no migration path from norruby 1.1; supported versions are 1.2, 1.3 "
         "and 1.4\n"},
        {"norruby 2.0\n",
         "a.nrb:1:1: error[NEWER_THAN_COMPILER]: source declares norruby 2.0 but this compiler supports 1.2, 1.3 and "
         "1.4; update the tool, not the source\n"},
        {"norruby 01.4\n",
         "a.nrb:1:1: error[HEADER_INVALID]: expected literal language version MAJOR.MINOR with signed 64-bit "
         "components\n"},
        {"nvpolicy 1.0\n",
         "a.nrb:1:1: error[UNSUPPORTED_VERSION]: legacy nvpolicy source requires pre-cutover conversion with the "
         "archived pre-cutover tooling; this runtime accepts only NorRuby\n"},
    };
    for (const auto &[text, err] : cases) {
        nvtest::temp_dir cwd;
        mkdir((cwd / "src").c_str(), 0755);
        write_file(cwd / "src/a.nrb", text);
        auto run = run_nrc({"policy", "migrate", "--sources", "src", "--json"}, cwd.path());
        EXPECT_EQ(run.status, 1) << text;
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
    }
}

TEST(MigrateCli, LinksAndUsageErrors) {
    nvtest::temp_dir cwd;
    mkdir((cwd / "src").c_str(), 0755);
    write_file(cwd / "real.nrb", "norruby 1.4\n");
    ASSERT_EQ(symlink("real.nrb", (cwd / "link.nrb").c_str()), 0);
    ASSERT_EQ(symlink("../real.nrb", (cwd / "src/x.nrb").c_str()), 0);
    auto as_path = run_nrc({"policy", "migrate", "--sources", "link.nrb", "--json"}, cwd.path());
    EXPECT_EQ(as_path.status, 66);
    EXPECT_EQ(as_path.err, "nrc policy migrate: source path must be a regular file or directory\n");
    auto inside = run_nrc({"policy", "migrate", "--sources", "src", "--json"}, cwd.path());
    EXPECT_EQ(inside.status, 66);
    EXPECT_EQ(inside.err, "nrc policy migrate: src/x.nrb: " + std::string(strerror(ELOOP)) + "\n");
    for (auto args : std::vector<std::vector<std::string>>{{"--sources=", "--json"}, {"--sources", "src"}, {}}) {
        args.insert(args.begin(), {"policy", "migrate"});
        auto run = run_nrc(args, cwd.path());
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.err, "nrc policy migrate: usage: nrc policy migrate --sources PATH --json\n");
    }
}

}  // namespace
