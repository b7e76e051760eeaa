// The policy forms as sources meet them: what each form refuses while the source
// runs (code, message, line), and what the accepted forms leave in the declaration
// objects for the policy collectors, read back through the interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decl_fixture.h"
#include "frontend/policy_ir.h"
#include "driver_fixture.h"

namespace {

// Renders interpreter values as comparable text. Positions [file, line, column]
// print as file:line:column, kept blocks as "proc", value objects by their spelling.
const char kPolicyShow[] = R"RUBY(
def __show(v)
  case v
  when Nrc::Expr, Nrc::Duration then Nrc.spelling(v)
  when Array
    if v.size == 3 && String === v[0] && Integer === v[1] && Integer === v[2]
      "#{v[0]}:#{v[1]}:#{v[2]}"
    else
      "[" + v.map { |e| __show(e) }.join(", ") + "]"
    end
  when Hash then "{" + v.map { |k, e| __show(k) + "=>" + __show(e) }.join(", ") + "}"
  when String then '"' + v + '"'
  when Symbol then ":" + v.to_s
  when Proc then "proc"
  when Integer then v.to_s
  else
    case v
    when nil then "nil"
    when true then "true"
    when false then "false"
    else v.class.to_s
    end
  end
end

def __record(i)
  o = Nrc.instance_eval { @records }[i]
  return "<none>" unless o
  "#{o.class} #{o.name} #{__show(o.location)} #{__show(o.attributes)} " +
    __show(o.instance_eval { @positions })
end
)RUBY";

// A compilation's interpreter with the declaration language and the policy prelude
// installed, in policy mode or not.
struct FormsFixture : DeclFixture {
    explicit FormsFixture(bool policy_mode = true) : DeclFixture({"inspection.sni", "app_id", "src_ip"}) {
        if (!vm || diag.message) return;
        if (!nrc_record_policy_install(nrc_vm_state(vm), policy_mode ? 1 : 0, &diag)) return;
        load_helper(kPolicyShow);
    }

    // "<class> <name> <location> <attributes> <positions>" of record `i`.
    std::string record(int i) {
        load_helper(("$out = __record(" + std::to_string(i) + ")").c_str());
        return global("$out");
    }
};

struct Case {
    std::string text;
    std::string expected;
};

void expect_policy_refusals(const std::vector<Case> &cases, bool policy_mode = true) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FormsFixture f(policy_mode);
        ASSERT_EQ(f.error(), "");
        EXPECT_EQ(f.run("s.nrb", c.text), nullptr);
        EXPECT_EQ(f.error(), c.expected);
    }
}

// Each source runs alone and leaves one declaration: record 0 as rendered.
void expect_records(const std::vector<Case> &cases, bool policy_mode = true) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FormsFixture f(policy_mode);
        ASSERT_EQ(f.error(), "");
        ASSERT_NE(f.run("s.nrb", c.text), nullptr) << f.error();
        EXPECT_EQ(f.record(0), c.expected);
        EXPECT_EQ(f.error(), "");
    }
}

