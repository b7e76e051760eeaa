// The catalogue's JSON parser: pinned messages, decoded strings, trees, and a
// generated corpus accepted and rejected exactly as python3's json (NaN refused) and
// node's JSON.parse do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/json_parse.h"

namespace {

struct Parsed {
    bool ok;
    std::string error;
};

Parsed parse(const std::string &text) {
    nrc_ir arena{};
    nrc_diag diag{};
    nrc_json_node *root = nullptr;
    const char *error = nullptr;
    bool ok = nrc_catalog_json_parse(&arena, text.data(), text.size(), &root, &error, &diag);
    Parsed p{ok, error ? error : ""};
    nrc_ir_clear(&arena);
    nrc_diag_clear(&diag);
    return p;
}

TEST(CatalogJson, SyntaxErrorMessages) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {"01", "invalid character '1' after top-level value"},
        {"1.", "invalid character ' ' after decimal point in numeric literal"},
        {"-", "invalid character ' ' in numeric literal"},
        {"1e+", "invalid character ' ' in exponent of numeric literal"},
        {"tru", "invalid character ' ' in literal true (expecting 'e')"},
        {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
        {"falsy", "invalid character 'y' in literal false (expecting 'e')"},
        {"[1 2]", "invalid character '2' after array element"},
        {"{\"a\" 1}", "invalid character '1' after object key"},
        {"{\"a\": 1 \"b\"}", "invalid character '\"' after object key:value pair"},
        {"\"a\tb\"", "invalid character '\\t' in string literal"},
        {"\"a\\", "invalid character ' ' in string escape code"},
        {"\"a\\x\"", "invalid character 'x' in string escape code"},
        {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
        {"\"abc", "unexpected end of JSON input"},
        {"[1,", "unexpected end of JSON input"},
        {"'a'", "invalid character '\\'' looking for beginning of value"},
        {"\xe9", "invalid character '\xc3\xa9' looking for beginning of value"},
        {"NaN", "invalid character 'N' looking for beginning of value"},
        {"[] x", "invalid character 'x' after top-level value"},
    };
    for (const auto &[text, message] : cases) {
        Parsed p = parse(text);
        EXPECT_FALSE(p.ok) << text;
        EXPECT_EQ(p.error, message) << text;
    }
}

TEST(CatalogJson, DepthLimit) {
    EXPECT_TRUE(parse(std::string(10000, '[') + std::string(10000, ']')).ok);
    Parsed deep = parse(std::string(10001, '[') + std::string(10001, ']'));
    EXPECT_EQ(deep.error, "invalid character '[' exceeded max depth");
}

std::string decoded(const std::string &text) {
    nrc_ir arena{};
    nrc_json_node *root = nullptr;
    const char *error = nullptr;
    std::string out = nrc_catalog_json_parse(&arena, text.data(), text.size(), &root, &error, nullptr)
                          ? std::string(root->value, root->value_length)
                          : std::string("error: ") + error;
    nrc_ir_clear(&arena);
    return out;
}

TEST(CatalogJson, StringDecoding) {
    EXPECT_EQ(decoded("\"\\ud83d\\ude00\""), "\xf0\x9f\x98\x80");
    EXPECT_EQ(decoded("\"\\ud83d\""), "\xef\xbf\xbd");
    EXPECT_EQ(decoded("\"\\ud83dx\""), "\xef\xbf\xbdx");
    EXPECT_EQ(decoded("\"\\ude00\""), "\xef\xbf\xbd");
    EXPECT_EQ(decoded("\"\\ud83d\\u0041\""), "\xef\xbf\xbd" "A");
    EXPECT_EQ(decoded("\"a\\u0000b\""), std::string("a\0b", 3));
    EXPECT_EQ(decoded("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\""), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(decoded("\"\xff\xc0\x80\xed\xa0\x80\""), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(decoded("\"\xe2\x82\xac\xf4\x8f\xbf\xbf\""), "\xe2\x82\xac\xf4\x8f\xbf\xbf");
}

TEST(CatalogJson, TreeKeepsOrderRepeatsAndNumberBytes) {
    const std::string text = " {\"a\": [1, -2.5e3, true, null], \"a\": {\"\": false}, \"b\": \"x\"} ";
    nrc_ir arena{};
    nrc_json_node *root = nullptr;
    const char *error = nullptr;
    ASSERT_TRUE(nrc_catalog_json_parse(&arena, text.data(), text.size(), &root, &error, nullptr));
    ASSERT_EQ(root->kind, NRC_JSON_OBJECT);
    ASSERT_EQ(root->child_count, 3u);
    const nrc_json_node *a = root->first_child;
    EXPECT_EQ(std::string(a->key, a->key_length), "a");
    ASSERT_EQ(a->kind, NRC_JSON_ARRAY);
    ASSERT_EQ(a->child_count, 4u);
    const nrc_json_node *n = a->first_child->next;
    EXPECT_EQ(n->kind, NRC_JSON_NUMBER);
    EXPECT_EQ(std::string(n->value, n->value_length), "-2.5e3");
    EXPECT_EQ(n->value, text.data() + text.find("-2.5e3"));
    EXPECT_EQ(n->next->kind, NRC_JSON_BOOL);
    EXPECT_EQ(n->next->bool_value, 1);
    EXPECT_EQ(n->next->next->kind, NRC_JSON_NULL);
    const nrc_json_node *a2 = a->next;
    EXPECT_EQ(std::string(a2->key, a2->key_length), "a");
    EXPECT_EQ(a2->first_child->key_length, 0u);
    EXPECT_EQ(a2->next->next, nullptr);
    nrc_ir_clear(&arena);
}

TEST(CatalogJson, OutOfMemoryIsNotASyntaxError) {
    nrc_ir arena{};
    arena.budget = 64;
    nrc_diag diag{};
    nrc_json_node *root = nullptr;
    const char *error = "unset";
    const std::string text = "[1, 2, 3]";
    EXPECT_FALSE(nrc_catalog_json_parse(&arena, text.data(), text.size(), &root, &error, &diag));
    EXPECT_EQ(error, nullptr);
    EXPECT_STREQ(diag.code, "E_INTERNAL");
    EXPECT_STREQ(diag.message, "out of memory");
    nrc_ir_clear(&arena);
    nrc_diag_clear(&diag);
}

TEST(CatalogJson, KeysMatchUnderSimpleFolding) {
    struct Case {
        std::string key;
        const char *name;
        bool match;
    };
    const std::vector<Case> cases = {
        {"Producer_ID", "producer_id", true},
        {"\xe2\x84\xaaind", "kind", true},         // KELVIN SIGN
        {"ma\xc5\xbf" "k", "mask", true},           // LONG S
        {"kind", "KIND", true},
        {"kin", "kind", false},
        {"kinds", "kind", false},
        {"k\xffnd", "kind", false},
        {std::string("ki\0d", 4), "kind", false},
    };
    for (const Case &c : cases) EXPECT_EQ(nrc_catalog_json_key(c.key.data(), c.key.size(), c.name), c.match) << c.key;
}

// ASCII texts made by mutating small documents, fixed seed. Lines of hex, so any byte
// survives the trip to the oracles.
std::vector<std::string> corpus() {
    const std::vector<std::string> seeds = {
        "{\"a\": [1, 2.5, -0, 1e5, true, false, null], \"b\": {\"c\": \"d\\n\\u00e9\"}}",
        "[[], {}, [[]], {\"\": \"\"}, 0.0e-0, -1.5E+3]",
        "\"\\ud83d\\ude00 \\\\ \\/ \\b\"",
        "  123  ",
        "{\"k\":{\"k\":{\"k\":[1,[2,[3]]]}}}",
    };
    const std::string alphabet = "{}[],:\"\\ -+.eE0123456789tfnrulsaxu\t\n";
    std::mt19937 rng(20261217);
    std::vector<std::string> out = seeds;
    for (int i = 0; i < 3000; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t at = rng() % s.size();
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
            case 0: s.erase(at, 1); break;
            case 1: s.insert(at, 1, c); break;
            default: s[at] = c;
            }
        }
        out.push_back(s);
    }
    return out;
}

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One accept (1) or reject (0) per corpus line, from an oracle program.
std::string oracle(const std::string &command) {
    FILE *f = popen(command.c_str(), "r");
    if (!f) return "";
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
    return out;
}

TEST(CatalogJson, AgreesWithPythonAndNode) {
    std::vector<std::string> cases = corpus();
    std::string ours;
    for (const std::string &c : cases) ours += parse(c).ok ? '1' : '0';

    auto dir = std::filesystem::temp_directory_path() / ("nrc-json-corpus-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "corpus.hex").string();
    {
        std::ofstream out(path);
        for (const std::string &c : cases) out << hex(c) << '\n';
    }
    const std::string python =
        "python3 -c 'import json,sys\n"
        "def refuse(c): raise ValueError(c)\n"
        "out=[]\n"
        "for line in open(sys.argv[1]):\n"
        "  t=bytes.fromhex(line.strip()).decode()\n"
        "  try: json.loads(t, parse_constant=refuse); out.append(\"1\")\n"
        "  except Exception: out.append(\"0\")\n"
        "print(\"\".join(out), end=\"\")' " +
        path;
    const std::string node =
        "node -e 'const fs=require(\"fs\");let o=\"\";"
        "for(const l of fs.readFileSync(process.argv[1],\"utf8\").split(\"\\n\")){if(!l)continue;"
        "try{JSON.parse(Buffer.from(l,\"hex\").toString(\"utf8\"));o+=\"1\"}catch(e){o+=\"0\"}}"
        "process.stdout.write(o)' " +
        path;
    std::string py = oracle(python), js = oracle(node);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(py.size(), cases.size()) << "python3 oracle did not run";
    ASSERT_EQ(js.size(), cases.size()) << "node oracle did not run";
    size_t accepted = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        accepted += ours[i] == '1';
        EXPECT_EQ(ours[i], py[i]) << "python3 disagrees on: " << cases[i];
        EXPECT_EQ(ours[i], js[i]) << "node disagrees on: " << cases[i];
    }
    EXPECT_GT(accepted, 100u);
    EXPECT_LT(accepted, cases.size() - 100);
}

}  // namespace
