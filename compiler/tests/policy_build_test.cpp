#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/nvpc/limits.h"
#include "policy/policy.h"
#include "policy_build_fixture.h"
#include "testdriver/frontend_dump.h"
#include "testdriver/policy_build_dump.h"

namespace {

using Strings = std::vector<std::string>;

struct Build {
    nrc_policy_inputs inputs = nrc::testdriver::policy_test_inputs();
    nrc_policy_result result{};
    nrc_diag diag{};
    ~Build() {
        nrc_policy_result_clear(&result);
        nrc_diag_clear(&diag);
    }
    bool run(const nrc_policy_ir *module) { return nrc_policy_build(module, &inputs, &result, &diag); }
    std::string error() const { return diag.message ? std::string(diag.code ? diag.code : "") + " " + diag.message : ""; }
    Strings notes() const { return note_texts(result); }
};

TEST(PolicyBuild, HeldDiagnosticAndBadArgumentsTouchNothing) {
    ModuleBuilder m;
    m.chain("main", 1);
    Build b;
    nrc_diag_set(&b.diag, "x.nrb", 2, 3, "E_HELD", "held");
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.error(), "E_HELD held");
    EXPECT_EQ(b.result.arena.blocks, nullptr);
    EXPECT_EQ(b.result.note_count, 0u);
    nrc_diag_clear(&b.diag);

    EXPECT_FALSE(nrc_policy_build(&m.ir, nullptr, &b.result, &b.diag));
    EXPECT_EQ(b.error(), "E_INTERNAL invalid policy build arguments");
    nrc_diag_clear(&b.diag);
    EXPECT_FALSE(nrc_policy_build(reinterpret_cast<const nrc_policy_ir *>(&b.result), &b.inputs, &b.result, &b.diag));
    EXPECT_EQ(b.error(), "E_INTERNAL invalid policy build arguments");
    EXPECT_EQ(b.result.arena.blocks, nullptr);
}

TEST(PolicyBuild, NilModuleIsANoteNotAnInternalFailure) {
    Build b;
    EXPECT_FALSE(b.run(nullptr));
    EXPECT_EQ(b.notes(), Strings{"E579 cannot build a nil NVPolicy module"});
    EXPECT_EQ(b.result.notes[0].file.length, 0u);
    EXPECT_EQ(b.result.notes[0].position, 0u);
    EXPECT_EQ(b.result.built, 0);
    EXPECT_EQ(b.error(), "");
}

TEST(PolicyBuild, AResultIsBuiltOnceUntilCleared) {
    ModuleBuilder good, bad;
    good.chain("main", 1);
    bad.chain("main", 1, "sideways");
    for (nrc_policy_ir *first : {&good.ir, &bad.ir}) {
        Build b;
        EXPECT_EQ(b.run(first), first == &good.ir);
        EXPECT_FALSE(b.run(&good.ir));
        EXPECT_EQ(b.error(), "E_INTERNAL policy result must be cleared before reuse");
        nrc_diag_clear(&b.diag);
        nrc_policy_result_clear(&b.result);
        EXPECT_EQ(b.result.note_count, 0u);
        EXPECT_TRUE(b.run(&good.ir)) << b.error();
        EXPECT_EQ(b.result.built, 1);
        ASSERT_EQ(b.result.model.chain_count, 1u);
    }
    EXPECT_EQ(nrc_policy_result_clear(nullptr), nullptr);
}

TEST(PolicyBuild, UnknownDeclarationKindIsInternal) {
    ModuleBuilder m;
    m.chain("main", 1);
    m.add(8, "odd");
    Build b;
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.error(), "E_INTERNAL invalid policy declaration kind");
    EXPECT_EQ(b.result.model.chain_count, 0u);
}

// Each later kind is refused loudly rather than dropped from the model.
TEST(PolicyBuild, KindsWhoseLoweringIsMissingAreRefused) {
    const std::pair<int32_t, const char *> kinds[] = {
        {NRC_POLICY_MAP, "map lowering is not built yet"},
        {NRC_POLICY_RELABEL, "relabel lowering is not built yet"},
        {NRC_POLICY_SHAPER, "shaper lowering is not built yet"},
        {NRC_POLICY_CLASSIFIER, "classifier lowering is not built yet"},
        {NRC_POLICY_SCORE, "score lowering is not built yet"},
    };
    for (const auto &[kind, message] : kinds) {
        ModuleBuilder m;
        m.add(kind, "x");
        Build b;
        EXPECT_FALSE(b.run(&m.ir)) << kind;
        EXPECT_EQ(b.error(), std::string("E_INTERNAL ") + message);
    }
}

