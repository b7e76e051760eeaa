// Lowering of deferred blocks through the driver: reviewed golden trees for the
// accepted forms, and the exact diagnostic of every refusal in small sources.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "testdriver/catalog_fields.h"

namespace {

const std::vector<std::string> kFields = {
    "dst_port", "src_port", "src_ip", "dst_ip", "host", "tls.sni", "inspection.sni", "inspection.ech_status",
    "app", "app.vendor",
};

nrc::testdriver::Outcome run_lowering(const std::vector<std::string> &names, bool policy,
                                      const std::vector<std::string> &fields = kFields) {
    std::vector<std::string> paths;
    for (const std::string &n : names) paths.push_back(kFixturesDir + "lower/" + n + ".nrb");
    nrc::testdriver::Outcome o = nrc::testdriver::run_frontend(paths, fields, policy, true);
    o.text = fixture_relative(o.text);
    return o;
}

TEST(LowerGolden, SignatureAndPolicyTrees) {
    for (const char *name : {"lower_where", "lower_sequence"}) {
        nrc::testdriver::Outcome o = run_lowering({name}, false);
        ASSERT_EQ(o.status, 0) << o.text;
        expect_golden(name, o.text);
    }
    nrc::testdriver::Outcome o = run_lowering({"lower_policy"}, true);
    ASSERT_EQ(o.status, 0) << o.text;
    expect_golden("lower_policy", o.text);
}

// The driver takes its field names from a catalogue: the built-in default, or a
// catalogue file and schema roots merged; the trees are the same as with the list.
TEST(LowerGolden, FieldsFromTheCatalogue) {
    std::vector<std::string> fields;
    std::string error;
    ASSERT_TRUE(nrc::testdriver::catalog_fields("", {}, &fields, &error)) << error;
    EXPECT_EQ(fields.size(), 18u);
    EXPECT_EQ(fields.front(), "app");
    EXPECT_EQ(fields.back(), "subscriber_id");

    fields.clear();
    const std::string dir = kFixturesDir + "lower/";
    ASSERT_TRUE(nrc::testdriver::catalog_fields(dir + "fields.json", {dir + "roots"}, &fields, &error)) << error;
    std::vector<std::string> want = kFields;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fields, want);
    nrc::testdriver::Outcome o = run_lowering({"lower_where"}, false, fields);
    ASSERT_EQ(o.status, 0) << o.text;
    expect_golden("lower_where", o.text);

    fields.clear();
    EXPECT_FALSE(nrc::testdriver::catalog_fields(dir + "missing.json", {}, &fields, &error));
    EXPECT_EQ(fixture_relative(error),
              "<input>:1:1: error[E_INPUT_IO]: stat lower/missing.json: no such file or directory\n");
}

// One source in a private directory, named s.nrb, so messages read "s.nrb:L:1: ...".
class Source {
  public:
    explicit Source(const std::string &body) {
        char tmpl[] = "/tmp/nrc-lower-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::ofstream(dir_ + "/s.nrb") << "norruby 1.4\n" << body;
    }
    ~Source() { std::filesystem::remove_all(dir_); }
    std::string run(bool policy, const std::vector<std::string> &fields = kFields, size_t budget = 0) const {
        nrc::testdriver::Outcome o = nrc::testdriver::run_frontend({dir_ + "/s.nrb"}, fields, policy, true, budget);
        if (o.status == 0) return "accepted";
        std::string text = o.text;
        for (size_t at; (at = text.find(dir_ + "/")) != std::string::npos;) text.erase(at, dir_.size() + 1);
        return text;
    }

    // The lowered trees of an accepted source.
    std::string dump() const {
        return nrc::testdriver::run_frontend({dir_ + "/s.nrb"}, kFields, false, true).text;
    }

  private:
    std::string dir_;
};

std::string effect(const std::string &where) { return "flow_effect \"e\" do\n  where { " + where + " }\nend\n"; }
std::string rule(const std::string &where) {
    return "policy \"p\" do\n  where { " + where + " }\n  action :block\nend\n";
}
std::string sequence(const std::string &body) { return "flow_sig \"s\" do\n  sequence do\n" + body + "\n  end\nend\n"; }