TEST(PolicyPrelude, RuleAndChainRefusals) {
    expect_policy_refusals({
        {"policy 'p' do\n  action :block\n  action :allow\nend\n", "s.nrb:3:1 E_DECL p has duplicate action"},
        {"policy 'p' do\n  action :block, :allow\nend\n", "s.nrb:2:1 E_DECL action requires one value"},
        {"policy 'p' do\n  action\nend\n", "s.nrb:2:1 E_DECL action requires one value"},
        {"policy 'p' do\n  action nil, log: true\nend\n", "s.nrb:2:1 E_DECL action cannot be nil"},
        {"policy 'p' do\n  chain :main, order: 1\nend\n", "s.nrb:2:1 E_DECL unknown chain property order"},
        // Only the Symbol names a chain property: a String key is refused as written.
        {"policy 'p' do\n  chain :main, 'position' => 3\nend\n",
         "s.nrb:2:1 E_DECL unknown chain property position"},
        {"policy 'p' do\n  chain nil\nend\n", "s.nrb:2:1 E_DECL chain cannot be nil"},
        {"policy 'p' do\n  chain :main, position: nil\nend\n", "s.nrb:2:1 E_DECL position cannot be nil"},
        {"policy 'p' do\n  chain :a\n  chain :b\nend\n", "s.nrb:3:1 E_DECL p has duplicate chain"},
        {"policy 'p' do\n  position 2\n  chain :main, position: 3\nend\n",
         "s.nrb:3:1 E_DECL p has duplicate position"},
        {"policy 'p' do\n  position nil\nend\n", "s.nrb:2:1 E_DECL position cannot be nil"},
        {"policy 'p' do\n  note 'a', 'b'\nend\n", "s.nrb:2:1 E_DECL note requires one value"},
        {"policy 'p' do\n  enabled true\n  enabled false\nend\n", "s.nrb:3:1 E_DECL p has duplicate enabled"},
        {"policy 'p' do\n  schedule from: '08:00'\nend\n", "s.nrb:2:1 E_DECL unknown schedule property from"},
        // A key without plain text is named as "...".
        {"policy 'p' do\n  schedule [1] => 2\nend\n", "s.nrb:2:1 E_DECL unknown schedule property ..."},
        {"policy 'p' do\n  chain :main, [1] => 2\nend\n", "s.nrb:2:1 E_DECL unknown chain property ..."},
        {"policy 'p' do\n  schedule 'days' => ['mon']\nend\n", "s.nrb:2:1 E_DECL unknown schedule property days"},
        {"policy 'p' do\n  schedule days: ['mon']\n  schedule start: '08:00'\nend\n",
         "s.nrb:3:1 E_DECL p has duplicate schedule"},
        {"policy 'p' do\n  where { true }\n  where { false }\nend\n", "s.nrb:3:1 E_DECL p has duplicate where"},
        {"policy 'p' do\n  where\nend\n", "s.nrb:2:1 E_DECL where requires a block"},
        {"policy 'p' do\n  colour 3\nend\n", "s.nrb:2:1 E_DECL unknown policy property colour"},
        {"policy 'p' do\n  inspection\nend\n",
         "s.nrb:2:1 E_DECL inspection is not defined; flow fields are read through flow, write flow.inspection"},
        // Forms written inside another form's block declare nothing.
        {"policy 'p' do\n  policy 'q' do end\nend\n", "s.nrb:2:1 E_DECL unknown policy property policy"},
        {"policy 'p' do\n  score 'q' do end\nend\n", "s.nrb:2:1 E_DECL unknown policy property score"},
        {"policy 'p' do\n  app 'a' do end\nend\n", "s.nrb:2:1 E_DECL unknown policy property app"},
        {"policy_chain 'c' do\n  mode :first_match\n  mode :all\nend\n", "s.nrb:3:1 E_DECL c has duplicate mode"},
        {"policy_chain 'c' do\n  map :m do end\nend\n", "s.nrb:2:1 E_DECL unknown policy_chain property map"},
        {"policy_chain 'c' do\n  action :allow\nend\n", "s.nrb:2:1 E_DECL unknown policy_chain property action"},
        {"policy 42 do end\n", "s.nrb:1:1 E_DECL declaration names must be strings or symbols"},
        // A form's name called on a value reads no field and declares nothing.
        {"x = flow.inspection.sni.score('s') do end\n",
         "s.nrb:1:1 E_DECL flow.inspection.sni.score is not a field; flow fields are read as flow.<field>"},
    });
}

