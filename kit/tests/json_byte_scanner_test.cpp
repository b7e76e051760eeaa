#include "api/api_json_value.h"
#include "streams/json_byte_scanner.h"

using namespace kit;

namespace {

// The member names of the top-level object and whether the walk succeeded.
std::pair<bool, std::vector<std::string>> members(std::string_view text, bool comments) {
    JSONByteScanner scanner(text, comments);
    std::vector<std::string> names;
    const bool ok = scanner.forEachMember([&](JSONByteScanner &s, const std::string &name) {
        names.push_back(name);
        return s.skipValue();
    });
    return {ok, names};
}

std::pair<bool, int> elements(std::string_view text, bool comments) {
    JSONByteScanner scanner(text, comments);
    int count = 0;
    const bool ok = scanner.forEachElement([&](JSONByteScanner &s, std::int64_t) {
        ++count;
        return s.skipValue();
    });
    return {ok, count};
}

} // namespace

TEST(JSONByteScanner, WalksObjectsAndArraysInBothModes) {
    const struct {
        const char *text;
        bool strictOK, jsoncOK;
        int calls; // body calls in JSONC mode
    } objects[] = {
        {"{}", true, true, 0},
        {"{ \n\t }", true, true, 0},
        {"{\"a\": 1,}", false, true, 1},
        {"{\"a\" 1}", false, false, 0},
        {"{a: 1}", false, false, 0},
        {"{\"a\": 1} trailing [", true, true, 1},
        {"", false, false, 0},
        {"\xEF\xBB\xBF{}", true, true, 0},
        {"{\"a\" /* c */ : 1 // x\n}", false, true, 1},
        {"{\"a\": 1, \"b\": [1, {\"c\": \"}\"}], \"d\": null}", true, true, 3},
        {"{\"a\": {\"x\": 1,},}", false, true, 1},
    };
    for (const auto &c : objects) {
        EXPECT_EQ(members(c.text, false).first, c.strictOK) << c.text;
        const auto [ok, names] = members(c.text, true);
        EXPECT_EQ(ok, c.jsoncOK) << c.text;
        EXPECT_EQ(static_cast<int>(names.size()), c.calls) << c.text;
    }
    const struct {
        const char *text;
        bool strictOK, jsoncOK;
    } arrays[] = {
        {"[]", true, true}, {"[ ]", true, true}, {"[1,]", false, true}, {"[,1]", false, false},
        {"[1,,2]", false, false}, {"[1 2]", false, false}, {"", false, false}, {"[tru, 1e, -]", true, true},
    };
    for (const auto &c : arrays) {
        EXPECT_EQ(elements(c.text, false).first, c.strictOK) << c.text;
        EXPECT_EQ(elements(c.text, true).first, c.jsoncOK) << c.text;
    }
}

TEST(JSONByteScanner, CommentsRunToTheirEnd) {
    for (const char *text : {"  // to the end", "/* never closed", "/*/ still open"}) {
        JSONByteScanner scanner(text, true);
        EXPECT_EQ(scanner.position, static_cast<std::int64_t>(std::string_view(text).size())) << text;
        EXPECT_FALSE(scanner.skipValue());
    }
    JSONByteScanner slash("/x", true);
    EXPECT_EQ(slash.position, 0);
    JSONByteScanner number("12/* c */,", true);
    EXPECT_TRUE(number.skipValue());
    EXPECT_EQ(number.position, 2);
}

TEST(JSONByteScanner, ReadsStringsByTheJSONRules) {
    const struct {
        const char *text;
        std::optional<std::string> value;
    } cases[] = {
        {R"("a\"b")", "a\"b"}, {R"("\u00e9")", "\xC3\xA9"}, {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"\"a\tb\"", std::nullopt}, {"\"\xC3\x28\"", std::nullopt}, {R"("\x41")", std::nullopt},
        {R"("\ud800")", std::nullopt}, {"\"open", std::nullopt}, {"'single'", std::nullopt}, {R"("")", ""},
    };
    for (const auto &c : cases) {
        JSONByteScanner scanner(c.text, true);
        EXPECT_EQ(scanner.string(), c.value) << c.text;
    }
    EXPECT_EQ(members(R"({"\u0061b": 1})", false).second, std::vector<std::string>{"ab"});
}

