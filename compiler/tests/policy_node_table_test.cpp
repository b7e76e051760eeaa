// The condition node table: pre-order indexes, growth, the appends after the rule trees,
// and the predicate search relabels use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/policy_build.h"
#include "policy_build_fixture.h"

namespace {

nrc_policy_lowered make_leaf(CtxFixture &f, const char *field) {
    nrc_policy_value v = nrc_policy_number_value("port", 80);
    nrc_policy_lowered *leaf = nrc_policy_make_leaf(&f.ctx, nullptr, 0, S(field), "eq", &v, 1);
    EXPECT_NE(leaf, nullptr);
    return *leaf;
}

TEST(PolicyNodeTable, TreesAppendInPreOrder) {
    CtxFixture f;
    nrc_policy_lowered a = make_leaf(f, "flow.a"), b = make_leaf(f, "flow.b"), c = make_leaf(f, "flow.c");
    nrc_policy_lowered *or_children[] = {&b, &c};
    nrc_policy_lowered either{"or", 2, or_children, nullptr};
    nrc_policy_lowered *and_children[] = {&a, &either};
    nrc_policy_lowered both{"and", 2, and_children, nullptr};
    uint32_t root = 99;
    ASSERT_TRUE(append_condition_tree(&f.ctx, &both, &root));
    EXPECT_EQ(root, 0u);
    const nrc_policy_model &m = f.result.model;
    ASSERT_EQ(m.condition_count, 5u);
    const char *kinds[] = {"and", "leaf", "or", "leaf", "leaf"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(m.conditions[i].kind.bytes), kinds[i]);
    EXPECT_EQ(std::vector<uint32_t>(m.conditions[0].children, m.conditions[0].children + 2),
              (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(std::vector<uint32_t>(m.conditions[2].children, m.conditions[2].children + 2),
              (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(std::string(m.conditions[4].leaf->field.bytes), "flow.c");

    // Growth past sixteen nodes keeps every earlier index and record.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_condition_tree(&f.ctx, &both, &root));
    EXPECT_EQ(root, 15u);
    EXPECT_EQ(f.ctx.condition_capacity, 32u);
    EXPECT_EQ(m.condition_count, 20u);
    EXPECT_EQ(m.conditions[17].children[0], 18u);
    EXPECT_EQ(std::string(m.conditions[4].leaf->field.bytes), "flow.c");

    nrc_policy_lowered broken{"and", 2, nullptr, nullptr};
    EXPECT_FALSE(append_condition_tree(&f.ctx, &broken, &root));
    EXPECT_STREQ(f.diag.message, "missing policy condition tree");
}

// Classifier and score trees follow the rule trees, owner by owner, in model order.
TEST(PolicyNodeTable, BranchesAndTermsTakeTheirTreesInOrder) {
    CtxFixture f;
    nrc_policy_lowered a = make_leaf(f, "flow.a"), b = make_leaf(f, "flow.b"), c = make_leaf(f, "flow.c");
    nrc_policy_lowered *trees[] = {&a, &b, &c};
    nrc_policy_classifier_value_record values[3]{};
    nrc_policy_classifier_record classifier{S("risk"), S("first"), 3, values};
    f.result.model.classifier_count = 1;
    f.result.model.classifiers = &classifier;
    f.ctx.classifier_trees = {trees, 3};
    uint32_t root = 0;
    ASSERT_TRUE(append_condition_tree(&f.ctx, &a, &root));  // a rule tree first
    ASSERT_TRUE(append_classifier_branches(&f.ctx));
    EXPECT_EQ(values[0].condition_root, 1u);
    EXPECT_EQ(values[2].condition_root, 3u);
    EXPECT_EQ(std::string(f.result.model.conditions[2].leaf->field.bytes), "flow.b");
    ASSERT_TRUE(append_score_terms(&f.ctx));  // no scores: nothing to append

    nrc_policy_term_record terms[2]{};
    nrc_policy_score_record score{};
    score.term_count = 2;
    score.terms = terms;
    f.result.model.score_count = 1;
    f.result.model.scores = &score;
    f.ctx.score_trees = {trees, 1};
    EXPECT_FALSE(append_score_terms(&f.ctx));
    EXPECT_STREQ(f.diag.message, "missing policy condition tree");
    f.result.model.classifier_count = 0;
    f.result.model.score_count = 0;
}

TEST(PolicyNodeTable, FindExpressionSearchesInPreOrder) {
    nrc_pred app{}, category{}, not_like{}, not_in{}, negation{}, inner{}, both{}, either{};
    app.kind = category.kind = not_like.kind = not_in.kind = inner.kind = NRC_PRED_COMPARE;
    app.field = category.field = "app";
    app.op = "==";
    category.op = "not in_category";
    not_like.op = "not like";
    not_like.field = "hostname";
    not_in.op = "not in";
    not_in.field = "app";
    inner.op = "==";
    inner.field = "src_port";
    negation.kind = NRC_PRED_NOT;
    negation.op = "not";
    negation.left = &inner;
    both = {};
    both.kind = either.kind = NRC_PRED_CONNECTIVE;
    both.op = "and";
    both.left = &category;
    both.right = &either;
    either.op = "or";
    either.left = &not_like;
    either.right = &negation;
    CtxFixture f;
    EXPECT_EQ(find_expression(&f.ctx, &both, NRC_FIND_APP), nullptr);  // in_category is not an app read
    EXPECT_EQ(find_expression(&f.ctx, &both, NRC_FIND_NEGATED_OPERATOR), &not_like);
    EXPECT_EQ(find_expression(&f.ctx, &both, NRC_FIND_NOT), &negation);
    either.left = &not_in;
    EXPECT_EQ(find_expression(&f.ctx, &both, NRC_FIND_NEGATED_OPERATOR), nullptr);
    EXPECT_EQ(find_expression(&f.ctx, &both, NRC_FIND_APP), &not_in);
    EXPECT_EQ(find_expression(&f.ctx, nullptr, NRC_FIND_APP), nullptr);
    EXPECT_EQ(find_expression(&f.ctx, &app, NRC_FIND_APP), &app);
}

}  // namespace
