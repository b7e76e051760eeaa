// Sources written to break the front end: each ends with its own diagnostic within
// small bounds, never with a crash, a hang or an exhausted machine.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "frontend/vm.h"
#include "vm_fixture.h"

namespace {

// Small enough that every case ends within a second or so of evaluation, and within
// seconds under AddressSanitizer. The time bound is only a backstop, kept below the
// test's own timeout: an instrumented interpreter on a loaded machine may take a minute
// for a case that raises on every turn.
nrc_vm_limits corpus_limits() {
    nrc_vm_limits limits{};
    limits.max_instructions = 5'000'000;
    limits.max_milliseconds = 240'000;
    limits.max_memory = size_t{64} << 20;
    return limits;
}

struct HostileCase {
    std::string name;
    std::string diagnostic;  // as printed
    std::string earlier;     // a source compiled before it, when not empty
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

constexpr char kStack[] = "error[E579]: nesting too deep: evaluation exceeded its stack budget\n";
constexpr char kSteps[] = "error[E579]: evaluation exceeded its budget of 5000000 instructions\n";
constexpr char kMemory[] = "error[E579]: evaluation exceeded its memory budget of 67108864 bytes\n";

HostileCase at(const char *name, int line, const std::string &rest) {
    return {name, std::string("hostile/") + name + ".nrb:" + std::to_string(line) + ":1: " + rest, ""};
}

// After a source that declared an app.
HostileCase after_app(const char *name, int line, const std::string &rest) {
    HostileCase c = at(name, line, rest);
    c.earlier = "earlier_app";
    return c;
}

std::vector<HostileCase> corpus() {
    return {
        at("deep_join", 5, kStack),
        at("deep_hash", 5, kStack),
        at("deep_flatten", 5, kStack),
        // The sandbox takes object_id away, and the interpreter's Array#inspect needs it.
        at("deep_nested_text", 5, "error[E_RUBY]: undefined method 'object_id'\n"),
        at("deep_equal", 6, kStack),
        at("deep_compare", 6, kStack),
        at("deep_metadata", 5, "error[E_DECL]: declaration data nests deeper than 128 levels\n"),
        at("shared_metadata", 5, "error[E_DECL]: declaration data holds more than 1000000 values\n"),
        at("endless_loop", 3, kSteps),
        at("endless_retry", 3, kSteps),
        // Stopped in the first loop; the ensure body cannot run an instruction of its own.
        at("endless_ensure", 4, kSteps),
        at("endless_rescue_stop", 4, kSteps),
        at("endless_lazy", 3, kSteps),
        at("endless_fiber", 3, kSteps),
        at("huge_array", 3, kMemory),
        at("growing_hash", 5, kMemory),
        at("huge_product", 4, kMemory),
        at("doubling_string", 4, kMemory),
        at("recursive_method", 4, kStack),
        at("forged_diagnostic", 3,
           "error[E_RUBY]: boom\\n/etc/passwd:1:1: error[E540]: \\e[31mred\\e[0m\n"),
        at("object_address", 3, "error[E_RUBY]: #<Object>\n"),
        at("invalid_utf8_name", 3, "error[E_DECL]: names and attributes must be valid UTF-8\n"),
        at("overlong_nul_key", 3, "error[E_DECL]: names and attributes must be valid UTF-8\n"),
        after_app("tamper_attributes", 3, "error[E_RUBY]: can't modify frozen Hash\n"),
        after_app("tamper_location", 3, "error[E_RUBY]: can't modify frozen #<Class:#<Nrc::App>>\n"),
        after_app("tamper_vanish", 1, "error[E_DECL]: a source changed the declarations of an earlier source\n"),
        at("forged_code", 3, "error[E_RUBY]: too many apps\n"),
        after_app("tamper_language", 1, "error[E_DECL]: a source changed a language directive\n"),
        at("tamper_fail", 3, "error[E_RUBY]: can't modify frozen #<Class:#<Class>>\n"),
        at("tamper_singleton", 4, "error[E_RUBY]: can't modify frozen #<Class:#<Class>>\n"),
        at("tamper_context", 4, "error[E_RUBY]: can't modify frozen #<Class:Nrc::Context>\n"),
    };
}

class HostileCorpus : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileCorpus, EndsWithItsOwnDiagnostic) {
    const HostileCase &c = GetParam();
    testing::internal::CaptureStderr();
    nrc_vm_limits limits = corpus_limits();
    std::vector<std::string> files;
    if (!c.earlier.empty()) files.push_back(kFixturesDir + "hostile/" + c.earlier + ".nrb");
    files.push_back(kFixturesDir + "hostile/" + c.name + ".nrb");
    nrc::testdriver::Outcome o = nrc::testdriver::run_frontend(files, {}, false, false, 0, &limits);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(fixture_relative(o.text), c.diagnostic);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCorpus, testing::ValuesIn(corpus()),
                         [](const testing::TestParamInfo<HostileCase> &info) { return info.param.name; });

}  // namespace