TEST(PolicyPrelude, RuleStoresEachPropertyWithWhereItWasWritten) {
    expect_records({
        {"policy 'p' do\n"
         "  chain :main, position: 3\n"
         "  where { flow.app_id == 7 }\n"
         "  action :shape, shaper: :slow, log: true\n"
         "  note 'why'\n"
         "  schedule days: ['mon', 'tue'], start: '08:00', end: '17:00', utc_offset: 60\n"
         "  starts_at '2026-01-01T00:00:00Z'\n"
         "  expires_at '2027-01-01T00:00:00Z'\n"
         "  enabled false\n"
         "  all_traffic true\n"
         "end\n",
         "Nrc::Policy p s.nrb:1:1 {:chain=>:main, :position=>3, :where=>[proc, s.nrb:3:1], :action=>:shape, "
         ":action_options=>{:shaper=>:slow, :log=>true}, :note=>\"why\", "
         ":schedule=>{:days=>[\"mon\", \"tue\"], :start=>\"08:00\", :end=>\"17:00\", :utc_offset=>60}, "
         ":starts_at=>\"2026-01-01T00:00:00Z\", :expires_at=>\"2027-01-01T00:00:00Z\", :enabled=>false, "
         ":all_traffic=>true} "
         "{:chain=>s.nrb:2:1, :position=>s.nrb:2:1, :action=>s.nrb:4:1, :note=>s.nrb:5:1, :schedule=>s.nrb:6:1, "
         ":starts_at=>s.nrb:7:1, :expires_at=>s.nrb:8:1, :enabled=>s.nrb:9:1, :all_traffic=>s.nrb:10:1}"},
        // No options: no :action_options entry. A schedule's values are the back end's to judge.
        {"policy 'p' do\n  action :allow\n  schedule days: 'mon'\nend\n",
         "Nrc::Policy p s.nrb:1:1 {:action=>:allow, :schedule=>{:days=>\"mon\"}} "
         "{:action=>s.nrb:2:1, :schedule=>s.nrb:3:1}"},
        {"policy :p do end\n", "Nrc::Policy p s.nrb:1:1 {} {}"},
        {"policy_chain 'c' do\n  position 2\n  mode :first_match\nend\n",
         "Nrc::PolicyChain c s.nrb:1:1 {:position=>2, :mode=>:first_match} {:position=>s.nrb:2:1, :mode=>s.nrb:3:1}"},
    });
}

TEST(PolicyPrelude, MapRequiresTheSourcesOwnVersionAndASymbolName) {
    expect_policy_refusals({
        {"map :blocked do end\n",
         "s.nrb:1:1 E605 map requires norruby 1.3; this source declares norruby no version"},
        {"norruby 1.2\n\nmap :blocked do end\n",
         "s.nrb:3:1 E605 map requires norruby 1.3; this source declares norruby 1.2"},
        {"norruby 1.3\nmap 'blocked' do end\n", "s.nrb:2:1 E_DECL map names are symbols; write map :name"},
        {"norruby 1.4\nmap :m do\n  members nil\nend\n", "s.nrb:3:1 E_DECL members cannot be nil"},
        {"norruby 1.4\nmap :m do\n  key :ip\n  key :mac\nend\n", "s.nrb:4:1 E_DECL m has duplicate key"},
        {"ip_set 'x' do end\n",
         "s.nrb:1:1 E604 ip_set was removed; declare map :name do key :ip; members [...] end and read "
         "map(:name).has?(flow.src_ip)"},
        {"mac_set\n",
         "s.nrb:1:1 E604 mac_set was removed; declare map :name do key :mac; members [...] end and read "
         "map(:name).has?(flow.subscriber_id)"},
    });
    expect_records({
        {"norruby 1.3\nmap :blocked do\n  key :ip\n  members ['10.0.0.0/8', '192.0.2.1']\n  capacity 256\nend\n",
         "Nrc::Map blocked s.nrb:2:1 {:key=>:ip, :members=>[\"10.0.0.0/8\", \"192.0.2.1\"], :capacity=>256} "
         "{:key=>s.nrb:3:1, :members=>s.nrb:4:1, :capacity=>s.nrb:5:1}"},
        {"norruby 1.4\nmap :m do file 'm.txt' end\n", "Nrc::Map m s.nrb:2:1 {:file=>\"m.txt\"} {:file=>s.nrb:2:1}"},
    });
}

