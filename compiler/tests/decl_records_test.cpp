// Declaration records by kind, read from real sources through the real forms: each
// form's fields against a reviewed golden dump, and the kind readers' refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

const std::vector<std::string> kFields = {"inspection.sni", "dst_port"};

TEST(SigRecords, EveryFormMatchesItsGoldenDump) {
    for (const char *name : {"sig_app", "sig_category", "sig_lookup", "sig_probe", "sig_signature", "sig_effect",
                             "sig_relabel", "sig_kv", "sig_split"}) {
        SCOPED_TRACE(name);
        nrc::testdriver::Outcome o = run_fixtures({name}, kFields);
        ASSERT_EQ(o.status, 0) << o.text;
        expect_golden(name, o.text);
    }
}

// A declaration's position is the line its call starts on.
TEST(SigRecords, KindReadersRefuseBadShapesAtTheDeclaration) {
    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"sig_err_accept_has", "sig_err_accept_has.nrb:3:1: error[E_DECL]: accept_as requires a KV read\n"},
        {"sig_err_accept_literal", "sig_err_accept_literal.nrb:3:1: error[E_DECL]: accept_as requires a KV read\n"},
        // Reported where replaces_dns was written (line 5; the declaration starts on
        // line 3), else at the declaration.
        {"sig_err_relabel_dns",
         "sig_err_relabel_dns.nrb:5:1: error[E_DECL]: flow_relabel replaces_dns is only allowed in policy input\n"},
        {"sig_err_relabel_dns_unplaced",
         "sig_err_relabel_dns_unplaced.nrb:3:1: error[E_DECL]: flow_relabel replaces_dns is only allowed in policy "
         "input\n"},
        {"sig_err_ttl_plain", "sig_err_ttl_plain.nrb:3:1: error[E_DECL]: KV ttl requires a duration\n"},
        {"sig_err_window_plain", "sig_err_window_plain.nrb:3:1: error[E_DECL]: kv_counter window requires a duration\n"},
        {"sig_err_schema", "sig_err_schema.nrb:3:1: error[E_DECL]: KV schema must be a hash\n"},
        {"sig_err_schema_name", "sig_err_schema_name.nrb:3:1: error[E_DECL]: KV field requires a name\n"},
        {"sig_err_metadata", "sig_err_metadata.nrb:3:1: error[E_DECL]: app metadata must be a hash\n"},
        {"sig_err_category_cycle",
         "sig_err_category_cycle.nrb:3:1: error[E_DECL]: declaration data cannot contain cycles\n"},
        {"sig_err_category_child", "sig_err_category_child.nrb:3:1: error[E_DECL]: invalid declaration record\n"},
        {"sig_err_category_children", "sig_err_category_children.nrb:3:1: error[E_DECL]: expected array\n"},
        {"sig_err_entries", "sig_err_entries.nrb:3:1: error[E_DECL]: expected array\n"},
        {"sig_err_lookup_entry", "sig_err_lookup_entry.nrb:3:1: error[E_DECL]: invalid declaration record\n"},
        {"sig_err_unanchored", "sig_err_unanchored.nrb:3:1: error[E_DECL]: expected boolean\n"},
        {"sig_err_priority", "sig_err_priority.nrb:3:1: error[E_DECL]: expected integer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nrc::testdriver::Outcome o = run_fixtures({c.name}, kFields);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, c.expected);
    }
}

}  // namespace
