#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/jsonc_parser.h"
#include "config/jsonc_passes.h"
#include "nv/nv_config_diag.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;

/* Canonical text of a tree: numbers as %.17g, strings raw with only quote, backslash and
 * control bytes escaped. The python oracle below prints the same form. */
void quoted(const char *text, std::string *out) {
    out->push_back('"');
    for (const char *p = text; *p != '\0'; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            *out += escape;
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    out->push_back('"');
}

void canonical(const cJSON *node, std::string *out) {
    if (cJSON_IsNull(node)) {
        *out += "null";
    } else if (cJSON_IsTrue(node)) {
        *out += "true";
    } else if (cJSON_IsFalse(node)) {
        *out += "false";
    } else if (cJSON_IsNumber(node)) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", node->valuedouble);
        *out += number;
    } else if (cJSON_IsString(node)) {
        quoted(node->valuestring, out);
    } else {
        bool object = cJSON_IsObject(node);
        out->push_back(object ? '{' : '[');
        for (const cJSON *child = node->child; child != nullptr; child = child->next) {
            if (child != node->child) out->push_back(',');
            if (object) {
                quoted(child->string, out);
                out->push_back(':');
            }
            canonical(child, out);
        }
        out->push_back(object ? '}' : ']');
    }
}

struct outcome {
    bool accepted = false;
    std::string tree; /* canonical text when accepted */
    std::string log; /* everything written to standard error */
    int error = 0;
    nv_config_diagnostics diag{};
};

outcome parse(std::string_view document) {
    outcome result;
    nv_config_diag_capture(&result.diag);
    testing::internal::CaptureStderr();
    errno = 0;
    cJSON *tree = nv_config_parse_jsonc(document.data(), document.size());
    result.error = errno;
    result.log = testing::internal::GetCapturedStderr();
    nv_config_diag_capture(nullptr);
    if (tree != nullptr) {
        result.accepted = true;
        canonical(tree, &result.tree);
        cJSON_Delete(tree);
    }
    return result;
}

/* The message of a single ERR line with its stamp removed, or the raw text when the output
 * is not exactly one such line. */
std::string err_message(const std::string &log) {
    const std::string head = "] ERR engine: ";
    if (log.size() < 25 || log[0] != '[' || log.compare(24, head.size(), head) != 0 || log.back() != '\n' ||
        log.find('\n') != log.size() - 1)
        return "unexpected output: " + log;
    return log.substr(24 + head.size(), log.size() - 25 - head.size());
}