// The version a map checks is its own source's, whatever ran before it.
TEST(PolicyPrelude, MapVersionDoesNotDependOnSourceOrder) {
    {
        FormsFixture f;
        ASSERT_NE(f.run("a.nrb", "norruby 1.4\n"), nullptr) << f.error();
        EXPECT_EQ(f.run("b.nrb", "map :m do end\n"), nullptr);
        EXPECT_EQ(f.error(), "b.nrb:1:1 E605 map requires norruby 1.3; this source declares norruby no version");
    }
    {
        FormsFixture f;
        ASSERT_NE(f.run("a.nrb", "norruby 1.3\n"), nullptr) << f.error();
        ASSERT_NE(f.run("b.nrb", "norruby 1.2\n"), nullptr) << f.error();
        ASSERT_NE(f.run("a2.nrb", "norruby 1.4\n"), nullptr) << f.error();
        EXPECT_EQ(f.run("b.nrb", "map :m do end\n"), nullptr) << "b.nrb still declares 1.2";
        EXPECT_EQ(f.error(), "b.nrb:1:1 E605 map requires norruby 1.3; this source declares norruby 1.2");
    }
    {
        FormsFixture f;
        ASSERT_NE(f.run("a.nrb", "norruby 1.3\nmap :first do end\n"), nullptr) << f.error();
        ASSERT_NE(f.run("b.nrb", "norruby 1.2\n"), nullptr) << f.error();
        ASSERT_NE(f.run("c.nrb", "norruby 1.4\nmap :second do end\n"), nullptr) << f.error();
        EXPECT_EQ(f.record(0).substr(0, 24), "Nrc::Map first a.nrb:2:1");
        EXPECT_EQ(f.record(1).substr(0, 25), "Nrc::Map second c.nrb:2:1");
    }
}

TEST(PolicyPrelude, ShaperRefusalsAndUnsupportedSettings) {
    expect_policy_refusals({
        {"shaper 's', up: nil do end\n", "s.nrb:1:1 E_DECL up cannot be nil"},
        {"shaper 's', colour: 1\n", "s.nrb:1:1 E_DECL unknown shaper property colour"},
        {"shaper 's', up: '1mbit' do\n  up '2mbit'\nend\n", "s.nrb:2:1 E_DECL s has duplicate up"},
        {"shaper 's' do\n  rate\nend\n", "s.nrb:2:1 E_DECL rate requires one value"},
    });
    expect_records({
        {"shaper 's', up: '10mbit', dscp: 46 do\nend\n",
         "Nrc::Shaper s s.nrb:1:1 {:up=>\"10mbit\", :unsupported=>[[\"dscp\", s.nrb:1:1]]} {:up=>s.nrb:1:1}"},
        {"shaper 's', class: :bulk, queue: 2 do\n  down '5mbit'\n  packet_rate 100\n  max_connections\n"
         "  per :subscriber\nend\n",
         "Nrc::Shaper s s.nrb:1:1 {:unsupported=>[[\"class\", s.nrb:1:1], [\"queue\", s.nrb:1:1], "
         "[\"packet_rate\", s.nrb:3:1], [\"max_connections\", s.nrb:4:1]], :down=>\"5mbit\", :per=>:subscriber} "
         "{:down=>s.nrb:2:1, :per=>s.nrb:5:1}"},
        {"shaper 's', rate: '1gbit'\n", "Nrc::Shaper s s.nrb:1:1 {:rate=>\"1gbit\"} {:rate=>s.nrb:1:1}"},
    });
}

