#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "base/json5.h"
#include "test_support.h"

using namespace kit::json5;

namespace {

// A string as JavaScript's JSON.stringify writes it.
std::string jsQuoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// A number as JavaScript's String(x) writes it.
std::string jsNumber(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int k = static_cast<int>(digits.size());
    const int n = std::stoi(sci.substr(e + 1)) + 1;
    std::string out = x < 0 ? "-" : "";
    if (k <= n && n <= 21) return out + digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) return out + digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    if (-6 < n && n <= 0) return out + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    return out + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
}

std::string canonical(const Value &v) {
    if (v.isNull()) return "null";
    if (const bool *b = v.boolean()) return *b ? "true" : "false";
    if (const Number *n = v.number()) return jsNumber(n->value);
    if (const std::string *s = v.string()) return jsQuoted(*s);
    if (const Array *a = v.array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < a->size(); ++i) out += (i ? "," : "") + canonical((*a)[i]);
        return out + "]";
    }
    auto members = v.object()->members;
    std::sort(members.begin(), members.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + jsQuoted(members[i].first) + ":" + canonical(members[i].second);
    return out + "}";
}

std::string ours(const std::string &text) {
    try {
        return canonical(parse(text));
    } catch (const ParseError &) {
        return "ERR";
    }
}

struct Case {
    std::string text;
    bool accepted;
    // Set where we refuse on purpose what the reference accepts.
    const char *deliberate = nullptr;
};

std::vector<Case> referenceTable() {
    std::vector<Case> cases = {
        // values and white space
        {"null", true}, {"true", true}, {"false", true}, {" \t\n\r\v\f\xC2\xA0\xE2\x80\xA8\xEF\xBB\xBF 1 \xE3\x80\x80", true},
        {"", false}, {"   ", false}, {"nul", false}, {"truex", false}, {"1 2", false}, {"{} x", false},
        // comments
        {"// c\n1", true}, {"/* a */ [1 /* b */, 2] // end", true}, {"/* unclosed", false}, {"1 /* unclosed", false},
        {"/ 1", false}, {"1 //", true}, {"/**/1", true}, {"/*/ 1", false},
        // numbers
        {"0", true}, {"-0", true}, {"+1", true}, {"01", false}, {"00", false}, {"-01", false}, {".5", true},
        {"5.", true}, {"-.5e1", true}, {"+.5", true}, {".", false}, {".e1", false}, {"1e", false}, {"1e+", false},
        {"1.e3", true}, {"1E-2", true}, {"0x1F", true}, {"0XaB", true}, {"-0x10", true}, {"+0x10", true},
        {"0x", false}, {"0x1.5", false}, {"0xG", false}, {"Infinity", true}, {"-Infinity", true}, {"+Infinity", true},
        {"NaN", true}, {"-NaN", true}, {"infinity", false}, {"+-1", false}, {"--1", false}, {"1e400", true},
        {"-1e400", true}, {"1e-400", true}, {"123456789012345678901234567890", true}, {"0xFFFFFFFFFFFFFFFFFFFF", true},
        {"9007199254740993", true}, {"1.7976931348623157e308", true}, {"5e-324", true}, {"1_000", false},
        {"0.000001", true}, {"1e21", true}, {"123e-20", true},
        // strings
        {"'single'", true}, {"\"it's\"", true}, {"'say \"hi\"'", true}, {"'\\'\\\"\\\\\\/'", true},
        {"'\\b\\f\\n\\r\\t\\v\\0'", true}, {"'\\01'", false}, {"'\\1'", false}, {"'\\9'", false},
        {"'\\x41\\x7e'", true}, {"'\\x4'", false}, {"'\\u00e9\\u00C9'", true}, {"'\\u12'", false},
        {"'\\uD83D\\uDE00'", true}, {"'\\a\\c\\%'", true}, {"'line\\\ncontinued'", true},
        {"'line\\\r\ncontinued'", true}, {"'line\\\xE2\x80\xA8" "continued'", true}, {"'raw\nnewline'", false},
        {"'raw\rreturn'", false}, {"'sep\xE2\x80\xA8" "arator'", true}, {"'tab\there'", true}, {"'unclosed", false},
        {"\"mixed'", false}, {"'caf\xC3\xA9 \xF0\x9F\x98\x80'", true}, {std::string("'nul\0here'", 10), true},
        // arrays and objects
        {"[]", true}, {"[1,]", true}, {"[,]", false}, {"[1,,2]", false}, {"[1 2]", false}, {"[", false},
        {"{}", true}, {"{,}", false}, {"{a:1,}", true}, {"{a:1,,}", false}, {"{a 1}", false}, {"{a:}", false},
        {"{'a':1, \"b\":2, c:3}", true}, {"{$_a1:1, _:2, $:3}", true}, {"{1a:1}", false}, {"{1:1}", false},
        {"{-a:1}", false}, {"{a-b:1}", false}, {"{\\u0061b:1}", true}, {"{a\\u0062:1}", true}, {"{\\u0031:1}", false},
        {"{\\x61:1}", false}, {"{caf\xC3\xA9:1}", true}, {"{\xCE\xB1\xCE\xB2:1}", true}, {"{a\xCC\x81:1}", true},
        {"{\xCC\x81:1}", false}, {"{a\xE2\x80\x8C" "b:1}", true}, {"{a\xD9\xA3:1}", true}, {"{\xE2\x85\xA0:1}", true},
        {"{null:1, true:2, Infinity:3, NaN:4}", true}, {"{a:1, a:2}", true}, {"{a:1, b:2, a:3}", true},
        {"{a:{b:[1,{c:null}]}}", true}, {"{a:1 b:2}", false}, {"{'a':1}}", false}, {"{\"__proto__\":1}", true},
        // lone surrogates: refused here, kept by the reference
        {"'\\uD800'", false, "lone surrogate escape"}, {"'\\uDC00'", false, "lone surrogate escape"},
        {"'\\uD800\\u0041'", false, "lone surrogate escape"}, {"{\\uD800:1}", false},
    };
    return cases;
}

} // namespace