TEST(JsoncParser, AcceptsCommentsTrailingCommasAndPlainJson) {
    struct accept_case {
        std::string input;
        std::string tree;
    };
    const std::vector<accept_case> cases = {
        {R"({"a":1,})", R"({"a":1})"},
        {"[1,2,]", "[1,2]"},
        {R"(["a//b", "c/*d*/", "e\"//f"])", R"(["a//b","c/*d*/","e\"//f"])"},
        {"[1, // one\n 2 /* two\n */ , /* after the comma */ ]", "[1,2]"},
        {"{\"a\":[1,] /* x */ , }", R"({"a":[1]})"},
        {"{\"a\":1, // windows line end\r\n\"b\":2}", R"({"a":1,"b":2})"},
        {"/*/ not yet closed */ 2", "2"},
        {"[1] // a form feed \f inside a comment is blanked", "[1]"},
        {"[-0, 0.5, 1E-5, 2e10]", "[-0,0.5,1.0000000000000001e-05,20000000000]"},
        {"[1,\t2]", "[1,2]"},
        {"[1/*glued*/,2/**/]", "[1,2]"},
        {R"(["\u0001", "\\u0000"])", "[\"\\u0001\",\"\\\\u0000\"]"},
        {"\xEF\xBB\xBF{\"bom\":true}", R"({"bom":true})"},
        {R"({"a":{"b":1},"b":{"a":2},"A":3})", R"({"a":{"b":1},"b":{"a":2},"A":3})"},
        {R"([{"k":1},{"k":2}])", R"([{"k":1},{"k":2}])"},
    };
    for (const auto &c : cases) {
        outcome r = parse(c.input);
        EXPECT_TRUE(r.accepted) << c.input << "\n" << r.log;
        EXPECT_EQ(r.tree, c.tree) << c.input;
        EXPECT_EQ(r.log, "") << c.input;
        EXPECT_EQ(r.diag.count, 0u) << c.input;
    }
}

struct reject_case {
    std::string input;
    std::string err; /* the ERR line's message */
    std::string path; /* diagnostic */
    uint32_t line;
    std::string message;
};

void expect_rejected(const reject_case &c) {
    outcome r = parse(c.input);
    SCOPED_TRACE(testing::Message() << "input: " << testing::PrintToString(c.input));
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_EQ(err_message(r.log), c.err);
    ASSERT_EQ(r.diag.count, 1u);
    EXPECT_EQ(r.diag.entries[0].path, c.path);
    EXPECT_EQ(r.diag.entries[0].line, c.line);
    EXPECT_EQ(r.diag.entries[0].message, c.message);
}

reject_case text_problem(std::string input, const std::string &what, uint32_t line) {
    return {std::move(input), "Config buffer contains " + what + " at line " + std::to_string(line), "", line,
            "JSON syntax error: " + what};
}

TEST(JsoncParser, RejectsBytesCommentsAndTokensAtTheirLine) {
    std::string forty_lines = "{\n\"a\": 1,\n/* never closed\n";
    for (int i = 4; i <= 40; i++) forty_lines += "\"k" + std::to_string(i) + "\": 1,\n";

    const std::vector<reject_case> cases = {
        text_problem("[\"\xC0\x80\"]", "invalid UTF-8", 1),
        text_problem("[\n\"\xED\xA0\x80\"]", "invalid UTF-8", 2),
        text_problem("[\"\xF5\x80\x80\x80\"]", "invalid UTF-8", 1),
        text_problem("{\n\"a\": 1\n}\xC3", "invalid UTF-8", 3),
        text_problem("[\"\xE2\x82\"]", "invalid UTF-8", 1),
        /* the byte passes run first: bad UTF-8 on line 2 wins over a NUL on line 1 */
        text_problem("[1,\0\n\xFF]"s, "invalid UTF-8", 2),
        text_problem("[1,\n\0 2]"s, "a NUL character", 2),
        text_problem(R"(["\u0000"])", "a \\u0000 escape", 1),
        text_problem(forty_lines, "an unterminated comment", 3),
        text_problem("[\"a\tb\"]", "a control character in a string", 1),
        text_problem("[\"a\\\x01\"]", "a control character in a string", 1),
        text_problem("[1,\f2]", "a control character", 1),
        text_problem("[01]", "a malformed number", 1),
        text_problem("{\n\"a\": 1.}", "a malformed number", 2),
        text_problem("[-]", "a malformed number", 1),
        text_problem("[1e]", "a malformed number", 1),
        text_problem("[1e+]", "a malformed number", 1),
        text_problem("[0x10]", "a malformed number", 1),
        text_problem("-", "a malformed number", 1),
    };
    for (const auto &c : cases) expect_rejected(c);
}

reject_case parse_error(std::string input, size_t byte, uint32_t line) {
    return {std::move(input), "JSON parse error in buffer at byte " + std::to_string(byte), "", line,
            "JSON syntax error"};
}

reject_case duplicate(std::string input, const std::string &path, uint32_t line) {
    return {std::move(input),
            "Config buffer contains a duplicate object member " + path + " at line " + std::to_string(line), path, line,
            "JSON syntax error: a duplicate object member"};
}

TEST(JsoncParser, ReportsParseErrorsAndRepeatedMembers) {
    const std::vector<reject_case> cases = {
        parse_error("[,]", 1, 1),
        parse_error("{,}", 2, 1), /* cJSON points past the byte where a name should start */
        parse_error("[1,,]", 3, 1),
        parse_error("", 0, 1),
        parse_error("  \n ", 4, 2),
        parse_error("// only a comment\n", 18, 2),
        parse_error("[1 / 2]", 3, 1),
        parse_error("{\"a\":1}\n{", 8, 2),
        duplicate(R"({"a":1,"a":2})", "a", 1),
        duplicate("{\"x\":{\"y\":1,\n\"y\" :2}}", "x.y", 2),
        duplicate(R"({"l":[{"k":1,"k":2}]})", "l.k", 1),
        duplicate(R"({"a":1,"\u0061":2})", "a", 1),
        /* whichever comes first in the text is reported */
        duplicate(R"({"a":1,"a":2 x})", "a", 1),
        parse_error(R"({"a":1,"b" 2,"a":3})", 11, 1),
    };
    for (const auto &c : cases) expect_rejected(c);
}

TEST(JsoncParser, NestingStopsAfterAThousandLevels) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nested(1000)).accepted);
    expect_rejected(parse_error(nested(1001), 1000, 1));
}