TEST(PolicyPrelude, ClassifierValuesNeedANameABlockAndWhere) {
    expect_policy_refusals({
        {"classifier 'c' do\n  value 'v' do end\nend\n", "s.nrb:2:1 E_DECL value v requires where"},
        {"classifier 'c' do\n  value :v\nend\n", "s.nrb:2:1 E_DECL value v requires a block"},
        {"classifier 'c' do\n  value 3 do end\nend\n", "s.nrb:2:1 E_DECL value names must be strings or symbols"},
        {"classifier 'c' do\n  value 'a', 'b' do end\nend\n", "s.nrb:2:1 E_DECL value requires one name"},
        {"classifier 'c' do\n  value do end\nend\n", "s.nrb:2:1 E_DECL value requires one name"},
        {"classifier 'c' do\n  value 'v' do\n    where { true }\n    where { false }\n  end\nend\n",
         "s.nrb:4:1 E_DECL v has duplicate where"},
        {"classifier 'c' do\n  value 'v' do\n    colour 1\n  end\nend\n", "s.nrb:3:1 E_DECL unknown value property colour"},
        {"classifier 'c' do\n  mode :a\n  mode :b\nend\n", "s.nrb:3:1 E_DECL c has duplicate mode"},
        {"classifier 'c' do\n  colour 1\nend\n", "s.nrb:2:1 E_DECL unknown classifier property colour"},
    });
    expect_records({
        {"classifier 'tier' do\n  mode :latest\n  value 'streaming' do\n    where { flow.app_id == 1 }\n  end\n"
         "  value :gaming do where { true } end\nend\n",
         "Nrc::PolicyClassifier tier s.nrb:1:1 {:mode=>:latest, :values=>[[\"streaming\", s.nrb:3:1, "
         "[proc, s.nrb:4:1]], [\"gaming\", s.nrb:6:1, [proc, s.nrb:6:1]]]} {:mode=>s.nrb:2:1}"},
    });
}

// In a signature compilation a classifier block is the retired lookup form; an
// empty one is left for the policy refusal after the source has run.
TEST(PolicyPrelude, ClassifierInASignatureSourceNamesItsNewName) {
    const std::string renamed = "s.nrb:2:1 E_DECL classifier was renamed to flow_sig_lookup in norruby 1.1";
    expect_policy_refusals(
        {
            {"classifier 'c' do\n  mode :latest\nend\n", renamed},
            {"classifier 'c' do\n  value 'v' do where { true } end\nend\n", renamed},
            {"classifier 'c' do\n  input flow.inspection.sni\nend\n", renamed},
            {"classifier 'c' do\n  inspection\nend\n", renamed},
        },
        false);
    expect_records({{"classifier 'c' do end\n", "Nrc::PolicyClassifier c s.nrb:1:1 {} {}"}}, false);
}

