#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decl_fixture.h"

namespace {

// Renders a declaration object as "<form> <name> <attributes> <positions>", values
// written the way a source writes them. Kept blocks show as "block@<line>" and
// locations as "<line>:<column>", so a case shows which block or call was kept.
const char kShow[] = R"RUBY(
module FormsTest
  def self.show(v)
    case v
    when Array
      if v.size == 2 && Proc === v[0] then "block@#{v[1][1]}"
      elsif v.size == 3 && String === v[0] && v[0].end_with?(".nrb") then "#{v[1]}:#{v[2]}"
      else "[" + v.map { |e| show(e) }.join(", ") + "]"
      end
    when Hash then "{" + v.map { |k, e| "#{show(k)}=>#{show(e)}" }.join(", ") + "}"
    when Nrc::Context
      name = v.instance_eval { @name }
      positions = v.instance_eval { @positions }
      "#{v.class::FORM} #{name.inspect} #{show(v.attributes)}" + (positions ? " #{show(positions)}" : "")
    when Nrc::Expr, Nrc::Duration, Nrc::Type, Nrc::Selector, Nrc::KVRead then Nrc.spelling(v)
    else v.inspect
    end
  end

  def self.last
    show(Nrc.instance_eval { @records }.last)
  end
end
)RUBY";

struct FormsFixture : DeclFixture {
    explicit FormsFixture(const std::vector<const char *> &fields = {"inspection.sni", "app_id"})
        : DeclFixture(fields) {
        load_helper(kShow);
    }
};