TEST(LowerRefusals, Where) {
    struct Case {
        std::string body;
        const char *diagnostic;
    };
    const std::vector<Case> cases = {
        {effect("flow.dst_port.in_set?([1])"),
         "s.nrb:3:1: error[E604]: in_set? was removed; declare map :name and read map(:name).has?(flow.<field>)"},
        {effect("flow.app.in_category?(\"games\")"),
         "s.nrb:3:1: error[E577_unsupported_shape]: flow.app.in_category? requires policy compilation and cannot "
         "be compiled into an NVSG bundle"},
        {effect("5 < kv(:h).count(ip: flow.src_ip)"),
         "s.nrb:3:1: error[E_LOWER]: kv(...).count must be the left operand of its comparison"},
        {effect("kv(:h).count(ip: flow.src_ip)"),
         "s.nrb:3:1: error[E_LOWER]: kv(...).count must be compared with ==, !=, <, <=, > or >= against an "
         "integer literal"},
        {effect("flow.host.start_with?([\"a\"])"), "s.nrb:3:1: error[E_LOWER]: predicate requires a build-time literal"},
        {effect("flow.dst_port == 0x1ffffffffffffffff"), "s.nrb:3:1: error[E_LOWER]: integer literal is out of range"},
        {effect("flow.dst_port == -\"a\""),
         "s.nrb:3:1: error[E_LOWER]: numeric negation of non-literal is not allowed in where"},
        {effect("flow.dst_port == 1; flow.src_port == 2"),
         "s.nrb:3:1: error[E_LOWER]: where requires one predicate expression"},
        {effect(""), "s.nrb:3:1: error[E_LOWER]: Ruby syntax is not allowed in where"},
        {effect("x = 1"), "s.nrb:3:1: error[E_LOWER]: assignment is not allowed in where"},
        {effect("flow&.dst_port"), "s.nrb:3:1: error[E_LOWER]: safe navigation is not allowed in where"},
        {effect("flow.dst_port == \"#{1}\""), "s.nrb:3:1: error[E_LOWER]: string interpolation is not allowed in where"},
        {effect("flow.dst_port == nil"), "s.nrb:3:1: error[E_LOWER]: nil is not allowed in where"},
        {effect("flow.nope == 1"), "s.nrb:3:1: error[E_LOWER]: unknown field flow.nope"},
        {effect("flow.tls == 1"), "s.nrb:3:1: error[E_LOWER]: unknown field flow.tls"},
        {effect("flow.src_ip(1) == 1"), "s.nrb:3:1: error[E_LOWER]: src_ip requires 0 arguments"},
        {effect("src_ip == 1"),
         "s.nrb:3:1: error[E_LOWER]: src_ip is not defined; flow fields are read through flow, write flow.src_ip"},
        {effect("app_id == 1"), "s.nrb:3:1: error[E_LOWER]: app_id was renamed to assigned_app_id in norruby 1.2"},
        {effect("classifier(:dns) == 1"),
         "s.nrb:3:1: error[E_LOWER]: classifier(:dns) was replaced by flow.classifier.dns in norruby 1.2"},
        {effect("flow.classifier.dns == 1"),
         "s.nrb:3:1: error[E577_unsupported_shape]: flow.classifier requires policy compilation and cannot be "
         "compiled into an NVSG bundle"},
        {effect("map(:m).has?(flow.src_ip)"),
         "s.nrb:3:1: error[E577_unsupported_shape]: map(...).has? requires policy compilation and cannot be "
         "compiled into an NVSG bundle"},
        {effect("flow.app.vendor == \"a\""),
         "s.nrb:3:1: error[E577_unsupported_shape]: flow.app.vendor requires policy compilation and cannot be "
         "compiled into an NVSG bundle"},
        {effect("flow.dst_port == -5.minutes"), "s.nrb:3:1: error[E_LOWER]: duration is out of range"},
        {effect("seconds(5) == 1"), "s.nrb:3:1: error[E522]: seconds() requires an unsigned integer field"},
        {effect("kv(:seen).has?(flow.src_ip)"), "s.nrb:3:1: error[E_LOWER]: KV key must be a hash"},
        {effect("flow"), "s.nrb:3:1: error[E_LOWER]: flow is a receiver; write flow.<field>"},
        {effect("flow.host.domain?(*flow.host)"), "s.nrb:3:1: error[E_LOWER]: domain? splat requires a build-time array"},
        {effect("flow.host.domain?(*[])"), "s.nrb:3:1: error[E_LOWER]: domain? requires at least one domain"},
        {effect("flow.dst_port.in?(1, 2)"), "s.nrb:3:1: error[E_LOWER]: in? has invalid predicate arguments"},
        {effect("1 == 1"), "s.nrb:3:1: error[E_LOWER]: predicate requires a flow field"},
        {"flow_effect \"e\" do\n  where { |x| flow.dst_port == 1 }\nend\n",
         "s.nrb:3:1: error[E_LOWER]: block parameters is not allowed in where"},
    };
    for (const Case &c : cases) {
        Source s(c.body);
        EXPECT_EQ(s.run(false), std::string(c.diagnostic) + "\n") << c.body;
    }
    Source s(effect("clear_sni"));
    EXPECT_EQ(s.run(false, {"inspection.sni"}),
              "s.nrb:3:1: error[E_LOWER]: unknown field flow.inspection.ech_status\n");
}