TEST(PolicyPrelude, ScoreRecordsWhatWasWrittenAndNeverFailsOnValues) {
    expect_records({
        {"score 'risk' do\n"
         "  title 'A'\n"
         "  title 'B'\n"
         "  scale 1..5\n"
         "  window 5.minutes\n"
         "  per flow.src_ip\n"
         "  capacity 1000\n"
         "  eviction :lru\n"
         "  bands 5 => 0, 4 => 10\n"
         "  colour 3\n"
         "end\n",
         "Nrc::Score risk s.nrb:1:1 {:title=>[\"A\", 1, s.nrb:2:1], :repeated=>[[\"title\", s.nrb:3:1]], "
         ":scale=>[[1, 5], 1, s.nrb:4:1], :window=>[300, 1, s.nrb:5:1], :per=>[\"src_ip\", 1, s.nrb:6:1], "
         ":capacity=>[1000, 1, s.nrb:7:1], :eviction=>[\"lru\", 1, s.nrb:8:1], "
         ":bands=>[[[5, 0], [4, 10]], 1, s.nrb:9:1], :unknown=>[[\"colour\", s.nrb:10:1]]} {}"},
        // Wrong shapes become nil values or a zero or plural argument count.
        {"score 's' do\n"
         "  title :sym\n"
         "  scale 1...5\n"
         "  window 300\n"
         "  per 'src_ip'\n"
         "  capacity '1000'\n"
         "  eviction 3\n"
         "  bands({5 => :x, 'a' => 2}, 3)\n"
         "end\n",
         "Nrc::Score s s.nrb:1:1 {:title=>[nil, 1, s.nrb:2:1], :scale=>[nil, 1, s.nrb:3:1], "
         ":window=>[nil, 1, s.nrb:4:1], :per=>[nil, 1, s.nrb:5:1], :capacity=>[nil, 1, s.nrb:6:1], "
         ":eviction=>[nil, 1, s.nrb:7:1], :bands=>[nil, 2, s.nrb:8:1]} {}"},
        {"score 's' do\n  title\n  scale 1.0..5.0\n  capacity 1, 2\n  bands({5 => :x, 'a' => 2})\n  eviction 'fifo'\n"
         "end\n",
         "Nrc::Score s s.nrb:1:1 {:title=>[nil, 0, s.nrb:2:1], :scale=>[nil, 1, s.nrb:3:1], "
         ":capacity=>[nil, 2, s.nrb:4:1], :bands=>[[[5, nil], [nil, 2]], 1, s.nrb:5:1], "
         ":eviction=>[\"fifo\", 1, s.nrb:6:1]} {}"},
        // Integers past the interpreter's immediate range are Integers all the same.
        {"score 's' do\n  capacity 4611686018427387904\n  bands 5 => -4611686018427387905\nend\n",
         "Nrc::Score s s.nrb:1:1 {:capacity=>[4611686018427387904, 1, s.nrb:2:1], "
         ":bands=>[[[5, -4611686018427387905]], 1, s.nrb:3:1]} {}"},
        // A form written inside a score is listed, not declared and not run.
        {"score 's' do\n  policy 'p' do raise 'never' end\n  weight 3\nend\n",
         "Nrc::Score s s.nrb:1:1 {:unknown=>[[\"policy\", s.nrb:2:1], [\"weight\", s.nrb:3:1]]} {}"},
    });
}

TEST(PolicyPrelude, ScoreTermsAndTheirMeasures) {
    expect_policy_refusals({
        {"score 's' do\n  term do end\nend\n", "s.nrb:2:1 E_DECL term requires a name"},
        {"score 's' do\n  term 3 do end\nend\n", "s.nrb:2:1 E_DECL term names must be strings or symbols"},
        {"score 's' do\n  term :flows\nend\n", "s.nrb:2:1 E_DECL term flows requires a block"},
        {"score 's' do\n  term 'a', 'b', 'c' do end\nend\n",
         "s.nrb:2:1 E_RUBY wrong number of arguments (given 3, expected 1..2)"},
        {"score 's' do\n  term 'a' do\n    colour 1\n  end\nend\n", "s.nrb:3:1 E_DECL unknown term property colour"},
        {"score 's' do\n  term 'a' do\n    where { true }\n    where { true }\n  end\nend\n",
         "s.nrb:4:1 E_DECL a has duplicate where"},
        {"score 's' do\n  inspection\nend\n",
         "s.nrb:2:1 E_DECL inspection is not defined; flow fields are read through flow, write flow.inspection"},
    });
    expect_records({
        {"score 's' do\n"
         "  term 'flows', 'Many flows' do\n"
         "    where { flow.app_id == 3 }\n"
         "    count\n"
         "    windows 5.minutes\n"
         "    distinct flow.inspection.sni, limit: 16\n"
         "    weight 2\n"
         "    weight 3\n"
         "    max 10\n"
         "  end\n"
         "  term :bare, 7 do end\n"
         "end\n",
         "Nrc::Score s s.nrb:1:1 {:terms=>[[\"flows\", s.nrb:2:1, \"Many flows\", {:where=>[proc, s.nrb:3:1], "
         ":measures=>[[\"count\", true, nil, nil, s.nrb:4:1], [\"windows\", true, 300, nil, s.nrb:5:1], "
         "[\"distinct\", true, \"inspection.sni\", 16, s.nrb:6:1]], :weight=>[2, 1, s.nrb:7:1], "
         ":repeated=>[[\"weight\", s.nrb:8:1]], :max=>[10, 1, s.nrb:9:1]}], [\"bare\", s.nrb:11:1, nil, {}]]} {}"},
        // Measures with the wrong arguments are kept with their verdict.
        {"score 's' do\n"
         "  term 't' do\n"
         "    count 1\n"
         "    windows\n"
         "    windows 300\n"
         "    distinct flow.inspection.sni, limit: 'x'\n"
         "    distinct flow.inspection.sni, every: 2\n"
         "    distinct 'sni'\n"
         "    distinct\n"
         "    weight '2'\n"
         "  end\n"
         "end\n",
         "Nrc::Score s s.nrb:1:1 {:terms=>[[\"t\", s.nrb:2:1, nil, {:measures=>[[\"count\", false, nil, nil, s.nrb:3:1], "
         "[\"windows\", false, nil, nil, s.nrb:4:1], [\"windows\", true, nil, nil, s.nrb:5:1], "
         "[\"distinct\", true, \"inspection.sni\", false, s.nrb:6:1], "
         "[\"distinct\", false, \"inspection.sni\", nil, s.nrb:7:1], [\"distinct\", true, nil, nil, s.nrb:8:1], "
         "[\"distinct\", false, nil, nil, s.nrb:9:1]], :weight=>[nil, 1, s.nrb:10:1]}]]} {}"},
    });
}

