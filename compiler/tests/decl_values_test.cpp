#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decl_fixture.h"

namespace {

// Each source is refused at the line that ran, with the code and text a source
// author sees.
TEST(DeclValues, RefusalsOutsideConditions) {
    const std::string where = " cannot be evaluated here; comparisons belong in where";
    const std::string flow_refusal = "E_DECL flow is a receiver; write flow.<field>";
    const std::string classifier_refusal =
        "E_DECL flow.classifier is a receiver; write flow.classifier.<slot>";
    const std::vector<RefusalCase> cases = {
        {"flow_sig 'a' do\n  priority flow.app_id == 3\nend\n", "s.nrb:2:1 E_DECL flow.app_id == ..." + where},
        {"x = 3 == flow.app_id\n", "s.nrb:1:1 E_DECL 3 == flow.app_id" + where},
        {"x = 'a' <=> flow.inspection.sni\n", "s.nrb:1:1 E_DECL \"a\" <=> flow.inspection.sni" + where},
        {"x = nil == assigned_app_id\n", "s.nrb:1:1 E_DECL nil == assigned_app_id" + where},
        {"x = [1].include?(capture(1))\n", "s.nrb:1:1 E_DECL ... include? capture expression" + where},
        {"x = 1.5 === flow\n", "s.nrb:1:1 " + flow_refusal},
        {"x = 1 == flow.classifier\n", "s.nrb:1:1 " + classifier_refusal},
        {"x = flow == 1\n", "s.nrb:1:1 " + flow_refusal},
        {"x = flow.classifier.eql?(1)\n", "s.nrb:1:1 " + classifier_refusal},
        {"flow.instance_eval { 1 }\n", "s.nrb:1:1 " + flow_refusal},
        {"x = !flow.inspection.sni\n",
         "s.nrb:1:1 E_DECL !flow.inspection.sni cannot be evaluated here; negation belongs in where"},
        {"x = \"#{flow.app_id}\"\n",
         "s.nrb:1:1 E_DECL flow.app_id cannot be converted to a string here; use it as a field operand"},
        {"flow.colour\n", "s.nrb:1:1 E_DECL unknown field flow.colour"},
        {"flow.inspection(1)\n", "s.nrb:1:1 E_DECL unknown field flow.inspection"},
        {"flow.inspection.host\n", "s.nrb:1:1 E_DECL unknown field or operation flow.inspection.host"},
        {"capture(1).foo\n", "s.nrb:1:1 E_DECL unknown field or operation capture expression.foo"},
        {"flow.inspection.sni { }\n", "s.nrb:1:1 E_DECL flow.inspection.sni does not take a block"},
        {"flow.app_id(1)\n", "s.nrb:1:1 E_DECL flow.app_id does not take arguments or a block"},
        {"flow.classifier { }\n", "s.nrb:1:1 E_DECL flow.classifier does not take arguments or a block"},
        {"flow.classifier.tier(1)\n", "s.nrb:1:1 E_DECL unknown field flow.classifier.tier"},
        {"flow(1)\n", "s.nrb:1:1 E_DECL flow does not take arguments or a block"},
        {"assigned_app_id { }\n", "s.nrb:1:1 E_DECL assigned_app_id does not take arguments or a block"},
        {"app_id\n", "s.nrb:1:1 E_DECL app_id was renamed to assigned_app_id in norruby 1.2"},
        {"current_app_id\n", "s.nrb:1:1 E_DECL current_app_id was replaced by flow.app_id in norruby 1.2"},
        {"def colour; end\nflow.colour\n",
         "s.nrb:2:1 E_DECL flow.colour is not a field; flow fields are read as flow.<field>"},
        {"flow.glob\n", "s.nrb:1:1 E_DECL flow.glob is not a field; flow fields are read as flow.<field>"},
        {"flow.app_id.any\n", "s.nrb:1:1 E_DECL flow.app_id.any is not a field; flow fields are read as flow.<field>"},
        {"seconds(5)\n", "s.nrb:1:1 E522 seconds() requires an unsigned integer field"},
        {"(-1).seconds\n", "s.nrb:1:1 E_DECL duration must be a nonnegative integer"},
        {"Nrc::Duration.new(1.0)\n", "s.nrb:1:1 E_DECL duration must be a nonnegative integer"},
        {"Nrc::Duration.new(1, :d)\n", "s.nrb:1:1 E_DECL unknown duration unit"},
    };
    expect_refusals(cases);
}

TEST(DeclValues, ValuesRecordWhatWasWritten) {
    DeclFixture f;
    const char *src = R"RUBY(
def sni; end
fmt = nil
fmt = ->(v) { Array === v ? "[#{v.map { |e| fmt.(e) }.join(", ")}]" : v.inspect }
show = ->(e) { "#{Nrc.expr_kind(e)}=#{fmt.(Nrc.expr_value(e))}" }
$durations = [60.seconds, 2.minutes, 1.hours].map { |d| "#{Nrc.spelling(d)}:#{d.seconds}" }.join(" ")
$spellings = [glob("*"), any, glob("*.cdn"), glob(3.5), string(64), bytes(:w), kv(:seen),
              flow, flow.classifier, flow.app_id, assigned_app_id, clear_sni, 7].map { |x| Nrc.spelling(x) }.join("|")
$exprs = [flow.inspection.sni, flow.classifier.tier, flow.classifier.sni,
          capture(:c), payload_at(1, 2), clear_sni].map(&show).join(" ") +
         " #{Nrc.expr_kind(seconds(flow.app_id))}=#{Nrc.spelling(Nrc.expr_value(seconds(flow.app_id)))}"
$kv = [kv(:seen)[1], kv(:seen).has?(2), kv(:seen).count(3)].map(&show).join(" ")
$recv = fmt.([flow.nil?, flow.is_a?(BasicObject), flow.classifier.is_a?(Nrc::Receiver)])
$ok = fmt.([1 == 1, 'a' != 'b', [1, 2].include?(2), [1].count(1) == 1, (1 <=> 2) == -1])
)RUBY";
    ASSERT_NE(f.run("s.nrb", src), nullptr) << f.error();
    EXPECT_EQ(f.global("$durations"), "60.seconds:60 2.minutes:120 1.hours:3600");
    EXPECT_EQ(f.global("$spellings"),
              "any|any|glob(\"*.cdn\")|glob(...)|string(64)|bytes(:w)|kv(:seen)|flow|flow.classifier|"
              "flow.app_id|assigned_app_id|clear_sni expression|7");
    EXPECT_EQ(f.global("$exprs"),
              "field=\"inspection.sni\" field=\"classifier.tier\" field=\"classifier.sni\" "
              "capture=:c payload=[1, 2] clear_sni=\"inspection.sni\" seconds=flow.app_id");
    EXPECT_EQ(f.global("$kv"),
              "kv=[:get, :seen, 1, nil, nil, [\"s.nrb\", 12, 1]] kv=[:has, :seen, 2, nil, nil, [\"s.nrb\", 12, 1]] "
              "kv=[:count, :seen, 3, nil, nil, [\"s.nrb\", 12, 1]]");
    EXPECT_EQ(f.global("$recv"), "[false, false, false]");
    EXPECT_EQ(f.global("$ok"), "[true, true, true, true, true]");
}

