// One policy source written to a private folder, run through the front end with the
// policy's own condition fields (where-clauses lowered as the command line lowers them)
// and built against the test driver's small vendor-app table.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frontend/policy_ir.h"
#include "policy/policy.h"
#include "policy_build_fixture.h"
#include "support/temp_dir.h"
#include "testdriver/frontend_dump.h"
#include "testdriver/policy_build_dump.h"
#include "testdriver/policy_emit.h"

// The main chain every rule of a test can name.
inline const char kMainChain[] = "policy_chain \"main\" do\n  position 1\n  mode :first_match\nend\n";

// A rule in the main chain at position 1 that observes flows matching the expression.
inline std::string observe(const std::string &where) {
    return std::string(kMainChain) + "policy \"r\" do\n  chain :main, position: 1\n  where { " + where +
           " }\n  action :observe\nend\n";
}

struct PolicySource {
    nvtest::temp_dir dir;
    nrc_policy_ir ir{};
    nrc_policy_inputs inputs = nrc::testdriver::policy_test_inputs();
    nrc_policy_result result{};
    nrc_diag diag{};
    std::string front_end_error;

    explicit PolicySource(const std::string &body) {
        std::ofstream(dir / "p.nrb") << "norruby 1.4\n" << body;
        nrc_diag d{};
        if (!nrc::testdriver::collect_policy({dir / "p.nrb"}, nrc::testdriver::policy_fields(), &ir, &d))
            front_end_error = nrc::testdriver::diag_text(d);
        nrc_diag_clear(&d);
    }
    ~PolicySource() {
        nrc_policy_result_clear(&result);
        nrc_diag_clear(&diag);
        nrc_policy_ir_clear(&ir);
    }
    bool build() {
        EXPECT_EQ(front_end_error, "");
        return nrc_policy_build(&ir, &inputs, &result, &diag);
    }
    std::vector<std::string> notes() const { return note_texts(result); }
    // The where-clause of the n-th declaration as the front end lowered it.
    const nrc_pred *where(size_t n) const {
        const nrc_policy_decl *d = ir.first;
        for (; d && n; --n) d = d->next;
        return d ? d->rule.where.lowered : nullptr;
    }
    std::string internal() const { return diag.message ? std::string(diag.code) + " " + diag.message : ""; }
};