namespace {

TEST(HostileSource, LeadingByteOrderMarkIsSkipped) {
    VmFixture f;
    ASSERT_NE(f.run("bom.nrb", "\xEF\xBB\xBF$g = 'ok'\n"), nullptr) << f.error();
    EXPECT_EQ(f.global("$g"), "ok");
}

// Line numbers are 16-bit inside the interpreter: a longer source is refused rather
// than reported at wrapped lines.
TEST(HostileSource, SourcesBeyondSixtyFiveThousandLinesAreRefused) {
    VmFixture f;
    std::string longest(65535, '\n');
    EXPECT_NE(f.run("longest.nrb", longest), nullptr) << f.error();
    std::string text = longest + "raise 'x'";
    EXPECT_EQ(nrc_vm_parse(f.vm, "long.nrb", text.data(), text.size(), &f.diag), nullptr);
    EXPECT_EQ(f.error(), "long.nrb:65536:1 E579 source has more than 65535 lines");
}

// Statements are counted wherever they are, so a long line or one block body is no
// way around the line limit.
TEST(HostileSource, SourcesBeyondHalfAMillionStatementsAreRefused) {
    VmFixture f;
    std::string most;
    for (int i = 0; i < 500000; ++i) most += "x = 1;";
    EXPECT_NE(f.run("most.nrb", most), nullptr) << f.error();
    std::string text = "proc { " + most + " }; x = 1; x = 2\n";
    EXPECT_EQ(nrc_vm_parse(f.vm, "many.nrb", text.data(), text.size(), &f.diag), nullptr);
    EXPECT_EQ(f.error(), "many.nrb:1:1 E579 source has more than 500000 statements");
}

TEST(HostileSource, TimeBudgetStopsEvaluation) {
    nrc_vm_limits limits{};
    limits.max_milliseconds = 200;
    nrc_diag diag{};
    nrc_vm *vm = nrc_vm_open_bounded(&limits, &diag);
    ASSERT_NE(vm, nullptr);
    const char text[] = "x = 0\nloop { x += 1 }\n";
    nrc_source *s = nrc_vm_parse(vm, "t.nrb", text, sizeof text - 1, &diag);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nrc_vm_run(vm, s, &diag), 0);
    EXPECT_STREQ(diag.code, "E579");
    EXPECT_EQ(diag.line, 2u);
    EXPECT_EQ(std::string(diag.message, diag.message_len), "evaluation exceeded its time budget of 200 ms");
    nrc_vm_close(vm);
    nrc_diag_clear(&diag);
}

// On a thread with a small stack, Ruby recursion through C methods meets the native
// stack floor before the end of the thread's stack.
TEST(HostileSource, NativeStackFloorHoldsOnASmallThread) {
    struct job {
        std::string error;
        static void run(void *arg) {
            VmFixture f;
            f.run("deep.nrb", "a = []\n100_000.times { a = [a] }\na.hash\n");
            static_cast<job *>(arg)->error = f.error();
        }
    } j;
    ASSERT_EQ(nrc_vm_call_on_stack(size_t{256} << 10, &job::run, &j), 1);
    EXPECT_EQ(j.error, "deep.nrb:3:1 E579 nesting too deep: evaluation exceeded its stack budget");
}

}  // namespace

namespace {

// The interpreter's code format holds at most 65,535 blocks in one scope; more is a
// located diagnostic of its own (a large policy is split over files).
TEST(HostileSource, TooManyBlocksInOneFileIsLocated) {
    VmFixture f;
    std::string text;
    for (int i = 0; i < 70000; ++i) text += i % 8 == 7 ? "proc {}\n" : "proc {}; ";
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.run("blocks.nrb", text), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f.error(), "blocks.nrb:8192:1 E_RUBY too many nested blocks/methods");
}

}  // namespace

namespace {

// The literal pool of one scope is indexed in 16 bits; one literal more used to wrap
// the index and overwrite earlier literals.
TEST(HostileSource, TooManyLiteralsInOneScopeIsLocated) {
    VmFixture f;
    std::string text;
    for (int i = 0; i < 70000; ++i) text += "a = \"s" + std::to_string(i) + (i % 8 == 7 ? "\"\n" : "\"; ");
    EXPECT_EQ(f.run("literals.nrb", text), nullptr);
    EXPECT_EQ(f.error(), "literals.nrb:8192:1 E_RUBY too many literals");
}

}  // namespace