TEST(PolicyBuild, InvalidCeilingsAreANoteAndTheDefaultsApply) {
    ModuleBuilder m;
    for (int i = 0; i < 33; ++i) m.chain(("c" + std::to_string(i)).c_str(), i);
    Build b;
    b.inputs.ceilings.max_chains = 0;
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.error(), "");
    EXPECT_EQ(b.notes(), (Strings{"E576 nvpolicy: max_chains is 0, expected 1..64",
                                  "E576 NVPolicy declares 33 chains; max_chains is 32"}));
    EXPECT_EQ(b.result.model.chain_count, 33u);  // every valid chain is still lowered
}

TEST(PolicyBuild, CeilingCheckNamesTheFirstBadCeiling) {
    nrc_nvpc_limits limits = nrc_nvpc_default_limits();
    EXPECT_EQ(limits.max_chains, 32u);
    EXPECT_EQ(limits.max_score_bytes, 67108864u);
    nrc_diag diag{};
    EXPECT_TRUE(nrc_nvpc_validate_limits(&limits, &diag));
    limits.max_classifiers = 9;
    limits.max_scores = 0;
    EXPECT_FALSE(nrc_nvpc_validate_limits(&limits, &diag));
    EXPECT_STREQ(diag.message, "nvpolicy: max_classifiers is 9, expected 1..8");
    EXPECT_EQ(diag.code, nullptr);
    EXPECT_FALSE(nrc_nvpc_validate_limits(nullptr, &diag));  // a held diagnostic stays
    EXPECT_STREQ(diag.message, "nvpolicy: max_classifiers is 9, expected 1..8");
    nrc_diag_clear(&diag);
    EXPECT_FALSE(nrc_nvpc_validate_limits(nullptr, &diag));
    EXPECT_STREQ(diag.message, "nvpolicy: missing limits");
    nrc_diag_clear(&diag);
    limits = nrc_nvpc_default_limits();
    limits.max_score_bytes = 1073741825;
    EXPECT_FALSE(nrc_nvpc_validate_limits(&limits, &diag));
    EXPECT_STREQ(diag.message, "nvpolicy: max_score_bytes is 1073741825, expected 1..1073741824");
    nrc_diag_clear(&diag);
}

TEST(PolicyBuild, VendorAppsKeepTheFirstOfADuplicateAndSkipTheCustomerRange) {
    const nrc_policy_live_app live[] = {
        {10, S("Alpha"), S("alpha"), S("c")},
        {5000, S(""), S("BAD SLUG"), S("c")},  // customer range: silent, whatever it holds
        {11, S("Beta"), S("alpha"), S("c")},   // slug taken: reported, not a vendor app
        {12, S(""), S("gamma"), S("c")},       // invalid name, still takes part below
        {13, S("Delta"), S("gamma"), S("c")},
        {70000, S("Huge"), S("huge"), S("c")},
        {14, S("Alpha"), S("alpha-two"), S("c")},
        {10, S("Eps"), S("eps"), S("c")},
    };
    CtxFixture f;
    f.ctx.inputs.live_app_count = sizeof live / sizeof live[0];
    f.ctx.inputs.live_apps = live;
    ASSERT_TRUE(nrc_policy_load_vendor(&f.ctx));
    EXPECT_EQ(f.notes(), (Strings{
                             "E580 live app slug \"alpha\" is shared by \"Alpha\" and \"Beta\"",
                             "E579 live app name \"\" must be 1..47 valid UTF-8 bytes without NUL",
                             "E580 live app slug \"gamma\" is shared by \"\" and \"Delta\"",
                             "E579 live app \"Huge\" id 70000 does not fit in uint16",
                             "E580 live app name \"Alpha\" is shared by slugs \"alpha\" and \"alpha-two\"",
                             "E580 live app id 10 is shared by \"Alpha\" and \"Eps\"",
                         }));
    ASSERT_EQ(f.ctx.vendor_count, 1u);
    EXPECT_EQ(f.ctx.vendor_apps[0].id, 10u);
    EXPECT_EQ(f.ctx.result->notes[0].position, 0u);

    CtxFixture missing;
    missing.ctx.inputs.live_app_count = 2;
    EXPECT_FALSE(nrc_policy_load_vendor(&missing.ctx));
    EXPECT_STREQ(missing.diag.message, "missing policy vocabulary");
}