TEST(JsoncParser, RejectsNonFiniteNumbersAtTheirMemberPath) {
    const std::string long_name(130, 'n');
    const std::vector<reject_case> cases = {
        {R"({"a":{"b":1e400}})", "Config buffer contains a number out of range at a.b", "a.b", 0,
         "JSON value error: a number out of range"},
        {R"({"a":[1,-1e400]})", "Config buffer contains a number out of range at a", "a", 0,
         "JSON value error: a number out of range"},
        {"1e400", "Config buffer contains a number out of range at the top level", "", 0,
         "JSON value error: a number out of range"},
        {"{\"" + long_name + "\":{\"b\":1e400}}", "Config buffer contains a number out of range at the top level", "",
         0, "JSON value error: a number out of range"},
    };
    for (const auto &c : cases) expect_rejected(c);
}

TEST(JsoncParser, PublicCallChecksItsArgumentsAndKeepsTheCallersBytes) {
    errno = 0;
    EXPECT_EQ(nv_config_parse_jsonc(nullptr, 2), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(nv_config_parse_jsonc("{}", SIZE_MAX), nullptr);
    EXPECT_EQ(errno, EINVAL);

    /* only the given length is read: the rest would be a syntax error */
    const std::string bytes = "[1, /* c */ 2] trailing";
    outcome r = parse(std::string_view(bytes).substr(0, 14));
    EXPECT_TRUE(r.accepted) << r.log;
    EXPECT_EQ(r.tree, "[1,2]");
    EXPECT_EQ(bytes, "[1, /* c */ 2] trailing");
}

TEST(JsoncParser, FileParserNamesTheFileAndBlanksCommentsInPlace) {
    std::string text = "{\n  // note\r\n  \"a\": /* x\n y */ 1\n}";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('#'); /* the room for the terminator */
    cJSON *tree = parse_jsonc_strict(buffer.data(), text.size(), "/etc/norvane/config.jsonc");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(tree, "a")->valuedouble, 1.0);
    cJSON_Delete(tree);
    /* the carriage return inside the line comment is blanked too; line feeds stay */
    EXPECT_EQ(std::string(buffer.data()),
              "{\n" + std::string(10, ' ') + "\n  \"a\":     \n" + std::string(6, ' ') + "1\n}");

    std::string bad = "{\n\"a\": 01}";
    std::vector<char> bad_buffer(bad.begin(), bad.end());
    bad_buffer.push_back('\0');
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_jsonc_strict(bad_buffer.data(), bad.size(), "/etc/norvane/config.jsonc"), nullptr);
    EXPECT_EQ(err_message(testing::internal::GetCapturedStderr()),
              "Config /etc/norvane/config.jsonc contains a malformed number at line 2");
}

TEST(JsoncParser, MemberPathIsEmptyWhenTooLongOrUndecodable) {
    char path[kJsoncPathSize];
    bool dup = false;

    std::string text = R"({"a":{"b":[{"c":1,"c" :2}]}})";
    jsonc_member_at(text.c_str(), text.find(" :") + 1, path, &dup);
    EXPECT_STREQ(path, "a.b.c");
    EXPECT_TRUE(dup);
    jsonc_member_at(text.c_str(), text.find(":2") + 1, path, &dup); /* the value, not the colon */
    EXPECT_STREQ(path, "a.b.c");
    EXPECT_FALSE(dup);

    /* a path of 127 bytes is kept, one of 128 is not */
    const std::string name63(63, 'x');
    const std::string name64(64, 'y');
    text = "{\"" + name63 + "\":{\"" + name63 + "\":1,\"" + name63 + "\":2}}";
    jsonc_member_at(text.c_str(), text.rfind(':'), path, &dup);
    EXPECT_EQ(std::string(path), name63 + "." + name63);
    EXPECT_TRUE(dup);
    text = "{\"" + name64 + "\":{\"" + name63 + "\":1,\"" + name63 + "\":2}}";
    jsonc_member_at(text.c_str(), text.rfind(':'), path, &dup);
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(dup);

    text = R"({"\ud800x":{"a":1,"a":2}})";
    jsonc_member_at(text.c_str(), text.rfind(':'), path, &dup);
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(dup);
}