TEST(LowerRefusals, PolicyOnlyForms) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {rule("flow.app.in_category?([\"a\", \"b\"])"),
         "s.nrb:3:1: error[E_LOWER]: in_category? takes one category slug; join several calls with ||"},
        {rule("map(\"m\").has?(flow.src_ip)"), "s.nrb:3:1: error[E_LOWER]: map names are symbols; write map :name"},
        {rule("map(:m).has?(1)"), "s.nrb:3:1: error[E_LOWER]: map(:m).has? takes one flow field, such as flow.src_ip"},
        {rule("map(:m).size == 1"),
         "s.nrb:3:1: error[E_LOWER]: map(:m).size is not a value; map(:m).has?(flow.<field>) is a complete predicate"},
        {rule("flow.classifier == 1"),
         "s.nrb:3:1: error[E_LOWER]: flow.classifier is a receiver; write flow.classifier.<slot>"},
        {rule("flow.host.start_with?([\"a.\"])"), "accepted"},
    };
    for (const auto &[body, diagnostic] : cases) {
        Source s(body);
        EXPECT_EQ(s.run(true), std::string(diagnostic) + (diagnostic[0] == 'a' ? "" : "\n")) << body;
    }
}

TEST(LowerRefusals, Sequences) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {sequence("confirm_with \"tls\""), "s.nrb:4:1: error[E_LOWER]: confirm_with requires a preceding packet step"},
        {sequence("client_packet { accept }\nrepeat(2) { confirm_with \"x\" }"),
         "s.nrb:5:1: error[E_LOWER]: confirm_with requires a preceding packet step"},
        {sequence("client_packet { capture \"sid\", at: 4 }"), "s.nrb:4:1: error[E_LOWER]: capture requires at and len"},
        {sequence("client_packet { kv_delete(:t) }"), "s.nrb:4:1: error[E_LOWER]: kv_delete requires key"},
        {sequence("client_packet { kv_set(:t, key: { ip: flow.src_ip }) }"),
         "s.nrb:4:1: error[E_LOWER]: kv_set requires key and value"},
        {sequence("client_packet { packet_len 1...-9223372036854775808 }"),
         "s.nrb:4:1: error[E_LOWER]: exclusive range bound is out of range"},
        {sequence("client_packet { byte_in 0, 1 }"), "s.nrb:4:1: error[E_LOWER]: byte_in requires an integer array"},
        {sequence("x = 1"), "s.nrb:4:1: error[E_LOWER]: Ruby control flow or expression is not allowed in sequence"},
        {sequence("client_packet(1) { }"), "s.nrb:4:1: error[E_LOWER]: client_packet has invalid packet arguments"},
        {sequence("client_packet"), "s.nrb:4:1: error[E_LOWER]: client_packet requires a block"},
        {sequence("client_packet { capture \"a\", at: 1, len: 2, at: 3 }"),
         "s.nrb:4:1: error[E_LOWER]: duplicate keyword at"},
        {sequence("client_packet { capture \"a\", at: 1, len: 2, by: 3 }"),
         "s.nrb:4:1: error[E_LOWER]: unknown keyword by in sequence"},
        {sequence("client_packet { byte_exact 0, 99999999999999999999 }"),
         "s.nrb:4:1: error[E_LOWER]: integer is out of range"},
        {sequence("client_packet { wait 1 }"), "s.nrb:4:1: error[E_LOWER]: wait is not allowed in sequence"},
        {sequence("repeat(2)"), "s.nrb:4:1: error[E_LOWER]: repeat requires a block"},
        {"probe \"p\" do\n  step { client_packet { accept }; server_packet { accept } }\nend\n",
         "s.nrb:3:1: error[E_LOWER]: probe step requires exactly one packet step"},
        {"flow_sig \"s\" do\n  matches { flow.host.size(\"a\") }\nend\n",
         "s.nrb:3:1: error[E_LOWER]: size is not allowed in matches"},
        {"flow_sig \"s\" do\n  matches { flow.host.end_with?(\"a\", \"b\") }\nend\n",
         "s.nrb:3:1: error[E_LOWER]: match requires one string argument"},
    };
    for (const auto &[body, diagnostic] : cases) {
        Source s(body);
        EXPECT_EQ(s.run(false), std::string(diagnostic) + "\n") << body;
    }
}

