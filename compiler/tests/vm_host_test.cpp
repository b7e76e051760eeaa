#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mruby-compiler/node.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/irep.h>
#include <mruby/proc.h>

#include "frontend/vm.h"
#include "vm_fixture.h"

namespace {

int node_kind(const mrb_ast_node *n) { return static_cast<int>(reinterpret_cast<intptr_t>(n->car)); }

TEST(VmHost, OpensWithTheSandboxAndRunsAnEmptySource) {
    VmFixture f;
    ASSERT_NE(f.vm, nullptr) << f.error();
    EXPECT_EQ(f.error(), "");
    nrc_source *s = f.run("empty.nrb", "");
    ASSERT_NE(s, nullptr) << f.error();
    EXPECT_NE(nrc_source_proc(s), nullptr);
    EXPECT_STREQ(nrc_source_filename(s), "empty.nrb");
    EXPECT_EQ(f.error(), "");
}

TEST(VmHost, ParseErrorsCarryTheParsersPosition) {
    VmFixture f;
    nrc_source *s = nrc_vm_parse(f.vm, "bad.nrb", "a = 1\nb = 2\nc = 3\nfoo(1,, 2)\n", 27, &f.diag);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(f.error(), "bad.nrb:4:7 E_PARSE syntax error, unexpected ',', expecting ')'");
    // The failed source stays with the VM and cannot be run.
    ASSERT_NE(f.vm->sources, nullptr);
    EXPECT_EQ(nrc_vm_run(f.vm, f.vm->sources, &f.diag), 0);
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL source must run once in its owning VM");
}

TEST(VmHost, ASourceRunsOnceAndOnlyInItsOwnVm) {
    VmFixture f, other;
    nrc_source *s = f.run("once.nrb", "$n = ($n || '') + 'x'\n");
    ASSERT_NE(s, nullptr) << f.error();
    EXPECT_EQ(nrc_vm_run(f.vm, s, &f.diag), 0);
    EXPECT_EQ(f.error(), "<input>:1:1 E_INTERNAL source must run once in its owning VM");
    EXPECT_EQ(f.global("$n"), "x");

    std::string text = "1\n";
    nrc_source *fresh = nrc_vm_parse(f.vm, "fresh.nrb", text.data(), text.size(), &f.diag);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(nrc_vm_run(other.vm, fresh, &other.diag), 0);
    EXPECT_EQ(other.error(), "<input>:1:1 E_INTERNAL source must run once in its owning VM");
    EXPECT_EQ(nrc_vm_run(f.vm, nullptr, &f.diag), 0);
    EXPECT_EQ(nrc_vm_run(f.vm, fresh, &f.diag), 1) << f.error();
}

TEST(VmHost, TheParserKeepsNoReferenceToTheText) {
    VmFixture f;
    std::string text = "$t = 'kept'\n";
    nrc_source *s = nrc_vm_parse(f.vm, "t.nrb", text.data(), text.size(), &f.diag);
    ASSERT_NE(s, nullptr);
    text.assign(text.size(), '#');
    ASSERT_EQ(nrc_vm_run(f.vm, s, &f.diag), 1) << f.error();
    EXPECT_EQ(f.global("$t"), "kept");
}

// Compiles `text` and loads it as the preludes are loaded, from bytecode: its code
// counts as a prelude's.
void load_as_prelude(mrb_state *mrb, const char *text) {
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, "decl_prelude.rb");
    cxt->no_exec = TRUE;
    mrb_value proc = mrb_load_string_cxt(mrb, text, cxt);
    mrbc_context_free(mrb, cxt);
    ASSERT_TRUE(mrb_proc_p(proc));
    uint8_t *bin = nullptr;
    size_t size = 0;
    ASSERT_EQ(mrb_dump_irep(mrb, mrb_proc_ptr(proc)->body.irep, 0, &bin, &size), MRB_DUMP_OK);
    nrc_vm_load_irep(mrb, bin);
    mrb_free(mrb, bin);
    ASSERT_EQ(mrb->exc, nullptr);
}