TEST(JsoncParser, TreeCheckFindsRepeatsUnnamedMembersAndCarriesLongPathsAsEmpty) {
    json_value_problem problem;

    cJSON *small = cJSON_CreateObject();
    cJSON *inner = cJSON_AddObjectToObject(small, "s");
    cJSON_AddNumberToObject(inner, "v", 1);
    cJSON_AddNumberToObject(inner, "v", 2);
    EXPECT_EQ(validate_json_tree(small, "plugin", &problem), -1);
    EXPECT_STREQ(problem.description, "a duplicate object member");
    EXPECT_STREQ(problem.path, "plugin.s.v");
    cJSON_Delete(small);

    cJSON *wide = cJSON_CreateObject();
    for (int i = 0; i < 40; i++) cJSON_AddNumberToObject(wide, ("m" + std::to_string(i)).c_str(), i);
    cJSON_AddNumberToObject(wide, "m7", 7);
    EXPECT_EQ(validate_json_tree(wide, "", &problem), -1);
    EXPECT_STREQ(problem.description, "a duplicate object member");
    EXPECT_STREQ(problem.path, "m7");
    cJSON_Delete(wide);

    cJSON *unnamed = cJSON_CreateObject();
    cJSON *holder = cJSON_AddObjectToObject(unnamed, "h");
    cJSON_AddItemToArray(holder, cJSON_CreateNumber(1)); /* a member with no name */
    EXPECT_EQ(validate_json_tree(unnamed, "", &problem), -1);
    EXPECT_STREQ(problem.description, "a member without a name");
    EXPECT_STREQ(problem.path, "h");
    cJSON_Delete(unnamed);

    /* once the path has reached its limit, everything below it is reported without one */
    cJSON *deep = cJSON_CreateObject();
    cJSON *level = cJSON_AddObjectToObject(deep, std::string(100, 'a').c_str());
    level = cJSON_AddObjectToObject(level, std::string(30, 'b').c_str());
    cJSON *leaf = cJSON_AddArrayToObject(level, "c");
    cJSON_AddItemToArray(leaf, cJSON_CreateNumber(NAN));
    EXPECT_EQ(validate_json_tree(deep, "", &problem), -1);
    EXPECT_STREQ(problem.description, "a number out of range");
    EXPECT_STREQ(problem.path, "");
    cJSON_Delete(deep);
}

TEST(JsoncParser, ThreadsParseAndCaptureIndependently) {
    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    testing::internal::CaptureStderr(); /* the rejections' ERR lines */
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &mismatches] {
            /* each thread's bad document fails on its own line */
            const std::string bad = std::string(static_cast<size_t>(t), '\n') + "{\"a\":1,\"a\":2}";
            const std::string good = "{\"t\": " + std::to_string(t) + ", /* c */ \"l\": [1,2,],}";
            for (int i = 0; i < 300; i++) {
                nv_config_diagnostics diag;
                nv_config_diag_capture(&diag);
                cJSON *ok = nv_config_parse_jsonc(good.data(), good.size());
                cJSON *rejected = nv_config_parse_jsonc(bad.data(), bad.size());
                nv_config_diag_capture(nullptr);
                bool right = ok != nullptr && rejected == nullptr &&
                             cJSON_GetObjectItemCaseSensitive(ok, "t")->valuedouble == t && diag.count == 1 &&
                             diag.entries[0].line == static_cast<uint32_t>(t + 1) &&
                             std::strcmp(diag.entries[0].path, "a") == 0;
                mismatches[static_cast<size_t>(t)] += right ? 0 : 1;
                cJSON_Delete(ok);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    testing::internal::GetCapturedStderr();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
}

/* python3's json module, told to refuse what this parser refuses beyond plain JSON: repeated
 * names, non-finite numbers, NUL in text and strings that are not valid UTF-8. */
constexpr const char *kOracle = R"PY(
import json, math, os, sys

class Refused(Exception):
    pass

def pairs(items):
    seen = set()
    for key, _ in items:
        if key in seen:
            raise Refused()
        seen.add(key)
    return dict(items)

def number(text):
    value = float(text)
    if not math.isfinite(value):
        raise Refused()
    return value

def constant(text):
    raise Refused()

def text_form(s):
    if '\0' in s:
        raise Refused()
    s.encode('utf-8')
    out = ['"']
    for ch in s:
        if ch in '"\\':
            out.append('\\' + ch)
        elif ord(ch) < 0x20:
            out.append('\\u%04x' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)

def canonical(v):
    if v is None:
        return 'null'
    if v is True:
        return 'true'
    if v is False:
        return 'false'
    if isinstance(v, float):
        return '%.17g' % v
    if isinstance(v, str):
        return text_form(v)
    if isinstance(v, list):
        return '[' + ','.join(canonical(x) for x in v) + ']'
    return '{' + ','.join(text_form(k) + ':' + canonical(x) for k, x in v.items()) + '}'

sys.stdout.reconfigure(encoding='utf-8')
folder = sys.argv[1]
for name in sorted(os.listdir(folder), key=lambda n: int(n.split('.')[0])):
    with open(os.path.join(folder, name), 'rb') as f:
        raw = f.read()
    try:
        value = json.loads(raw.decode('utf-8'), object_pairs_hook=pairs, parse_float=number,
                           parse_int=number, parse_constant=constant)
        verdict = 'ok ' + canonical(value)
    except (ValueError, Refused, RecursionError):
        verdict = 'reject'
    print(name.split('.')[0], verdict)
)PY";