TEST(PolicyPrelude, AppAndRelabelFollowTheCompilationMode) {
    expect_records({
        {"app 'x' do\n  id 3\n  slug 'x'\n  category 'games'\nend\n",
         "Nrc::PolicyApp x s.nrb:1:1 {:id=>3, :slug=>\"x\", :category=>\"games\"} "
         "{:id=>s.nrb:2:1, :slug=>s.nrb:3:1, :category=>s.nrb:4:1}"},
        // Which of id, slug and category an app lacks is the collector's to report.
        {"app 'x' do id 3 end\n", "Nrc::PolicyApp x s.nrb:1:1 {:id=>3} {:id=>s.nrb:1:1}"},
        {"flow_relabel 'r' do\n  where { true }\n  set_app 'a'\n  set_app 'b'\n  replaces_dns true\nend\n",
         "Nrc::PolicyRelabel r s.nrb:1:1 {:where=>[proc, s.nrb:2:1], :set_app=>\"b\", :set_app_count=>2, "
         ":replaces_dns=>true} {:set_app=>s.nrb:4:1, :replaces_dns=>s.nrb:5:1}"},
    });
    expect_policy_refusals({
        {"app 'x' do\n  id 3\n  id 4\nend\n", "s.nrb:3:1 E_DECL x has duplicate id"},
        {"app 'x' do\n  vendor 'v'\nend\n", "s.nrb:2:1 E_DECL unknown app property vendor"},
        {"flow_relabel 'r' do\n  replaces_dns nil\nend\n", "s.nrb:2:1 E_DECL replaces_dns cannot be nil"},
        {"flow_relabel 'r' do\n  replaces_dns true\n  replaces_dns false\nend\n",
         "s.nrb:3:1 E_DECL r has duplicate replaces_dns"},
    });

    FormsFixture sig(false);
    ASSERT_NE(sig.run("s.nrb", "app 'x' do id 3 end\nflow_relabel 'r' do end\n"), nullptr) << sig.error();
    EXPECT_EQ(sig.record(0).substr(0, 9), "Nrc::App ");
    EXPECT_EQ(sig.record(1).substr(0, 13), "Nrc::Relabel ");
}

// One source with every policy form, collected as a policy compilation collects
// it: the objects the forms leave are what the collectors take.
TEST(PolicyPrelude, EveryFormCollectsIntoThePolicyIr) {
    nrc::testdriver::Outcome o = run_fixtures({"policy_forms_all"}, {"app_id", "inspection.sni", "src_ip"}, true);
    EXPECT_EQ(o.status, 0);
    expect_golden("policy_forms_all", o.text);
}

}  // namespace
