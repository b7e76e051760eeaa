// Policy sources through the test driver, as a policy compilation (or a signature
// compilation, which must refuse them) runs them. Dumps are compared with golden
// files byte for byte; refusals with their one diagnostic line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"
#include "testdriver/policy_emit.h"

namespace {

const std::vector<std::string> kFields = {"app_id", "inspection.sni"};

// The golden is named after the first source of the run.
TEST(PolicyGolden, DumpsMatchTheirGoldenFiles) {
    const std::vector<std::vector<std::string>> runs = {
        {"policy_rules"},
        // Apps and relabels are policy declarations too in a policy compilation.
        {"policy_apps"},
        // Customer apps and chains lowered into the model, with every identity and
        // position rule of both reported in one build.
        {"policy_apps_chains"},
        {"policy_build_clean"},
        // Only the sources that declared 1.2 or 1.3 are listed, in the order they declared.
        {"policy_old_1_2", "policy_old_1_3", "version_1_4"},
    };
    for (const auto &files : runs) {
        SCOPED_TRACE(files.front());
        nrc::testdriver::Outcome o = run_fixtures(files, kFields, true);
        EXPECT_EQ(o.status, 0);
        expect_golden(files.front(), o.text);
    }
}

// Read with the policy's own condition fields, as the command line hands them over.
TEST(PolicyGolden, RulesLowerIntoTheModel) {
    nrc::testdriver::Outcome o = run_fixtures({"policy_rule_model"}, nrc::testdriver::policy_fields(), true);
    EXPECT_EQ(o.status, 0);
    expect_golden("policy_rule_model", o.text);
}

TEST(PolicyGolden, RefusalsStopAtTheirDeclaration) {
    struct Case {
        std::string file;
        bool policy;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"policy_days_text", true, "policy_days_text.nrb:4:1: error[E_DECL]: expected string array\n"},
        {"policy_duplicate_action", true, "policy_duplicate_action.nrb:4:1: error[E_DECL]: p has duplicate action\n"},
        {"policy_chain_property", true, "policy_chain_property.nrb:3:1: error[E_DECL]: unknown chain property order\n"},
        {"policy_signature_only", true,
         "policy_signature_only.nrb:5:1: error[E_DECL]: policy input cannot contain signature-only declarations\n"},
        // A signature compilation refuses the first policy-only declaration, not the apps before it.
        {"policy_score_in_signatures", false,
         "policy_score_in_signatures.nrb:5:1: error[E577_unsupported_shape]: score requires policy compilation and "
         "cannot be compiled into an NVSG bundle\n"},
        {"policy_signature_only", false,
         "policy_signature_only.nrb:2:1: error[E577_unsupported_shape]: policy requires policy compilation and cannot "
         "be compiled into an NVSG bundle\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        nrc::testdriver::Outcome o = run_fixtures({c.file}, kFields, c.policy);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, c.expected);
    }
}

TEST(PolicyGolden, AppsAndRelabelsPassASignatureCompilation) {
    nrc::testdriver::Outcome o = run_fixtures({"policy_apps_signature"}, kFields, false);
    EXPECT_EQ(o.status, 0) << o.text;
}

}  // namespace