// A repeat may expand a sequence to the most steps a program holds and no further,
// counting the steps before it; a huge count is refused before anything is allocated.
TEST(LowerSequence, RepeatExpandsUpToEightSteps) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {sequence("client_packet { accept }\nrepeat(7) { client_packet { accept } }"), "accepted"},
        {sequence("client_packet { accept }\nrepeat(4) { client_packet { accept }; server_packet { accept } }"),
         "s.nrb:5:1: error[E_INTERNAL]: expanded sequence is too large"},
        {sequence("repeat(1_000_000_000) { client_packet { accept } }"),
         "s.nrb:4:1: error[E_INTERNAL]: expanded sequence is too large"},
        {sequence("repeat(9223372036854775807) { repeat(2) { client_packet { accept } } }"),
         "s.nrb:4:1: error[E_INTERNAL]: expanded sequence is too large"},
        {sequence("repeat(0) { client_packet { accept } }\nrepeat(-3) { client_packet { accept } }"), "accepted"},
    };
    for (const auto &[body, diagnostic] : cases) {
        Source s(body);
        EXPECT_EQ(s.run(false), std::string(diagnostic) + (diagnostic[0] == 'a' ? "" : "\n")) << body;
    }
}

TEST(LowerCaptured, ValuesFromTheInterpreter) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {"a = [1]\na << a\n" + effect("flow.dst_port.in?(a)"),
         "s.nrb:5:1: error[E_LOWER]: captured value contains a cycle"},
        {"inner = [1]\na = [inner, inner]\n" + effect("flow.dst_port.in?(a.flatten)"),
         "s.nrb:5:1: error[E_LOWER]: flatten is not allowed in where"},
        {"inner = [\"a\"]\nb = [inner, inner]\n" + effect("flow.host.domain?(*b)"),
         "s.nrb:5:1: error[E_LOWER]: predicate requires a build-time literal"},
        {"h = { 1 => 2 }\n" + effect("kv(:t).has?(h)"),
         "s.nrb:4:1: error[E_LOWER]: hash keys must be strings or symbols"},
        {"x = nil\n" + effect("flow.dst_port == x"), "s.nrb:4:1: error[E_LOWER]: nil is not allowed in where"},
        {"x = 0.0 / 0.0\n" + effect("flow.dst_port == x"), "s.nrb:4:1: error[E_LOWER]: non-finite numeric value"},
        {effect("flow.dst_port == later") + "later = 1\n",
         "s.nrb:3:1: error[E_LOWER]: later is not allowed in where"},
        {"Foo = \"s\"\n" + effect("flow.host == Foo::Bar"),
         "s.nrb:4:1: error[E_LOWER]: constant Bar has no build-time value"},
        {effect("flow.host == Missing"), "s.nrb:3:1: error[E_LOWER]: constant Missing has no build-time value"},
        {"x = Object.new\n" + effect("flow.host == x"), "s.nrb:4:1: error[E_LOWER]: captured Object is not a lowerable value"},
        {"x = 5\n" + effect("flow.dst_port == x"), "accepted"},
    };
    for (const auto &[body, diagnostic] : cases) {
        Source s(body);
        EXPECT_EQ(s.run(false), std::string(diagnostic) + (diagnostic[0] == 'a' ? "" : "\n")) << body;
    }
}