// Where an exception is reported: the innermost line of a file this VM parsed,
// never a line of code loaded from elsewhere (the preludes); and a compiler code
// only when prelude code raised it.
TEST(VmHost, ExceptionsPointAtTheInnermostUserLine) {
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    std::string pad(11, '\n');
    const std::vector<Case> cases = {
        {"runtime error", pad + "raise 'boom'\n", "user.nrb:12:1 E_RUBY boom"},
        {"nested call", "def f\n  g\nend\ndef g\n  raise ArgumentError, 'deep'\nend\nf\n", "user.nrb:5:1 E_RUBY deep"},
        {"prelude raises a known code", "\n\nhelper_raise('E540', 'too many')\n", "user.nrb:3:1 E540 too many"},
        {"unlisted code", "helper_raise('E999', 'made up')\n", "user.nrb:1:1 E_RUBY made up"},
        {"code that is not a string", "helper_raise(:E540, 'sym')\n", "user.nrb:1:1 E_RUBY sym"},
        {"source calls the raiser", "Nrc.fail('E540', 'direct')\n", "user.nrb:1:1 E_RUBY direct"},
        {"source makes the error", "raise Nrc::Error.new('E540', 'own')\n", "user.nrb:1:1 E_RUBY own"},
        {"look-alike class",
         "module Fake; class Error < StandardError\n"
         "  def initialize(m) super(m); @nrc_code = 'E540' end\nend; end\n"
         "raise Fake::Error.new('x')\n",
         "user.nrb:4:1 E_RUBY x"},
        {"no message", "raise StandardError.new(nil)\n", "user.nrb:1:1 E_RUBY Ruby execution failed"},
        {"undefined name", "\nnope_nope\n", "user.nrb:2:1 E_RUBY undefined method 'nope_nope'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VmFixture f;
        mrb_state *mrb = nrc_vm_state(f.vm);
        nrc_define_prelude_fail(mrb, mrb_define_module(mrb, "Nrc"));
        load_as_prelude(mrb,
                        "module Nrc; class Error < StandardError\n"
                        "  def initialize(code, msg) super(msg); @nrc_code = code end\n"
                        "end; end\n"
                        "def helper_raise(code, msg)\n"
                        "  Nrc.fail(code, msg)\n"
                        "end\n");
        EXPECT_EQ(f.run("user.nrb", c.text), nullptr);
        EXPECT_EQ(f.error().substr(0, c.expected.size()), c.expected);
    }
}

TEST(VmHost, AnErrorInAnEarlierSourceIsReportedInThatFile) {
    VmFixture f;
    ASSERT_NE(f.run("lib.nrb", "def explode\n  raise 'from lib'\nend\n"), nullptr) << f.error();
    EXPECT_EQ(f.run("main.nrb", "x = 1\nexplode\n"), nullptr);
    EXPECT_EQ(f.error(), "lib.nrb:2:1 E_RUBY from lib");
}

TEST(VmHost, RecordsEveryBlockAndLambdaLiteralWithItsNode) {
    VmFixture f;
    const std::string text = "$seen = []\n"
                             "def keep(&b) $seen << b; b end\n"
                             "keep { |x| [1].map { |y| y } }\n"
                             "keep do 2 end\n"
                             "l = ->(z) { z }\n"
                             "$seen << l\n";
    nrc_source *s = f.run("blocks.nrb", text);
    ASSERT_NE(s, nullptr) << f.error();

    // Code-generation order is post-order: an inner literal's body is finished first.
    std::vector<int> kinds, lines;
    for (const nrc_block_assoc *a = s->assocs; a; a = a->next) {
        kinds.insert(kinds.begin(), node_kind(a->node));
        lines.insert(lines.begin(), a->node->lineno);
    }
    EXPECT_EQ(kinds, (std::vector<int>{NODE_BLOCK, NODE_BLOCK, NODE_BLOCK, NODE_LAMBDA}));
    EXPECT_EQ(lines, (std::vector<int>{3, 3, 4, 5}));

    // Each captured proc's code leads back to its literal.
    mrb_state *mrb = nrc_vm_state(f.vm);
    mrb_value seen = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$seen"));
    ASSERT_TRUE(mrb_array_p(seen));
    ASSERT_EQ(RARRAY_LEN(seen), 3);
    const int expected_kind[] = {NODE_BLOCK, NODE_BLOCK, NODE_LAMBDA};
    const int expected_line[] = {3, 4, 5};
    for (int i = 0; i < 3; ++i) {
        const RProc *p = mrb_proc_ptr(RARRAY_PTR(seen)[i]);
        const mrb_ast_node *n = nrc_source_block_ast(s, p->body.irep);
        ASSERT_NE(n, nullptr) << i;
        EXPECT_EQ(node_kind(n), expected_kind[i]);
        EXPECT_EQ(n->lineno, expected_line[i]);
    }
    EXPECT_EQ(nrc_source_block_ast(s, nullptr), nullptr);
    EXPECT_EQ(nrc_source_block_ast(nullptr, mrb_proc_ptr(RARRAY_PTR(seen)[0])->body.irep), nullptr);
    EXPECT_EQ(nrc_source_block_ast(s, nrc_source_proc(s)->body.irep), nullptr);
}

// Blocks written inside method bodies, class bodies and other blocks are reported
// too: every scope the generator opens carries the hook on.
TEST(VmHost, BlocksInEveryKindOfScopeAreRecorded) {
    VmFixture f;
    nrc_source *s = f.run(
        "scopes.nrb", "def m\n  [1].each { |a| a }\nend\n"
                      "class C\n  X = [2].map { |b| b }\n  def self.k\n    -> { [3].each do |c| c end }\n  end\nend\n"
                      "module M\n  Y = proc { 4 }\nend\n");
    ASSERT_NE(s, nullptr) << f.error();
    std::vector<int> lines;
    for (const nrc_block_assoc *a = s->assocs; a; a = a->next) lines.insert(lines.begin(), a->node->lineno);
    EXPECT_EQ(lines, (std::vector<int>{2, 5, 7, 7, 11}));
}

TEST(VmHost, AFailedRunKeepsNoBlocksAndNoProc) {
    VmFixture f;
    nrc_source *s = nrc_vm_parse(f.vm, "f.nrb", "$b = proc { 1 }\nraise 'late'\n", 29, &f.diag);
    ASSERT_NE(s, nullptr) << f.error();
    EXPECT_EQ(nrc_vm_run(f.vm, s, &f.diag), 0);
    EXPECT_EQ(f.error(), "f.nrb:2:1 E_RUBY late");
    mrb_state *mrb = nrc_vm_state(f.vm);
    mrb_value b = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$b"));
    ASSERT_TRUE(mrb_proc_p(b));
    EXPECT_EQ(nrc_source_block_ast(s, mrb_proc_ptr(b)->body.irep), nullptr);
    EXPECT_EQ(nrc_source_proc(s), nullptr);
}

TEST(VmHost, CodeGenerationFailureIsLocatedAndDropsTheBlocksAlreadyRecorded) {
    VmFixture f;
    // Nesting beyond what the code generator accepts, after a block it has compiled.
    std::string text = "x = proc { 1 }\n" + std::string(300, '[') + "1" + std::string(300, ']') + "\n";
    nrc_source *s = nrc_vm_parse(f.vm, "deep.nrb", text.data(), text.size(), &f.diag);
    ASSERT_NE(s, nullptr) << f.error();
    testing::internal::CaptureStderr();
    EXPECT_EQ(nrc_vm_run(f.vm, s, &f.diag), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f.error(), "deep.nrb:2:1 E_RUBY too complex expression");
    EXPECT_EQ(s->assocs, nullptr);
    EXPECT_EQ(nrc_source_proc(s), nullptr);
}

TEST(VmHost, NullArgumentsAreHarmless) {
    nrc_vm_close(nullptr);
    EXPECT_EQ(nrc_source_proc(nullptr), nullptr);
    EXPECT_EQ(nrc_source_filename(nullptr), nullptr);
    nrc_vm *vm = nrc_vm_open(nullptr);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(nrc_vm_parse(vm, "x.nrb", "(", 1, nullptr), nullptr);
    nrc_vm_close(vm);
}

// A block kept from one source must still see its own locals after later sources ran in the
// same base frame, and after the stack grew and moved.
TEST(VmHost, KeptBlocksKeepTheirLocalsAcrossSources) {
    VmFixture f;
    ASSERT_NE(f.run("a.nrb", "kept = 'from a'\n$blk = proc { kept }\n"), nullptr) << f.error();
    ASSERT_NE(f.run("b.nrb", "other = 'from b'\nalso = 'clobber'\n"), nullptr) << f.error();
    ASSERT_NE(f.run("c.nrb", "def deep(n) n == 0 ? 0 : 1 + deep(n - 1) end\ndeep(150)\n$out = $blk.call\n"), nullptr)
        << f.error();
    EXPECT_EQ(f.global("$out"), "from a");
}

}  // namespace