// One table of inputs, read by our reader and by the reference parser (npm json5 2.2.3).
TEST(Json5, AgreesWithTheReferenceParser) {
    const std::string tools = [] {
        const char *env = std::getenv("NV_TOOLS_DIR");
        return std::string(env && *env ? env : NV_KIT_TOOLS_DIR);
    }();
    const auto cases = referenceTable();
    std::string input = "[";
    for (std::size_t i = 0; i < cases.size(); ++i) input += (i ? "," : "") + jsQuoted(cases[i].text);
    input += "]";
    const auto result =
        kit_test::runCommand("node " NV_KIT_ORACLE_DIR "/json5_oracle.js '" + tools + "' 2>&1", input);
    ASSERT_EQ(result.status, 0) << "node and npm json5 (scripts/install-deps) are required: " << result.output;
    std::istringstream lines(result.output);
    for (const Case &c : cases) {
        SCOPED_TRACE("input: " + jsQuoted(c.text));
        std::string reference;
        ASSERT_TRUE(std::getline(lines, reference));
        const std::string mine = ours(c.text);
        EXPECT_EQ(mine != "ERR", c.accepted) << mine;
        if (c.deliberate) EXPECT_NE(reference, "ERR") << "the reference now refuses it too";
        else EXPECT_EQ(mine, reference);
    }
}

TEST(Json5, NumbersKeepExactIntegers) {
    const struct {
        const char *text;
        std::optional<std::int64_t> integer;
    } cases[] = {
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt},
        {"9007199254740993", 9007199254740993}, {"-0", 0}, {"+42", 42}, {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
        {"-0x8000000000000000", INT64_MIN}, {"0x8000000000000000", std::nullopt}, {"501.0", std::nullopt},
        {"1e3", std::nullopt}, {"Infinity", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text).number()->integer, c.integer) << c.text;
    EXPECT_TRUE(std::signbit(parse("-0").number()->value));
}