// A constant of the class around the block is found before one of the same name at
// top level; a local takes the value it held when the block was captured.
TEST(LowerCaptured, NearestConstantAndCapturedLocal) {
    Source s("X = \"outer\"\nclass Scope\n  X = \"inner\"\n  n = 7\n  flow_effect \"e\" do\n"
             "    where { flow.host == X && flow.dst_port == n }\n  end\nend\n");
    std::string dump = s.dump();
    EXPECT_NE(dump.find("\"literal\": \"inner\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("outer"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"literal\": {\"number\": \"7\"}"), std::string::npos) << dump;

    // Locals of an enclosing block, its parameter included, come from that block's scope.
    Source nested("[3].each do |i|\n  z = 5\n  flow_effect \"e\" do\n"
                  "    where { flow.dst_port == z && flow.src_port == i }\n  end\nend\n");
    dump = nested.dump();
    EXPECT_NE(dump.find("\"field\": \"dst_port\", \"literal\": {\"number\": \"5\"}"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"field\": \"src_port\", \"literal\": {\"number\": \"3\"}"), std::string::npos) << dump;
}

// A deep run-time value converts without recursion; the syntax depth of a block is
// bounded by the code generator, so a deeper chain never reaches lowering.
TEST(LowerBounds, DeepValuesAndDeepSyntax) {
    Source deep("a = [1]\n100_000.times { a = [a] }\nb = a\n" + effect("flow.dst_port.in?(b)"));
    EXPECT_EQ(deep.run(false), "s.nrb:6:1: error[E_LOWER]: predicate requires a build-time literal\n");

    auto chain = [](int n) {
        std::string text = "flow.dst_port == 1";
        for (int i = 0; i < n; ++i) text += " && flow.dst_port == 1";
        return effect(text);
    };
    EXPECT_EQ(Source(chain(100)).run(false), "accepted");
    EXPECT_EQ(Source(chain(300)).run(false), "s.nrb:3:1: error[E_RUBY]: too complex expression\n");
}

// One byte budget covers the arena: a large captured array named in many wheres, or
// a large domain? splat, ends in "out of memory" instead of exhausting the machine.
TEST(LowerBounds, ArenaBudget) {
    std::string many = "big = (1..100_000).to_a\n";
    for (int i = 0; i < 100; ++i) many += "flow_effect \"e" + std::to_string(i) + "\" do\n  where { flow.dst_port.in?(big) }\nend\n";
    std::string refused = Source(many).run(false, kFields, 64u << 20);
    EXPECT_NE(refused.find("error[E_INTERNAL]: out of memory"), std::string::npos) << refused;

    Source splat("names = (1..100_000).map { |i| \"h#{i}.test\" }\n" + effect("flow.host.domain?(*names)"));
    EXPECT_EQ(splat.run(false, kFields, 16u << 20), "s.nrb:4:1: error[E_INTERNAL]: out of memory\n");
    EXPECT_EQ(splat.run(false), "accepted");
}

}  // namespace