TEST(JsoncParser, AgreesWithPythonJsonOnPlainDocuments) {
    const std::vector<std::string> documents = {
        /* accepted */
        "{}",
        "[]",
        "0",
        "-0",
        "\"x\"",
        "null",
        " true ",
        "false\n",
        R"( [1, 2.5, -3e2, 1E+2, 0.1e-1, 1e-400, 4.9e-324, 1.7976931348623157e308] )",
        "[12345678901234567890123, 0.1000000000000000055511151231257827021181583404541015625]",
        "[" + std::string(80, '7') + "]",
        R"({"a":{"b":[true,false,null]},"c":"\u00e9\n\t\"\\\/\b\f\r"})",
        R"(["\ud83d\ude00", "h\u00e9llo", "\u0001\u001f"])",
        "[\"h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80\", \"\xEF\xBF\xBF\", \"\xF4\x8F\xBF\xBF\"]",
        R"({"a":1,"A":1,"":2,"\u00e9":3,"\u0065\u0301":4})",
        R"([{"a":1},{"a":1},{"b":{"a":1}}])",
        std::string(200, '[') + "1" + std::string(200, ']'),
        "\t\r\n{ \"k\" : [ ] , \"l\" : { } }\r\n",
        /* refused */
        "",
        "   ",
        "[,]",
        "[1,,2]",
        "{\"a\":1,\"a\":2}",
        "{\"a\":1,\"b\":{\"c\":1,\"c\":2}}",
        "{\"a\":1,\"\\u0061\":2}",
        "[1e400]",
        "-1e400",
        "1" + std::string(400, '0'),
        "[NaN]",
        "[Infinity]",
        "[-Infinity]",
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[0x10]",
        "[1e5.5]",
        "[-]",
        "[1 2]",
        "123abc",
        R"(["\u0000"])",
        R"(["\ud800"])",
        R"(["\udc00x"])",
        R"(["a\u00"])",
        R"(["\x"])",
        "[\"a\tb\"]",
        "[\"a\nb\"]",
        "[1,\f2]",
        "[1,\v2]",
        "[1,\0 2]"s,
        "[\"\0\"]"s,
        "[\"\xC3\x28\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xC0\x80\"]",
        "[\"\xF5\x80\x80\x80\"]",
        "\"\xC3",
        "[1]x",
        "[1] [2]",
        "{\"a\" 1}",
        "{a:1}",
        "['a']",
        "[tru]",
        "nul",
        "[true false]",
        "{\"a\":1}}",
        "[",
        "{\"a\":[}",
        "\"abc",
        "{\"a\":}",
        "{\"a\"}",
        "[1]\n]",
    };

    nvtest::temp_dir tmp;
    const std::filesystem::path dir = tmp.path();
    std::filesystem::create_directory(dir / "docs");
    for (size_t i = 0; i < documents.size(); i++) {
        std::ofstream(dir / "docs" / (std::to_string(i) + ".json"), std::ios::binary) << documents[i];
    }
    std::ofstream(dir / "oracle.py") << kOracle;

    std::string command = "python3 -I '" + (dir / "oracle.py").string() + "' '" + (dir / "docs").string() + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::istringstream lines(output);
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        size_t index = std::stoul(line.substr(0, space));
        ASSERT_LT(index, documents.size()) << line;
        std::string verdict = line.substr(space + 1);
        outcome ours = parse(documents[index]);
        SCOPED_TRACE(testing::Message() << "document: " << testing::PrintToString(documents[index]));
        if (verdict == "reject") {
            EXPECT_FALSE(ours.accepted) << ours.tree;
        } else {
            EXPECT_TRUE(ours.accepted) << ours.log;
            EXPECT_EQ("ok " + ours.tree, verdict);
        }
        seen++;
    }
    EXPECT_EQ(seen, documents.size()) << output;
}

} /* namespace */