TEST(JSONByteScanner, ABodyThatLeavesItsValueFailsTheWalk) {
    JSONByteScanner scanner(R"({"a": 1, "b": 2})", false);
    EXPECT_FALSE(scanner.forEachMember([](JSONByteScanner &, const std::string &) { return true; }));
    JSONByteScanner stopped(R"({"a": 1, "b": 2})", false);
    int calls = 0;
    EXPECT_FALSE(stopped.forEachMember([&](JSONByteScanner &s, const std::string &) { return ++calls, s.skipValue() && false; }));
    EXPECT_EQ(calls, 1);
}

TEST(JSONByteScanner, NestingIsBoundedAtTheReadersDepth) {
    for (const bool comments : {false, true}) {
        const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
        const std::string tooDeep = std::string(1001, '[') + std::string(1001, ']');
        JSONByteScanner ok(deepest, comments);
        EXPECT_TRUE(ok.skipValue());
        JSONByteScanner refused(tooDeep, comments);
        EXPECT_FALSE(refused.skipValue());
        // The JSON5 reader draws the line at the same place.
        EXPECT_NO_THROW(json5::parse(deepest));
        EXPECT_THROW(json5::parse(tooDeep), json5::ParseError);
        // A huge depth fails cleanly instead of exhausting the stack.
        JSONByteScanner hostile(std::string(1 << 20, '['), comments);
        EXPECT_FALSE(hostile.skipValue());
    }
}

TEST(Json5Strict, RefusesEveryJSON5Relaxation) {
    for (const char *text : {"{\"a\": 1, \"b\": [1.5e3, -0, true, null, \"\\u00e9\\n\\/\"]}", " [] ", "-0.5"})
        EXPECT_NO_THROW(json5::parse(text, json5::Syntax::strict)) << text;
    for (const char *text : {"// c\n1", "/* c */1", "[1,]", "{\"a\":1,}", "'a'", "{a:1}", "0x10", "NaN", "Infinity",
                             "-Infinity", "+1", ".5", "5.", "\"a\tb\"", "\"\\x41\"", "\"\\v\"", "\"\\0\"", "\"a\\\nb\"",
                             "\xC2\xA0" "1", "\"\xC3\x28\""})
        EXPECT_THROW(json5::parse(text, json5::Syntax::strict), json5::ParseError) << text;
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    EXPECT_THROW(json5::parse(deep, json5::Syntax::strict), json5::ParseError);
}

TEST(APIJSONValue, DecodesInTheCaseOrderAndGivesWholeIntegers) {
    const json5::Value document = json5::parse(R"({"n": null, "b": false, "i": -7, "w": 1.0, "d": 1.5, "big": 1e19,
        "s": "x", "a": [1, "y"], "o": {"k": 2}, "dup": 1, "dup": 2})");
    const APIJSONValue value = APIJSONValue::decode(json5::Decoder(document));
    const auto &o = *value.object();
    EXPECT_TRUE(o.at("n").isNull());
    EXPECT_EQ(o.at("b"), APIJSONValue{false});
    EXPECT_EQ(o.at("i"), APIJSONValue{std::int64_t{-7}});
    EXPECT_EQ(o.at("w"), APIJSONValue{std::int64_t{1}});
    EXPECT_EQ(o.at("d"), APIJSONValue{1.5});
    EXPECT_EQ(o.at("big"), APIJSONValue{1e19});
    EXPECT_EQ(o.at("s"), APIJSONValue{std::string("x")});
    EXPECT_EQ(o.at("a"), (APIJSONValue{APIJSONValue::Array{APIJSONValue{std::int64_t{1}}, APIJSONValue{std::string("y")}}}));
    EXPECT_EQ(o.at("o").object()->at("k"), APIJSONValue{std::int64_t{2}});
    EXPECT_EQ(o.at("dup"), APIJSONValue{std::int64_t{2}});

    const struct {
        APIJSONValue value;
        std::optional<std::int64_t> integer;
    } cases[] = {
        {{std::int64_t{INT64_MIN}}, INT64_MIN}, {{3.0}, 3}, {{-9.1e18}, -9100000000000000000}, {{9.2e18}, std::nullopt},
        {{2.5}, std::nullopt}, {{std::numeric_limits<double>::infinity()}, std::nullopt},
        {{std::numeric_limits<double>::quiet_NaN()}, std::nullopt}, {{true}, std::nullopt}, {{std::string("1")}, std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(c.value.integerValue(), c.integer);
}
