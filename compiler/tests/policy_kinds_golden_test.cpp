// Map, app, relabel, shaper, classifier and score sources run through the test
// driver as a policy compilation runs them; dumps are compared with golden files byte
// for byte, refusals with their one diagnostic line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testdriver/frontend_dump.h"

namespace {

const std::string kTests = std::string(NRC_TEST_SOURCE_DIR);
const std::string kDir = kTests + "/fixtures/";

nrc::testdriver::Outcome run_policy(const std::string &name) {
    nrc::testdriver::Outcome o =
        nrc::testdriver::run_frontend({kDir + name + ".nrb"}, {"app_id", "inspection.sni"}, true);
    for (size_t at; (at = o.text.find(kDir)) != std::string::npos;) o.text.erase(at, kDir.size());
    return o;
}

std::string golden(const std::string &name) {
    std::ifstream in(kTests + "/golden/" + name + ".json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "(missing golden " + name + ")";
}

TEST(PolicyKindsGolden, DumpsMatchTheirGoldenFiles) {
    for (const char *name : {"policy_map_lists", "policy_app_relabel", "policy_shaper_rates",
                             "policy_classifier_values", "policy_score_terms"}) {
        SCOPED_TRACE(name);
        nrc::testdriver::Outcome o = run_policy(name);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.text, golden(name));
    }
}

TEST(PolicyKindsGolden, RefusalsCiteTheirProperty) {
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"policy_app_missing", "policy_app_missing.nrb:7:1: error[E_DECL]: policy app requires id, slug and category\n"},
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
