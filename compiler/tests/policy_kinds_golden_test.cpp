// Map, app, relabel, shaper, classifier and score sources run through the test
// driver as a policy compilation runs them; dumps are compared with golden files byte
// for byte, refusals with their one diagnostic line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

nrc::testdriver::Outcome run_policy(const std::string &name) {
    return run_fixtures({name}, {"app_id", "inspection.sni"}, true);
}

TEST(PolicyKindsGolden, DumpsMatchTheirGoldenFiles) {
    for (const char *name : {"policy_map_lists", "policy_app_relabel", "policy_shaper_rates",
                             "policy_classifier_values", "policy_score_terms"}) {
        SCOPED_TRACE(name);
        nrc::testdriver::Outcome o = run_policy(name);
        EXPECT_EQ(o.status, 0);
        expect_golden(name, o.text);
    }
}

TEST(PolicyKindsGolden, RefusalsCiteTheirProperty) {
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"policy_app_missing", "policy_app_missing.nrb:4:1: error[E_DECL]: policy app requires id, slug and category\n"},
        {"policy_relabel_dns_text", "policy_relabel_dns_text.nrb:7:1: error[E_DECL]: expected boolean\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nrc::testdriver::Outcome o = run_policy(c.name);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, c.expected);
    }
}

}  // namespace
