// Declaration records by kind, read from real sources through the real forms: each
// form's fields against a reviewed golden dump, and the kind readers' refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testdriver/frontend_dump.h"

namespace {

const std::string kTests = NRC_TEST_SOURCE_DIR;
const std::string kDir = kTests + "/fixtures/";
const std::vector<std::string> kFields = {"inspection.sni", "dst_port"};

// Fixture paths are shown relative to the fixture folder.
std::string relative(std::string text) {
    for (size_t at; (at = text.find(kDir)) != std::string::npos;) text.erase(at, kDir.size());
    return text;
}

nrc::testdriver::Outcome run(const std::string &name) {
    nrc::testdriver::Outcome o = nrc::testdriver::run_frontend({kDir + name + ".nrb"}, kFields);
    o.text = relative(o.text);
    return o;
}

// The first line where a dump and its golden file differ, both shown; "" when equal.
std::string first_difference(const std::string &got, const std::string &want) {
    std::istringstream a(got), b(want);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) return got == want ? "" : "trailing newline";
        if (!more_a || !more_b || la != lb)
            return "line " + std::to_string(line) + ": got <" + (more_a ? la : "end") + "> want <" +
                   (more_b ? lb : "end") + ">";
    }
}

// NRC_UPDATE_GOLDEN=1 rewrites a golden file from the dump; review the diff by hand.
TEST(SigRecords, EveryFormMatchesItsGoldenDump) {
    for (const char *name : {"sig_app", "sig_category", "sig_lookup", "sig_probe", "sig_signature", "sig_effect",
                             "sig_relabel", "sig_kv", "sig_split"}) {
        SCOPED_TRACE(name);
        nrc::testdriver::Outcome o = run(name);
        ASSERT_EQ(o.status, 0) << o.text;
        const std::string golden = kTests + "/golden/" + name + ".json";
        if (const char *update = std::getenv("NRC_UPDATE_GOLDEN"); update && *update == '1') {
            std::ofstream(golden, std::ios::binary) << o.text;
        }
        std::ifstream in(golden, std::ios::binary);
        ASSERT_TRUE(in) << "missing " << golden;
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(first_difference(o.text, expected.str()), "") << "dump of " << name << " differs from " << golden;
    }
}

// A declaration's position is the line its call ends on (the `end` of its block).
TEST(SigRecords, KindReadersRefuseBadShapesAtTheDeclaration) {
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"sig_err_accept_has", "sig_err_accept_has.nrb:5:1: error[E_DECL]: accept_as requires a KV read\n"},
        {"sig_err_accept_literal", "sig_err_accept_literal.nrb:5:1: error[E_DECL]: accept_as requires a KV read\n"},
        // Reported where replaces_dns was written (line 5; the declaration's call ends
        // on line 6), else at the declaration.
        {"sig_err_relabel_dns",
         "sig_err_relabel_dns.nrb:5:1: error[E_DECL]: flow_relabel replaces_dns is only allowed in policy input\n"},
        {"sig_err_relabel_dns_unplaced",
         "sig_err_relabel_dns_unplaced.nrb:5:1: error[E_DECL]: flow_relabel replaces_dns is only allowed in policy "
         "input\n"},
        {"sig_err_ttl_plain", "sig_err_ttl_plain.nrb:5:1: error[E_DECL]: KV ttl requires a duration\n"},
        {"sig_err_window_plain", "sig_err_window_plain.nrb:5:1: error[E_DECL]: kv_counter window requires a duration\n"},
        {"sig_err_schema", "sig_err_schema.nrb:5:1: error[E_DECL]: KV schema must be a hash\n"},
        {"sig_err_schema_name", "sig_err_schema_name.nrb:5:1: error[E_DECL]: KV field requires a name\n"},
        {"sig_err_metadata", "sig_err_metadata.nrb:5:1: error[E_DECL]: app metadata must be a hash\n"},
        {"sig_err_category_cycle",
         "sig_err_category_cycle.nrb:5:1: error[E_DECL]: declaration data cannot contain cycles\n"},
        {"sig_err_category_child", "sig_err_category_child.nrb:5:1: error[E_DECL]: invalid declaration record\n"},
        {"sig_err_category_children", "sig_err_category_children.nrb:4:1: error[E_DECL]: expected array\n"},
        {"sig_err_entries", "sig_err_entries.nrb:4:1: error[E_DECL]: expected array\n"},
        {"sig_err_lookup_entry", "sig_err_lookup_entry.nrb:7:1: error[E_DECL]: invalid declaration record\n"},
        {"sig_err_unanchored", "sig_err_unanchored.nrb:5:1: error[E_DECL]: expected boolean\n"},
        {"sig_err_priority", "sig_err_priority.nrb:5:1: error[E_DECL]: expected integer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nrc::testdriver::Outcome o = run(c.name);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, c.expected);
    }
}

}  // namespace