TEST(PolicyBuild, CustomerAppsBeyondTheMaximumAreReportedOnceAndStillChecked) {
    ModuleBuilder m;
    for (int i = 0; i < 1025; ++i) {
        std::string name = "app" + std::to_string(i);
        m.app(name.c_str(), 4096 + i, name.c_str(), "c", static_cast<uint32_t>(i + 1));
    }
    m.app("late", 9000, "late", "c", 2000);
    Build b;
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.notes(), (Strings{"E576 NVPolicy declares 1026 customer apps; maximum is 1024",
                                  "E582 customer app \"late\" id 9000 must be in 4096..8191"}));
    EXPECT_EQ(b.result.notes[0].position, uint64_t{1} << 32 | 1);  // at the first declaration: 1:1
    EXPECT_EQ(b.result.model.app_count, 1025u);
}

TEST(PolicyBuild, CustomerAppRulesReportEveryProblemOfADeclaration) {
    ModuleBuilder m;
    m.app("Same", 4100, "same");
    m.app("own", 4101, "own");    // slug equal to its own name
    m.app("", 4102, "UPPER", std::string(64, 'c').c_str());
    m.app("Own", 4100, "same");
    m.app("zoom", 4103, "chat");
    Build b;
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.notes(),
              (Strings{
                  "E579 customer app name must be 1..47 valid UTF-8 bytes without NUL",
                  "E579 customer app \"\" slug \"UPPER\" must be 1..63 ASCII bytes matching ^[a-z0-9][a-z0-9._-]*$",
                  "E579 customer app \"\" category must be one 1..63-byte UTF-8 string without NUL",
                  "E580 customer app id 4100 is already used by \"Same\"",
                  "E580 customer app slug \"same\" is already used by \"Same\"",
                  "E584 customer app \"zoom\" slug \"chat\" collides with vendor app \"Chat\"",
                  "E580 customer app name \"zoom\" collides with vendor app \"zoom\"'s explicit slug",
              }));
    ASSERT_EQ(b.result.model.app_count, 2u);
    EXPECT_EQ(std::string(b.result.model.apps[1].slug.bytes), "own");
}

TEST(PolicyBuild, ChainsBeyondTheCeilingAreReportedOnce) {
    ModuleBuilder m;
    for (int i = 0; i < 33; ++i) m.chain(("c" + std::to_string(i)).c_str(), 100 - i);
    Build b;
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.notes(), Strings{"E576 NVPolicy declares 33 chains; max_chains is 32"});
    ASSERT_EQ(b.result.model.chain_count, 33u);
    EXPECT_EQ(b.result.model.chains[0].position, 68);
    EXPECT_EQ(b.result.model.chains[32].position, 100);
}

TEST(PolicyBuild, ChainNamesFollowTheNameRule) {
    ModuleBuilder m;
    m.chain("bad\"quote", 1);
    m.chain(std::string(32, 'n').c_str(), 2);
    const std::string multibyte = "\u00e9" + std::string(29, 'x');  // 31 bytes
    m.chain(multibyte.c_str(), 3);
    m.chain("main", 4, nullptr);
    Build b;
    EXPECT_FALSE(b.run(&m.ir));
    EXPECT_EQ(b.notes(),
              (Strings{"E575 policy_chain name \"bad\\\"quote\" must be 1..31 valid UTF-8 bytes without quote, "
                       "backslash, CR, LF, or NUL",
                       "E575 policy_chain name \"" + std::string(32, 'n') +
                           "\" must be 1..31 valid UTF-8 bytes without quote, backslash, CR, LF, or NUL",
                       "E579 policy_chain \"main\" mode must be first_match or match_all"}));
    ASSERT_EQ(b.result.model.chain_count, 1u);
    EXPECT_EQ(b.result.model.chains[0].name.length, 31u);
}

}  // namespace