// Conditions are kept unrun, so a comparison inside one is accepted; effects and
// tallies append their key-value actions in the order written.
TEST(DeclValues, KeyValueActionsAreAppendedToTheDeclaration) {
    DeclFixture f;
    const char *src = R"RUBY(
flow_sig 'a' do
  where { flow.app_id == 3 }
  kv_set :t, key: flow.src_ip, value: 1
  kv_set_if_absent :t, key: 2, value: 3, ttl: 60.seconds
  kv_incr :c, key: 4
  kv_delete :t, key: 5
end
flow_tally 'b' do
  kv_incr :c, key: 6, by: 2
end
fmt = nil
fmt = ->(v) { Array === v ? "[#{v.map { |e| fmt.(e) }.join(", ")}]" : v.inspect }
$actions = Nrc.instance_eval { @records }.map do |r|
  r.attributes[:kv_actions].map do |a|
    key = Nrc.expr_kind(a[2]) ? Nrc.expr_value(a[2]) : a[2]
    ttl = a[4] ? a[4].seconds : a[4]
    fmt.([a[0], a[1], key, a[3], ttl, a[5]])
  end.join(" ")
end.join(" / ")
)RUBY";
    DeclFixture g({"src_ip", "app_id"});
    ASSERT_NE(g.run("s.nrb", src), nullptr) << g.error();
    EXPECT_EQ(g.global("$actions"),
              "[:set, :t, \"src_ip\", 1, nil, [\"s.nrb\", 4, 1]] "
              "[:set_if_absent, :t, 2, 3, 60, [\"s.nrb\", 5, 1]] "
              "[:incr, :c, 4, 1, nil, [\"s.nrb\", 6, 1]] "
              "[:delete, :t, 5, nil, nil, [\"s.nrb\", 7, 1]] / "
              "[:incr, :c, 6, 2, nil, [\"s.nrb\", 10, 1]]");

    // A tally only increments.
    EXPECT_EQ(f.run("t.nrb", "flow_tally 'c' do\n  kv_set :t, key: 1, value: 2\nend\n"), nullptr);
    EXPECT_EQ(f.error(),
              "t.nrb:2:1 E537_tally_shape flow_tally \"c\" cannot declare kv_set; a tally only increments with kv_incr");
}

}  // namespace
