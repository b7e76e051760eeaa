#include <gtest/gtest.h>

#include "nvpolicy/strict_json.h"

using namespace nv;
using namespace nv::nvpolicy;

namespace {

struct Inner {
  static constexpr std::string_view json_record = "Inner";
  int64_t N = 0;
  std::optional<std::string> P;
  std::optional<std::string> Q;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("n", s.N);
    f("p", s.P);
    f("q", s.Q, base::kOmitEmpty);
  }
};

struct Outer {
  static constexpr std::string_view json_record = "Outer";
  std::string Name;
  Inner In;
  std::vector<Inner> List;
  std::optional<std::vector<std::string>> Steps;
  nvpolicy::Bytes Data;
  base::RawJson Raw;
  uint16_t Small = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("in", s.In);
    f("list", s.List);
    f("Steps", s.Steps);
    f("Data", s.Data);
    f("raw", s.Raw);
    f("small", s.Small, base::kOmitEmpty);
  }
};

std::string doc(const std::string& name = R"("n1")", const std::string& in = R"({"n":1,"p":null})",
                const std::string& rest = R"("list":[],"Steps":null,"Data":"aGk=","raw":{"any":[1,{"x":null}]})") {
  return "{\"name\":" + name + ",\"in\":" + in + "," + rest + "}";
}

TEST(StrictJson, AcceptsAWellFormedAnswer) {
  Outer out;
  ASSERT_FALSE(decodeCompiler(doc() + "\n", out));
  EXPECT_EQ(out.Name, "n1");
  EXPECT_EQ(out.In.N, 1);
  EXPECT_FALSE(out.In.P);
  EXPECT_EQ(out.Data.data, "hi");
  EXPECT_FALSE(out.Steps);

  Outer listed;
  Outer null_optional;
  ASSERT_FALSE(decodeCompiler(doc(R"("x")", R"({"n":2,"p":null,"q":null})"), null_optional));
  EXPECT_FALSE(null_optional.In.Q);

  ASSERT_FALSE(decodeCompiler(doc(R"("x")", R"({"n":2,"p":"v","q":"w"})",
                                  R"("list":[{"n":3,"p":null}],"Steps":[],"Data":"","raw":null,"small":7)"),
                              listed));
  EXPECT_EQ(*listed.In.P, "v");
  ASSERT_EQ(listed.List.size(), 1u);
  EXPECT_EQ(listed.List[0].N, 3);
  ASSERT_TRUE(listed.Steps);
  EXPECT_TRUE(listed.Steps->empty());
  EXPECT_EQ(listed.Small, 7);
}

TEST(StrictJson, RefusesEveryMalformedAnswer) {
  struct Case {
    const char* what;
    std::string answer;
    std::string error;  // exact, or a prefix when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"empty", "", "invalid compiler JSON: *"},
      {"truncated", doc().substr(0, 20), "invalid compiler JSON: *"},
      {"not JSON", "nrc: oops", "invalid compiler JSON: *"},
      {"duplicate at depth 3", doc(R"("n1")", R"({"n":1,"p":null})",
                                   R"("list":[],"Steps":null,"Data":"","raw":{"a":{"b":1,"b":2}})"),
       "invalid compiler JSON: duplicate JSON key"},
      {"duplicate at the top", R"({"name":"a",)" + doc().substr(1), "invalid compiler JSON: duplicate JSON key"},
      {"two objects", doc() + doc(), "additional compiler JSON data"},
      {"a trailing scalar", doc() + " 1", "additional compiler JSON data"},
      {"missing required", R"({"in":{"n":1,"p":null},"list":[],"Steps":null,"Data":"","raw":1})",
       "missing compiler JSON field name"},
      {"missing pointer without omitempty", doc(R"("a")", R"({"n":1})"), "missing compiler JSON field p"},
      {"unknown", doc(R"("a")", R"({"n":1,"p":null,"extra":true})"),
       "invalid compiler JSON: json: unknown field \"extra\""},
      {"required key in other case", doc(R"("a")", R"({"N":1,"p":null})"), "missing compiler JSON field n"},
      {"omitempty key in other case", doc(R"("a")", R"({"n":1,"p":null,"Q":"x"})"), "unknown compiler JSON field Q"},
      {"null scalar", doc("null"), "null compiler scalar or object"},
      {"null record", doc(R"("a")", "null"), "null compiler scalar or object"},
      {"scalar for a record", doc(R"("a")", "[]"), "invalid compiler JSON: json: cannot unmarshal array*"},
      {"null bytes", doc(R"("a")", R"({"n":1,"p":null})", R"("list":[],"Steps":null,"Data":null,"raw":1)"),
       "compiler bytes must be base64 string"},
      {"bytes not base64", doc(R"("a")", R"({"n":1,"p":null})", R"("list":[],"Steps":null,"Data":"!!","raw":1)"),
       "invalid compiler JSON: illegal base64 data"},
      {"bytes as a number", doc(R"("a")", R"({"n":1,"p":null})", R"("list":[],"Steps":null,"Data":5,"raw":1)"),
       "invalid compiler JSON: json: cannot unmarshal number*"},
      {"list element missing a field", doc(R"("a")", R"({"n":1,"p":null})",
                                           R"("list":[{"n":1}],"Steps":null,"Data":"","raw":1)"),
       "missing compiler JSON field p"},
      {"fraction for an integer", doc(R"("a")", R"({"n":1.0,"p":null})"), "invalid compiler JSON: *"},
      {"too wide", doc(R"("a")", R"({"n":1,"p":null})", R"("list":[],"Steps":null,"Data":"","raw":1,"small":65536)"),
       "invalid compiler JSON: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outer out;
    base::Error e = decodeCompiler(c.answer, out);
    ASSERT_TRUE(e);
    if (c.error.back() == '*') EXPECT_EQ(e.message().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << e.message();
    else EXPECT_EQ(e.message(), c.error);
  }
}

TEST(StrictJson, Base64HasOneFormPerByteString) {
  std::string out;
  EXPECT_TRUE(strict::base64_decode("", out));
  EXPECT_TRUE(strict::base64_decode("AAEC/w==", out));
  EXPECT_EQ(out, std::string("\x00\x01\x02\xff", 4));
  EXPECT_FALSE(strict::base64_decode("AAE", out));
  EXPECT_FALSE(strict::base64_decode("AB==", out));
  EXPECT_FALSE(strict::base64_decode("A===", out));
  EXPECT_FALSE(strict::base64_decode("AA=A", out));
}

}  // namespace
