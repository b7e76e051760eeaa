// Probes of the parser's tree shapes that lowering reads through syntax_node.h: if an
// mruby update moves a child, one of these fails before any lowering result changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/syntax_node.h"
#include "frontend/vm.h"

namespace syn = nrc::syntax;

namespace {

// Parses (never runs) a source and gives its top-level statements.
class Parsed {
  public:
    explicit Parsed(const std::string &text) {
        vm_ = nrc_vm_open(&diag_);
        source_ = vm_ ? nrc_vm_parse(vm_, "probe.nrb", text.data(), text.size(), &diag_) : nullptr;
    }
    ~Parsed() {
        nrc_vm_close(vm_);
        nrc_diag_clear(&diag_);
    }
    std::vector<mrb_ast_node *> statements() const {
        std::vector<mrb_ast_node *> out;
        if (!source_) return out;
        mrb_ast_node *scope = nrc_source_parser(source_)->tree;  // (NODE_SCOPE locals . body)
        mrb_ast_node *body = scope->cdr->cdr;
        if (syn::kind(body) != NODE_BEGIN) return {body};
        for (mrb_ast_node *l = syn::begin_list(body); l; l = l->cdr) out.push_back(l->car);
        return out;
    }
    std::string name(mrb_sym s) const { return mrb_sym_name(nrc_vm_state(vm_), s); }
    mrb_state *mrb() const { return nrc_vm_state(vm_); }

  private:
    nrc_diag diag_{};
    nrc_vm *vm_ = nullptr;
    nrc_source *source_ = nullptr;
};

TEST(SyntaxNode, LiteralsAndStatementLists) {
    Parsed p("(7)\n(1; 2)\n()\n0x1f\n99999999999999999999\n-5\n1.50\n[]\n%w[a  b]\n\"x#{1}\"\n:sym\n1..2\n1...2\n");
    std::vector<mrb_ast_node *> s = p.statements();
    ASSERT_EQ(s.size(), 13u);
    EXPECT_EQ(syn::kind(syn::unwrap(s[0])), NODE_INT);  // parentheses around one statement
    EXPECT_TRUE(syn::is_statements(s[1]));               // two statements stay a list
    EXPECT_EQ(syn::unwrap(s[2]), nullptr);               // an empty list reads as no node
    EXPECT_STREQ(syn::int_digits(s[3]), "1f");
    EXPECT_EQ(syn::int_base(s[3]), 16);
    EXPECT_STREQ(syn::int_digits(s[4]), "99999999999999999999");  // no separate big-integer node
    EXPECT_EQ(syn::int_base(s[4]), 10);
    ASSERT_EQ(syn::kind(s[5]), NODE_NEGATE);
    EXPECT_STREQ(syn::int_digits(syn::operand(s[5])), "5");
    EXPECT_STREQ(syn::float_text(s[6]), "1.50");
    EXPECT_EQ(syn::kind(s[7]), NODE_ARRAY);  // `[]` is an array without elements
    EXPECT_EQ(syn::list_of(s[7]), nullptr);
    ASSERT_EQ(syn::kind(s[8]), NODE_WORDS);
    std::vector<int> pieces;
    for (mrb_ast_node *l = syn::list_of(s[8]); l; l = l->cdr) pieces.push_back(syn::kind(l->car));
    EXPECT_EQ(pieces, (std::vector<int>{NODE_STR, NODE_LITERAL_DELIM, NODE_STR}));
    ASSERT_EQ(syn::kind(s[9]), NODE_DSTR);
    EXPECT_NE(syn::kind(syn::list_of(s[9])->cdr->car), NODE_STR);  // the interpolated piece
    EXPECT_EQ(p.name(syn::name_of(s[10])), "sym");
    EXPECT_EQ(syn::kind(s[11]), NODE_DOT2);
    EXPECT_EQ(syn::kind(s[12]), NODE_DOT3);
    EXPECT_EQ(syn::kind(syn::pair_right(s[12])), NODE_INT);
}

TEST(SyntaxNode, CallsKeywordsAndBlocks) {
    Parsed p("foo\nfoo(1, k: 2, **h)\nx&.bar\n!x\nfoo { |;y| y }\nfoo { |a| a }\nfoo do w = 1 end\n"
             "Foo::Bar\n::Baz\n");
    std::vector<mrb_ast_node *> s = p.statements();
    ASSERT_EQ(s.size(), 9u);
    ASSERT_EQ(syn::kind(s[0]), NODE_FCALL);  // a bare name is a receiverless call
    EXPECT_EQ(syn::call_receiver(s[0]), nullptr);
    EXPECT_EQ(syn::call_args(s[0]), nullptr);
    EXPECT_EQ(p.name(syn::call_method(s[0])), "foo");

    mrb_ast_node *args = syn::call_args(s[1]);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(syn::kind(args->car->car), NODE_INT);
    mrb_ast_node *kw = args->cdr->car;
    ASSERT_EQ(syn::kind(kw), NODE_KW_HASH);
    mrb_ast_node *pairs = syn::list_of(kw);
    EXPECT_FALSE(syn::pair_is_expansion(pairs->car));
    EXPECT_EQ(p.name(syn::name_of(pairs->car->car)), "k");
    EXPECT_TRUE(syn::pair_is_expansion(pairs->cdr->car));  // **h

    EXPECT_EQ(syn::kind(s[2]), NODE_SCALL);  // safe navigation
    ASSERT_EQ(syn::kind(s[3]), NODE_CALL);   // `!x` calls `!` on x
    EXPECT_EQ(p.name(syn::call_method(s[3])), "!");

    mrb_ast_node *block = syn::call_args(s[4])->cdr->cdr;
    ASSERT_EQ(syn::kind(block), NODE_BLOCK);
    EXPECT_EQ(syn::block_params(block), nullptr);
    EXPECT_TRUE(syn::block_has_locals(p.mrb(), block));  // y declared after ';'
    EXPECT_NE(syn::block_params(syn::call_args(s[5])->cdr->cdr), nullptr);
    mrb_ast_node *assigning = syn::call_args(s[6])->cdr->cdr;
    EXPECT_FALSE(syn::block_has_locals(p.mrb(), assigning));  // left to the assignment refusal

    ASSERT_EQ(syn::kind(s[7]), NODE_COLON2);
    EXPECT_EQ(syn::kind(syn::colon2_scope(s[7])), NODE_CONST);
    EXPECT_EQ(p.name(syn::colon2_name(s[7])), "Bar");
    ASSERT_EQ(syn::kind(s[8]), NODE_COLON3);
    EXPECT_EQ(p.name(syn::name_of(s[8])), "Baz");
}

}  // namespace