TEST(Json5, RefusesWithPlaceAndReason) {
    const struct {
        std::string text;
        std::size_t line, column;
        const char *reason;
    } cases[] = {
        {"{,}", 1, 2, "invalid character ','"},
        {"[1,\n 01]", 2, 3, "invalid character '1'"},
        {"{a:1}\n/* open", 2, 8, "invalid end of input"},
        {"'ok'\xC3(", 1, 5, "invalid UTF-8"},
        {"\xED\xA0\x80", 1, 1, "invalid UTF-8"}, // an encoded surrogate
        {"[\"\\uDBFF\"]", 1, 3, "lone surrogate escape"},
    };
    for (const auto &c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const ParseError &e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_EQ(e.column(), c.column) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(Json5, NestingStopsAt1000Levels) {
    const auto nested = [](std::size_t depth, char open, char close, const std::string &inner) {
        return std::string(depth, open) + inner + std::string(depth, close);
    };
    EXPECT_NO_THROW(parse(nested(1000, '[', ']', "")));
    EXPECT_THROW(parse(nested(1001, '[', ']', "")), ParseError);
    std::string objects;
    for (int i = 0; i < 1001; ++i) objects += "{a:";
    objects += "1" + std::string(1001, '}');
    EXPECT_THROW(parse(objects), ParseError);
    EXPECT_THROW(parse(nested(100000, '[', ']', "")), ParseError); // refused without exhausting the stack
}

TEST(Json5, DuplicateNamesKeepFirstPlaceAndLastValue) {
    const Value v = parse("{b:1, a:2, b:3}");
    ASSERT_EQ(v.object()->members.size(), 2u);
    EXPECT_EQ(v.object()->members[0].first, "b");
    EXPECT_EQ(v.object()->members[0].second.number()->value, 3);
    std::string many = "{";
    for (int i = 0; i < 40; ++i) many += "k" + std::to_string(i) + ":" + std::to_string(i) + ",";
    many += "k7:'last'}";
    const Value m = parse(many);
    EXPECT_EQ(m.object()->members.size(), 40u);
    EXPECT_EQ(*m.object()->find("k7")->string(), "last");
}

TEST(Json5Decoder, TypedMembersNameTheirPath) {
    const Value doc = parse("{api: {enabled: 'yes', local: {owner: 501.5, uid: 501.0, big: 4294967296, neg: -1,"
                            " nothing: null, list: [1, 'x']}}}");
    const Decoder top(doc);
    const auto kindAndPath = [](auto &&call) -> std::pair<DecodeError::Kind, std::string> {
        try {
            call();
        } catch (const DecodeError &e) {
            std::string path;
            for (const auto &p : e.codingPath()) path += (path.empty() ? "" : ".") + p;
            return {e.kind(), path};
        }
        return {DecodeError::Kind::keyNotFound, "<no error>"};
    };
    using K = DecodeError::Kind;
    const Decoder local = *top.member("api")->member("local");
    EXPECT_EQ(kindAndPath([&] { top.member("api")->member("enabled")->decodeBool(); }),
              std::pair(K::typeMismatch, std::string("api.enabled")));
    EXPECT_EQ(kindAndPath([&] { local.member("owner")->decodeInt64(); }),
              std::pair(K::dataCorrupted, std::string("api.local.owner")));
    EXPECT_EQ(local.member("uid")->decodeInt64(), 501);
    EXPECT_EQ(local.member("big")->decodeInt64(), 4294967296);
    EXPECT_EQ(kindAndPath([&] { local.member("big")->decodeUInt32(); }).first, K::dataCorrupted);
    EXPECT_EQ(kindAndPath([&] { local.member("neg")->decodeUInt32(); }).first, K::dataCorrupted);
    EXPECT_EQ(local.member("nothing"), std::nullopt);
    EXPECT_EQ(local.member("absent"), std::nullopt);
    EXPECT_EQ(kindAndPath([&] { local.requiredMember("nothing").decodeString(); }),
              std::pair(K::valueNotFound, std::string("api.local.nothing")));
    EXPECT_EQ(kindAndPath([&] { local.requiredMember("absent"); }), std::pair(K::keyNotFound, std::string("api.local")));
    EXPECT_EQ(kindAndPath([&] { local.member("list")->elements()[1].decodeInt64(); }),
              std::pair(K::typeMismatch, std::string("api.local.list.Index 1")));
    EXPECT_EQ(kindAndPath([&] { local.member("list")->member("x"); }),
              std::pair(K::typeMismatch, std::string("api.local.list")));
    EXPECT_EQ(local.decodeIfPresent("uid", [](const Decoder &d) { return d.decodeInt64(); }), 501);
    EXPECT_EQ(local.decodeIfPresent("nothing", [](const Decoder &d) { return d.decodeInt64(); }), std::nullopt);
    EXPECT_EQ(kindAndPath([&] { Decoder(parse("1")).decodeBool(); }).first, K::typeMismatch);
    EXPECT_EQ(kindAndPath([&] { Decoder(parse("'true'")).decodeBool(); }).first, K::typeMismatch);
    EXPECT_EQ(kindAndPath([&] { Decoder(parse("NaN")).decodeInt64(); }).first, K::dataCorrupted);
    EXPECT_EQ(kindAndPath([&] { Decoder(parse("9223372036854775808.0")).decodeInt64(); }).first, K::dataCorrupted);
    EXPECT_EQ(Decoder(parse("-9223372036854775808.0")).decodeInt64(), INT64_MIN);
}