// Each form's own refusals come before the core's; the message names the
// declaration in double quotes and a refused property as a Symbol.
TEST(DeclForms, RefusalsCarryTheirCodeAndMessage) {
    const std::string app_refs = "E_DECL app references must be names, never numeric IDs";
    const std::vector<RefusalCase> cases = {
        {"classifier 'c' do end\n", "s.nrb:1:1 E_DECL classifier was renamed to flow_sig_lookup in norruby 1.1"},
        {"flow_signature 'f'\n", "s.nrb:1:1 E_DECL flow_signature was renamed to flow_sig in norruby 1.1"},
        {"flow_sig 'a' do\n  classifier 'c'\nend\n",
         "s.nrb:2:1 E_DECL classifier was renamed to flow_sig_lookup in norruby 1.1"},
        // flow_sig
        {"flow_sig 'a' do\n  app 7\nend\n", "s.nrb:2:1 " + app_refs},
        {"flow_sig 'a' do\n  app 'x', 'y'\nend\n", "s.nrb:2:1 " + app_refs},
        {"flow_sig 'a' do\n  app :x\nend\n", "s.nrb:2:1 " + app_refs},
        {"flow_sig 'a' do\n  app\nend\n", "s.nrb:2:1 " + app_refs},
        {"flow_sig 'a' do\n  budget packets: 4, bytes: 9\nend\n", "s.nrb:2:1 E_DECL unknown budget property bytes"},
        {"flow_sig 'a' do\n  budget 'packets' => 4\nend\n", "s.nrb:2:1 E_DECL unknown budget property packets"},
        // A key whose default text the sandbox cannot make shows as "...".
        {"flow_sig 'a' do\n  budget({[1] => 4})\nend\n", "s.nrb:2:1 E_DECL unknown budget property ..."},
        {"flow_sig 'a' do\n  where { flow.app_id == 1 }; where { true }\nend\n",
         "s.nrb:2:1 E_DECL a has duplicate where"},
        {"flow_sig 'a' do\n  replaces 'x'\n  replaces 'x'\nend\n", "s.nrb:3:1 E_DECL a has duplicate replaces"},
        {"flow_sig 'a' do\n  except 'x'; except 'y'\nend\n", "s.nrb:2:1 E_DECL a has duplicate except"},
        {"flow_sig 'a' do\n  accept_as 'x'; accept_as 'y'\nend\n", "s.nrb:2:1 E_DECL a has duplicate accept_as"},
        {"flow_sig 'a' do\n  sequence\nend\n", "s.nrb:2:1 E_DECL sequence requires a block"},
        {"flow_sig 'a' do\n  set_app 'x'\nend\n", "s.nrb:2:1 E_DECL unknown flow_sig property set_app"},
        // flow_effect
        {"flow_effect 'e' do\n  priority 3\nend\n",
         "s.nrb:2:1 E540 flow_effect \"e\" cannot declare property :priority"},
        {"flow_effect :e do\n  sequence { }\nend\n",
         "s.nrb:2:1 E540 flow_effect \"e\" cannot declare property :sequence"},
        {"flow_effect 'e' do\n  app 'x'\nend\n", "s.nrb:2:1 E540 flow_effect \"e\" cannot declare property :app"},
        {"flow_effect 'e' do\n  set_app 'x'\nend\n",
         "s.nrb:2:1 E540 flow_effect \"e\" cannot declare property :set_app"},
        {"flow_effect 'e' do\n  colour 1\nend\n", "s.nrb:2:1 E_DECL unknown flow_effect property colour"},
        // flow_tally
        {"flow_tally 't' do\n  kv_set :t, key: 1, value: 2\nend\n",
         "s.nrb:2:1 E537_tally_shape flow_tally \"t\" cannot declare kv_set; a tally only increments with kv_incr"},
        {"flow_tally 't' do\n  kv_delete :t, key: 1\nend\n",
         "s.nrb:2:1 E537_tally_shape flow_tally \"t\" cannot declare kv_delete; a tally only increments with kv_incr"},
        {"flow_tally 't' do\n  refines 'x'\nend\n",
         "s.nrb:2:1 E537_tally_shape flow_tally \"t\" cannot declare property :refines"},
        {"flow_tally 't' do\n  where { }\n  where { }\nend\n", "s.nrb:3:1 E_DECL t has duplicate where"},
        // flow_relabel
        {"flow_relabel 'r' do\n  kv_incr :c, key: 1\nend\n",
         "s.nrb:2:1 E555_relabel_kv_action_not_allowed flow_relabel \"r\" cannot declare kv_incr; use a flow_effect"},
        {"flow_relabel 'r' do\n  app 'x'\nend\n", "s.nrb:2:1 E550 flow_relabel \"r\" cannot declare property :app"},
        {"flow_relabel 'r' do\n  budget packets: 1\nend\n",
         "s.nrb:2:1 E550 flow_relabel \"r\" cannot declare property :budget"},
        {"flow_relabel 'r' do\n  set_app 7\nend\n", "s.nrb:2:1 " + app_refs},
        {"flow_relabel 'r' do\n  replaces_dns nil\nend\n", "s.nrb:2:1 E_DECL replaces_dns cannot be nil"},
        {"flow_relabel 'r' do\n  replaces_dns 'a'; replaces_dns 'b'\nend\n",
         "s.nrb:2:1 E_DECL r has duplicate replaces_dns"},
        // kv_counter and kv_table
        {"kv_counter 'c' do\n  value string(8)\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" cannot declare value; its value is the windowed count"},
        {"kv_counter 'c' do\n  ttl 60.seconds\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" cannot declare ttl; a key expires one window after its "
         "last increment"},
        {"kv_counter 'c' do\n  window 60\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" window requires one duration such as 60.seconds"},
        {"kv_counter 'c' do\n  window 1.seconds, 2.seconds\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" window requires one duration such as 60.seconds"},
        {"kv_counter 'c' do\n  buckets '6'\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" buckets requires one integer"},
        {"kv_counter 'c' do\n  buckets\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" buckets requires one integer"},
        {"kv_counter 'c' do\n  width :u64\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" width must be :u8, :u16 or :u32"},
        {"kv_counter 'c' do\n  width 'u8'\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" width must be :u8, :u16 or :u32"},
        // A flow value is never compared or hashed to find the width.
        {"kv_counter 'c' do\n  width flow.app_id\nend\n",
         "s.nrb:2:1 E533_kv_counter_invalid kv_counter \"c\" width must be :u8, :u16 or :u32"},
        {"kv_table 't' do\n  window 1.seconds\nend\n", "s.nrb:2:1 E_DECL unknown kv_table property window"},
        {"kv_table 't' do\n  value\nend\n", "s.nrb:2:1 E_DECL value requires one value"},
        // flow_sig_lookup
        {"flow_sig_lookup 'l' do\n  match nil\nend\n", "s.nrb:2:1 E_DECL match cannot be nil"},
        {"flow_sig_lookup 'l' do\n  match :a; match :b\nend\n", "s.nrb:2:1 E_DECL l has duplicate match"},
        {"flow_sig_lookup 'l' do\n  default_replaces 1; default_replaces 2\nend\n",
         "s.nrb:2:1 E_DECL l has duplicate default_replaces"},
        {"flow_sig_lookup 'l' do\n  entries\nend\n", "s.nrb:2:1 E_DECL entries requires a block"},
        {"flow_sig_lookup 'l' do\n  entries do\n    host 'a.com', app: 7\n  end\nend\n", "s.nrb:3:1 " + app_refs},
        {"flow_sig_lookup 'l' do\n  entries do\n    host 'a.com', app: 'A', colour: 1\n  end\nend\n",
         "s.nrb:3:1 E_DECL unknown flow_sig_lookup row property colour"},
        // category, vendor, split, bundle
        {"category 'c', colour: 1\n", "s.nrb:1:1 E_DECL unknown category property colour"},
        {"category 'c' do\n  category 42\nend\n", "s.nrb:2:1 E_DECL declaration names must be strings or symbols"},
        {"category 'c' do\n  category 'd', children: []\nend\n", "s.nrb:2:1 E_DECL unknown category property children"},
        {"vendor 'v' do\n  slug 's'\nend\n", "s.nrb:2:1 E_DECL unknown vendor property slug"},
        {"split 's' do\n  signatures 'a'\nend\n",
         "s.nrb:2:1 E_DECL split property signatures was renamed to flow_sigs in norruby 1.1"},
        {"split 's' do\n  classifiers 'a'\nend\n",
         "s.nrb:2:1 E_DECL split property classifiers was renamed to flow_sig_lookups in norruby 1.1"},
        // A form's name called on a value never declares anything.
        {"x = flow.inspection.sni.app('a')\n",
         "s.nrb:1:1 E_DECL flow.inspection.sni.app is not a field; flow fields are read as flow.<field>"},
        {"x = 60.seconds.flow_sig('a') do end\n",
         "s.nrb:1:1 E_DECL 60.seconds.flow_sig is not a field; flow fields are read as flow.<field>"},
        {"signature_bundle 'b' do\n  flow_sig 'x' do end\nend\n",
         "s.nrb:2:1 E_DECL unknown signature_bundle property flow_sig"},
    };
    expect_refusals(cases);
}

// A field named like a form's property is refused bare, before the property's own
// checks and before the form's refusals.
TEST(DeclForms, ABareFieldNameIsRefusedBeforeTheProperty) {
    const std::string bare = " is not defined; flow fields are read through flow, write flow.";
    const std::vector<RefusalCase> cases = {
        {"flow_sig 'a' do\n  app\nend\n", "s.nrb:2:1 E_DECL app" + bare + "app"},
        {"flow_effect 'e' do\n  direction\nend\n", "s.nrb:2:1 E_DECL direction" + bare + "direction"},
        {"flow_relabel 'r' do\n  app\nend\n", "s.nrb:2:1 E_DECL app" + bare + "app"},
        {"flow_effect 'e' do\n  direction :in\nend\n",
         "s.nrb:2:1 E540 flow_effect \"e\" cannot declare property :direction"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.text);
        FormsFixture f({"app", "direction"});
        ASSERT_EQ(f.error(), "");
        EXPECT_EQ(f.run("s.nrb", c.text), nullptr);
        EXPECT_EQ(f.error(), c.expected);
    }
}

// What each form leaves in its object for the collectors, one declaration per case.
TEST(DeclForms, PropertiesAreStoredUnderTheirNames) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"app :x\n", "app \"x\" {}"},
        {"app 'a' do\n  id 1; slug 's'; category 'c'; vendor 'v'; country 'se'; metadata({k: 1}); slug 't'\nend\n",
         "app \"a\" {:id=>1, :slug=>\"t\", :category=>\"c\", :vendor=>\"v\", :country=>\"se\", :metadata=>{:k=>1}}"},
        {"category 'top', icon: 'i' do\n  name 'Top'; description 'd'\n"
         "  category 'child', icon: 'c' do\n    category :leaf\n  end\nend\n",
         "category \"top\" {:icon=>\"i\", :name=>\"Top\", :description=>\"d\", :children=>"
         "[category \"child\" {:icon=>\"c\", :children=>[category \"leaf\" {}]}]}"},
        {"vendor 'v', icon: 'i'\n", "vendor \"v\" {:icon=>\"i\"}"},
        {"flow_sig_lookup 'l' do\n  input flow.inspection.sni\n  match :exact, order: :longest\n"
         "  default_replaces 'x'; default_except ['y']\n  entries do\n    host 'a.com', app: 'A'\n"
         "    host glob('*.b'), app: 'B', match: :exact, replaces: 'R', except: ['E']\n  end\nend\n",
         "flow_sig_lookup \"l\" {:input=>flow.inspection.sni, :match=>:exact, :order=>:longest, "
         ":default_replaces=>\"x\", :default_except=>[\"y\"], :entries=>[[\"a.com\", \"A\", :suffix, {}, 6:1], "
         "[glob(\"*.b\"), \"B\", :exact, {:replaces=>\"R\", :except=>[\"E\"]}, 7:1]]}"},
        {"flow_sig_lookup 'l' do\n  match 1\nend\n", "flow_sig_lookup \"l\" {:match=>1}"},
        {"probe 'p' do\n  kind :active; source 's'; flow_sig_lookups ['l']; transport :tcp\n"
         "  direction :out; packet_budget 3\n  step { 1 }\n  step { 2 }\nend\n",
         "probe \"p\" {:kind=>:active, :source=>\"s\", :flow_sig_lookups=>[\"l\"], :transport=>:tcp, "
         ":direction=>:out, :packet_budget=>3, :step=>block@5}"},
        {"flow_sig 'a' do\n  priority 5; transport :udp; direction :in; match_buffer 64; probes ['p']\n"
         "  app 'x'; replaces 'y'; except ['z']; budget packets: 4, captures: 2\n"
         "  where { flow.app_id == 3 }\n  sequence { }\n  matches { }\n  matches { }\n  accept_as 'q'\n"
         "  kv_incr :c, key: 1\nend\n",
         "flow_sig \"a\" {:priority=>5, :transport=>:udp, :direction=>:in, :match_buffer=>64, :probes=>[\"p\"], "
         ":app=>\"x\", :replaces=>\"y\", :except=>[\"z\"], :budget=>{:packets=>4, :captures=>2}, "
         ":packet_budget=>4, :where=>block@4, :sequence=>block@5, :matches=>block@7, :accept_as=>\"q\", "
         ":kv_actions=>[[:incr, :c, 1, 1, nil, 9:1]]}"},
        {"flow_sig 'a' do\n  budget payload_bytes: 0\nend\n", "flow_sig \"a\" {:budget=>{:payload_bytes=>0}}"},
        {"flow_effect 'e' do\n  where { true }\n  kv_set :t, key: flow.app_id, value: 1, ttl: 1.minutes\nend\n",
         "flow_effect \"e\" {:where=>block@2, :kv_actions=>[[:set, :t, flow.app_id, 1, 1.minutes, 3:1]]}"},
        {"flow_tally 't' do\n  where { true }\n  kv_incr :c, key: 1, by: 2\nend\n",
         "flow_tally \"t\" {:where=>block@2, :kv_actions=>[[:incr, :c, 1, 2, nil, 3:1]]}"},
        {"flow_relabel 'r' do\n  priority 2; where { }\n  replaces_dns 'd'\n  set_app 'a'\n  set_app 'b'\nend\n",
         "flow_relabel \"r\" {:priority=>2, :where=>block@2, :replaces_dns=>\"d\", :set_app=>\"b\", "
         ":set_app_count=>2} {:replaces_dns=>3:1, :set_app=>5:1}"},
        {"kv_table 't' do\n  key({ip: string(16)}); value bytes(8); capacity 100; eviction :lru\n"
         "  ttl 60.seconds, refresh: true\n  writers :a, [:b, [:c]]\n  readers 'x'\nend\n",
         "kv_table \"t\" {:key=>{:ip=>string(16)}, :value=>bytes(8), :capacity=>100, :eviction=>:lru, "
         ":ttl=>60.seconds, :refresh=>true, :writers=>[:a, :b, :c], :readers=>[\"x\"]} "
         "{:writers=>4:1, :readers=>5:1}"},
        {"kv_table 't' do\n  ttl 1.hours, refresh: nil\nend\n", "kv_table \"t\" {:ttl=>1.hours}"},
        {"kv_counter 'c' do\n  key({ip: string(4)}); capacity 10; eviction :lru\n"
         "  window 2.minutes; buckets 6; width :u16\n  writers :e\nend\n",
         "kv_counter \"c\" {:key=>{:ip=>string(4)}, :capacity=>10, :eviction=>:lru, :window=>2.minutes, "
         ":buckets=>6, :width=>\"uint16\", :writers=>[:e]} {:writers=>4:1}"},
        {"kv_counter 'c' do\n  width :u8; width :u32\nend\n", "kv_counter \"c\" {:width=>\"uint32\"}"},
        {"split 's' do\n  id 1; l4_proto 6; match_buffer 32; stage 2; bucket_index 0; region 'eu'\n"
         "  ac_min_pat_len 3; unanchored true\n  flow_sigs 'a', ['b']\n  flow_sig_lookups []\nend\n",
         "split \"s\" {:id=>1, :l4_proto=>6, :match_buffer=>32, :stage=>2, :bucket_index=>0, :region=>\"eu\", "
         ":ac_min_pat_len=>3, :unanchored=>true, :flow_sigs=>[\"a\", \"b\"], :flow_sig_lookups=>[]} "
         "{:flow_sigs=>4:1, :flow_sig_lookups=>5:1}"},
        {"signature_bundle 'b' do\n  include 'a', ['b', 'c']\nend\n",
         "signature_bundle \"b\" {:include=>[\"a\", \"b\", \"c\"]} {:include=>2:1}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FormsFixture f;
        ASSERT_EQ(f.error(), "");
        ASSERT_NE(f.run("s.nrb", c.text + "$shown = FormsTest.last\n"), nullptr) << f.error();
        EXPECT_EQ(f.global("$shown"), c.expected);
    }
}

// Nested categories hang under their parent and declarations inside other
// declarations' blocks are refused, so each top-level call makes one record of its kind.
TEST(DeclForms, EveryFormCollectsAsItsKind) {
    FormsFixture f;
    const char *src =
        "app 'a'\ncategory 'c' do category 'd' end\nvendor 'v'\nflow_sig_lookup 'l'\nprobe 'p'\n"
        "flow_sig 's'\nflow_effect 'e'\nflow_tally 't'\nflow_relabel 'r'\nkv_table 'k'\nkv_counter 'n'\n"
        "split 'x'\nsignature_bundle 'b'\n";
    ASSERT_NE(f.source("all.nrb", src), nullptr) << f.error();
    ASSERT_TRUE(f.collect()) << f.error();
    EXPECT_EQ(f.records(),
              (std::vector<std::string>{"0 a all.nrb:1:1", "1 c all.nrb:2:1", "2 v all.nrb:3:1", "3 l all.nrb:4:1",
                                        "4 p all.nrb:5:1", "5 s all.nrb:6:1", "6 e all.nrb:7:1", "6 t all.nrb:8:1",
                                        "7 r all.nrb:9:1", "8 k all.nrb:10:1", "8 n all.nrb:11:1",
                                        "9 x all.nrb:12:1", "10 b all.nrb:13:1"}));
}

}  // namespace
