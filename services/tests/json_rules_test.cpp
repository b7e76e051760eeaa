#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_codec.h"

using namespace nv::base;

namespace {

TEST(JsonReader, AgreesWithAnIndependentParser) {
  const std::string inputs[] = {
      "{}", "[]", "null", " true ", "-0", "0.5e-3", "1E+2", "\"\\u00e9\\ud83d\\ude00\"", "[1,[2,{\"a\":[]}]]",
      "", " ", "01", "1.", ".5", "-", "+1", "1e", "[1,]", "{\"a\":1,}", "{'a':1}", "[1 2]", "{\"a\" 1}",
      "tru", "nul", "\"\\x41\"", "\"a\nb\"", "\"\\ud800\"", "\"\\udc00x\"", "\"\xff\"", "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "{} {}", "[1]]", "\"unterminated", "NaN", "Infinity", "[-]",
  };
  for (const std::string& in : inputs)
    EXPECT_EQ(parse_json(in).ok(), nlohmann::json::accept(in)) << in;
}

TEST(JsonReader, KeepsSpansAndNumberText) {
  std::string text = R"({"data" : { "b" : [1, 2.50] } , "n": 18446744073709551616000, "data": null})";
  auto v = parse_json(text);
  ASSERT_TRUE(v.ok());
  const JsonValue* n = v->find("n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->text, "18446744073709551616000");
  // The later duplicate wins.
  EXPECT_TRUE(v->find("data")->is_null());
  const JsonValue& first = v->items[0];
  EXPECT_EQ(text.substr(first.begin, first.end - first.begin), R"({ "b" : [1, 2.50] })");
}

TEST(JsonReader, RefusesDeepNesting) {
  std::string deep(kJsonMaxDepth + 1, '[');
  deep += std::string(kJsonMaxDepth + 1, ']');
  EXPECT_FALSE(parse_json(deep).ok());
  std::string ok(kJsonMaxDepth, '[');
  ok += std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(parse_json(ok).ok());
}

struct Inner {
  static constexpr std::string_view json_record = "Inner";
  std::string Name;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
  }
};

struct Sample {
  static constexpr std::string_view json_record = "Sample";
  uint16_t Port = 0;
  int64_t Signed = 0;
  uint64_t Big = 0;
  double Rate = 0;
  std::string Text;
  bool Flag = false;
  std::optional<std::string> Maybe;
  std::optional<uint32_t> Asn;
  RawJson Raw;
  std::vector<std::string> List;
  std::map<std::string, ExactNumber> Limits;
  Inner Nested;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("port", s.Port, kOmitEmpty);
    f("signed", s.Signed);
    f("big", s.Big);
    f("rate", s.Rate);
    f("text", s.Text);
    f("flag", s.Flag, kOmitEmpty);
    f("maybe", s.Maybe);
    f("asn", s.Asn, kOmitEmpty);
    f("raw", s.Raw, kOmitEmpty);
    f("list", s.List, kOmitEmpty);
    f("limits", s.Limits, kOmitEmpty);
    f("nested", s.Nested);
  }
};

TEST(JsonRecords, DecodeRules) {
  Sample s;
  std::string text =
      R"({"port":65535,"signed":-9223372036854775808,"big":18446744073709551615,"rate":2.5,"text":"x","flag":true,)"
      R"("maybe":null,"asn":0,"raw":{ "k" :[1,  2] },"list":["a"],"limits":{"m":1.000000000000000000001},)"
      R"("nested":{"name":"n","extra":1},"unknown":[1,{}],"Text":"wrong case"})";
  ASSERT_FALSE(unmarshal(text, s)) << unmarshal(text, s).message();
  EXPECT_EQ(s.Port, 65535);
  EXPECT_EQ(s.Signed, INT64_MIN);
  EXPECT_EQ(s.Big, UINT64_MAX);
  EXPECT_EQ(s.Text, "x") << "member names match exactly";
  EXPECT_FALSE(s.Maybe.has_value());
  ASSERT_TRUE(s.Asn.has_value());
  EXPECT_EQ(*s.Asn, 0u);
  EXPECT_EQ(s.Raw.text, R"({ "k" :[1,  2] })");
  EXPECT_EQ(s.Limits["m"].text, "1.000000000000000000001");
  EXPECT_EQ(s.Nested.Name, "n");
}

TEST(JsonRecords, KindAndWidthMismatchesFailTheDecode) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"port":70000})", "json: cannot unmarshal number 70000 into field port of type uint16"},
      {R"({"port":1.0})", "json: cannot unmarshal number 1.0 into field port of type uint16"},
      {R"({"port":1e2})", "json: cannot unmarshal number 1e2 into field port of type uint16"},
      {R"({"big":-1})", "json: cannot unmarshal number -1 into field big of type uint64"},
      {R"({"signed":9223372036854775808})", "json: cannot unmarshal number 9223372036854775808 into field signed of type int64"},
      {R"({"rate":1e400})", "json: cannot unmarshal number 1e400 into field rate of type float64"},
      {R"({"text":5})", "json: cannot unmarshal number into field text of type string"},
      {R"({"port":"5"})", "json: cannot unmarshal string into field port of type uint16"},
      {R"({"list":["a",1]})", "json: cannot unmarshal number into field list[1] of type string"},
      {R"({"nested":{"name":false}})", "json: cannot unmarshal bool into field nested.name of type string"},
      {R"([])", "json: cannot unmarshal array into value of type Sample"},
  };
  for (const auto& c : cases) {
    Sample s;
    EXPECT_EQ(unmarshal(c.json, s).message(), c.want) << c.json;
  }
}

TEST(JsonRecords, NullLeavesPlainFieldsAndEncodingOmitsEmpties) {
  Sample s;
  s.Text = "kept";
  ASSERT_FALSE(unmarshal(R"({"text":null,"port":null,"raw":null})", s));
  EXPECT_EQ(s.Text, "kept");
  EXPECT_EQ(s.Raw.text, "null") << "a raw member holds null's own text";
  Sample empty;
  EXPECT_EQ(marshal(empty),
            R"({"signed":0,"big":0,"rate":0,"text":"","maybe":null,"nested":{"name":""}})");
  empty.Asn = 0;
  empty.Rate = 1e-7;
  empty.Text = "a\"\x01\xff\xe2\x80\xa8";
  EXPECT_EQ(marshal(empty), R"({"signed":0,"big":0,"rate":1e-7,"text":"a\"\u0001\ufffd\u2028","maybe":null,"asn":0,"nested":{"name":""}})");
}

}  // namespace
