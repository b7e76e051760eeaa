#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

const std::vector<std::string> kFields = {"inspection.sni", "src_ip"};

// "<kind> <name> <file>:<line>" of each record in the dump; only the record heads,
// whatever the dump shows of each kind's own fields.
std::vector<std::string> heads(const std::string &dump) {
    std::vector<std::string> out;
    // Reads `prefix` then digits (quoted == false) or a quoted text's body at `at`.
    auto field = [&](size_t &at, const char *prefix, bool quoted, std::string &value) {
        const std::string p = prefix;
        if (dump.compare(at, p.size(), p) != 0) return false;
        at += p.size();
        const size_t end = quoted ? dump.find('"', at) : dump.find_first_not_of("0123456789", at);
        if (end == std::string::npos || (!quoted && end == at)) return false;
        value = dump.substr(at, end - at);
        at = end + (quoted ? 1 : 0);
        return true;
    };
    for (size_t from = dump.find("{\"kind\": "); from != std::string::npos; from = dump.find("{\"kind\": ", from + 1)) {
        size_t at = from;
        std::string kind, name, location, line, column;
        if (field(at, "{\"kind\": ", false, kind) && field(at, ", \"name\": \"", true, name) &&
            field(at, ", \"location\": \"", true, location) && field(at, ", \"line\": ", false, line) &&
            field(at, ", \"column\": ", false, column))
            out.push_back(kind + " " + name + " " + location + ":" + line);
    }
    return out;
}

// Every form in sources written as an author would; each top-level declaration is
// one record of its kind (a nested category is not), at the line its call starts on.
TEST(FormsFixtures, EveryFormDeclaresOneRecord) {
    nrc::testdriver::Outcome o = run_fixtures({"forms_catalog", "forms_traffic"}, kFields);
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(heads(o.text),
              (std::vector<std::string>{
                  "1 media forms_catalog.nrb:3", "2 Acme forms_catalog.nrb:10", "0 acme-tv forms_catalog.nrb:12",
                  "3 acme_hosts forms_catalog.nrb:18", "8 seen forms_traffic.nrb:3", "8 bursts forms_traffic.nrb:11",
                  "4 tls_hello forms_traffic.nrb:19", "5 acme_tv_flow forms_traffic.nrb:25",
                  "6 acme_seen forms_traffic.nrb:32", "6 burst_tally forms_traffic.nrb:37",
                  "7 acme_relabel forms_traffic.nrb:42", "9 edge forms_traffic.nrb:48", "10 acme forms_traffic.nrb:54"}));
}

// A refused property stops the compilation at its line, after the sources before it ran.
TEST(FormsFixtures, RefusedPropertiesStopAtTheirLine) {
    struct Case {
        std::string file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"forms_numeric_app.nrb", "forms_numeric_app.nrb:5:1: error[E_DECL]: app references must be names, never numeric IDs\n"},
        {"forms_budget_bytes.nrb", "forms_budget_bytes.nrb:4:1: error[E_DECL]: unknown budget property bytes\n"},
        {"forms_effect_priority.nrb",
         "forms_effect_priority.nrb:5:1: error[E540]: flow_effect \"e\" cannot declare property :priority\n"},
        {"forms_tally_set.nrb",
         "forms_tally_set.nrb:4:1: error[E537_tally_shape]: flow_tally \"t\" cannot declare kv_set; a tally only "
         "increments with kv_incr\n"},
        {"forms_counter_width.nrb",
         "forms_counter_width.nrb:5:1: error[E533_kv_counter_invalid]: kv_counter \"c\" width must be :u8, :u16 or "
         ":u32\n"},
        {"forms_seconds_literal.nrb",
         "forms_seconds_literal.nrb:4:1: error[E522]: seconds() requires an unsigned integer field\n"},
        {"forms_negative_window.nrb",
         "forms_negative_window.nrb:4:1: error[E_DECL]: duration must be a nonnegative integer\n"},
        // Reported at the property call inside the block.
        {"forms_retired_name.nrb",
         "forms_retired_name.nrb:4:1: error[E_DECL]: classifier was renamed to flow_sig_lookup in norruby 1.1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        nrc::testdriver::Outcome o = run_fixtures({"forms_catalog", c.file}, kFields);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, c.expected);
    }
}

}  // namespace
