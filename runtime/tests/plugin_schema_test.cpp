/* The plug-in configuration schema subset, checked against python3-jsonschema where the two
 * agree (lengths counted in bytes, POSIX patterns: cases stay ASCII and in common syntax). */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "config/plugin_config_sources.h"
#include "config_test_support.h"
#include "support/oracle.h"

namespace {

struct SchemaCase {
    const char *schema;
    const char *value;
    bool accepted;
};

/* The shared subset: every case is decided the same by both validators. */
const SchemaCase kCommonCases[] = {
    {R"({"type":"object"})", R"({})", true},
    {R"({"type":"object"})", R"([])", false},
    {R"({"type":"array"})", R"([1])", true},
    {R"({"type":"string"})", R"(1)", false},
    {R"({"type":"boolean"})", R"(false)", true},
    {R"({"type":"boolean"})", R"(0)", false},
    {R"({"type":"integer"})", R"(3)", true},
    {R"({"type":"integer"})", R"(3.0)", true},
    {R"({"type":"integer"})", R"(3.5)", false},
    {R"({"type":"number"})", R"(3.5)", true},
    {R"({"type":"number"})", R"("3")", false},
    {R"({"const":{"a":1,"b":[true]}})", R"({"b":[true],"a":1})", true},
    {R"({"const":{"a":1}})", R"({"A":1})", false},
    {R"({"const":"x"})", R"("y")", false},
    {R"({"minimum":1,"maximum":5})", R"(1)", true},
    {R"({"minimum":1,"maximum":5})", R"(5)", true},
    {R"({"minimum":1,"maximum":5})", R"(0.5)", false},
    {R"({"minimum":1,"maximum":5})", R"(6)", false},
    {R"({"minimum":1})", R"("text")", true},
    {R"({"minLength":2,"maxLength":3})", R"("ab")", true},
    {R"({"minLength":2,"maxLength":3})", R"("a")", false},
    {R"({"minLength":2,"maxLength":3})", R"("abcd")", false},
    {R"({"maxLength":1})", R"(12345)", true},
    {R"({"pattern":"b"})", R"("abc")", true},
    {R"({"pattern":"^b$"})", R"("abc")", false},
    {R"({"pattern":"^a[0-9]+$"})", R"("a123")", true},
    {R"({"pattern":"^a[0-9]+$"})", R"("a12x")", false},
    {R"({"pattern":"(ab|cd)+e"})", R"("xcdabe")", true},
    {R"({"if":{"properties":{"mode":{"const":"tls"}}},"then":{"required":["cert"]}})", R"({"mode":"tls"})", false},
    {R"({"if":{"properties":{"mode":{"const":"tls"}}},"then":{"required":["cert"]}})", R"({"mode":"tls","cert":"c"})",
     true},
    {R"({"if":{"properties":{"mode":{"const":"tls"}}},"then":{"required":["cert"]}})", R"({"mode":"plain"})", true},
    {R"({"if":{"type":"string"},"then":{"minLength":2},"else":{"minimum":10}})", R"(5)", false},
    {R"({"if":{"type":"string"},"then":{"minLength":2},"else":{"minimum":10}})", R"("ab")", true},
    {R"({"required":["a","b"]})", R"({"a":1})", false},
    {R"({"properties":{"a":{"type":"integer"}}})", R"({"a":1,"b":"x"})", true},
    {R"({"properties":{"a":{"type":"integer"}},"additionalProperties":false})", R"({"a":1,"b":"x"})", false},
    {R"({"properties":{"a":{"type":"integer"}}})", R"({"a":"1"})", false},
    {R"({"additionalProperties":false})", R"({})", true},
    {R"({"additionalProperties":false})", R"({"a":1})", false},
    {R"({"items":{"type":"string"}})", R"(["a","b"])", true},
    {R"({"items":{"type":"string"}})", R"(["a",2])", false},
    {R"({"properties":{"a":{"properties":{"b":{"items":{"maximum":3}}}}}})", R"({"a":{"b":[1,2,4]}})", false},
};

bool ours(const char *schema_text, const char *value_text, std::string *log = nullptr) {
    cJSON *schema = cJSON_Parse(schema_text);
    cJSON *value = cJSON_Parse(value_text);
    EXPECT_NE(schema, nullptr) << schema_text;
    EXPECT_NE(value, nullptr) << value_text;
    testing::internal::CaptureStderr();
    const bool accepted = validate_json_against_schema_internal(schema, value, "/b/plugin.jsonc", false) == 0;
    const std::string captured = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = captured;
    cJSON_Delete(schema);
    cJSON_Delete(value);
    return accepted;
}

TEST(PluginSchema, AgreesWithJsonschemaOnTheSharedSubset) {
    NV_NEED_ORACLE(std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") == 0, "python3-jsonschema");
    nvtest::temp_dir dir;
    std::string cases = "[";
    for (const SchemaCase &c : kCommonCases)
        cases += std::string(cases.size() > 1 ? "," : "") + "[" + c.schema + "," + c.value + "]";
    nv_test::write_file(dir / "cases.json", cases + "]");
    nv_test::write_file(dir / "check.py",
                        "import json, sys, jsonschema\n"
                        "for schema, value in json.load(open(sys.argv[1])):\n"
                        "    print(1 if jsonschema.Draft7Validator(schema).is_valid(value) else 0, end='')\n");
    FILE *pipe = ::popen(("/usr/bin/python3 '" + (dir / "check.py") + "' '" + (dir / "cases.json") + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string verdicts;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) verdicts += static_cast<char>(ch);
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(verdicts.size(), std::size(kCommonCases));
    for (size_t i = 0; i < std::size(kCommonCases); i++) {
        const SchemaCase &c = kCommonCases[i];
        EXPECT_EQ(verdicts[i] == '1', c.accepted) << "oracle disagrees with the table: " << c.schema << " " << c.value;
        EXPECT_EQ(ours(c.schema, c.value), c.accepted) << c.schema << " " << c.value;
    }
}

struct MessageCase {
    const char *schema;
    const char *value;
    const char *line; /* the ERR line's text after "ERR engine: " */
};

TEST(PluginSchema, NamesEachViolationWithItsPath) {
    const MessageCase cases[] = {
        {R"({"type":"null"})", "null", "Plugin bundle /b/plugin.jsonc schema uses an unsupported type"},
        {R"({"type":3})", "1", "Plugin bundle /b/plugin.jsonc schema has invalid type"},
        {R"({"type":"integer"})", "1.5", "Plugin bundle /b/plugin.jsonc must be a JSON integer"},
        {R"({"properties":{"port":{"maximum":10}}})", R"({"port":11})",
         "Plugin bundle /b/plugin.jsonc.port is above schema maximum"},
        {R"({"items":{"properties":{"x":{"minLength":2}}}})", R"([{"x":"ab"},{"x":"a"}])",
         "Plugin bundle /b/plugin.jsonc[1].x is shorter than schema minLength"},
        {R"({"minLength":-1})", R"("a")", "Plugin bundle /b/plugin.jsonc schema has invalid minLength"},
        {R"({"maxLength":1.5})", R"("a")", "Plugin bundle /b/plugin.jsonc schema has invalid maxLength"},
        {R"({"pattern":"a("})", R"("a")", "Plugin bundle /b/plugin.jsonc schema pattern does not compile"},
        {R"({"pattern":"^x"})", R"("ax")", "Plugin bundle /b/plugin.jsonc does not match schema pattern"},
        {R"({"then":{}})", "{}", "Plugin bundle /b/plugin.jsonc schema has then/else without if"},
        {R"({"if":true})", "{}", "Plugin bundle /b/plugin.jsonc schema has invalid if condition"},
        {R"({"if":{},"else":[]})", "{}", "Plugin bundle /b/plugin.jsonc schema has invalid else branch"},
        {R"({"required":"a"})", "{}", "Plugin bundle /b/plugin.jsonc schema has invalid required list"},
        {R"({"required":[1]})", "{}", "Plugin bundle /b/plugin.jsonc schema has invalid required entry"},
        {R"({"required":["a"]})", "{}", "Plugin bundle /b/plugin.jsonc is missing required field 'a'"},
        {R"({"properties":{},"additionalProperties":"no"})", R"({"a":1})",
         "Plugin bundle /b/plugin.jsonc schema has invalid additionalProperties"},
        {R"({"properties":{},"additionalProperties":false})", R"({"a":1})",
         "Plugin bundle /b/plugin.jsonc contains unsupported field 'a'"},
        {R"({"items":[]})", "[1]", "Plugin bundle /b/plugin.jsonc schema has invalid items"},
        {R"({"minimum":"1"})", "1", "Plugin bundle /b/plugin.jsonc schema has invalid minimum"},
        {R"({"const":[1]})", "[2]", "Plugin bundle /b/plugin.jsonc has value that does not match schema const"},
        /* A failing "if" is a probe: it reports nothing and selects "else". */
        {R"({"if":{"type":"string","minLength":9},"else":{"maximum":0}})", "1",
         "Plugin bundle /b/plugin.jsonc is above schema maximum"},
    };
    for (const MessageCase &c : cases) {
        std::string log;
        EXPECT_FALSE(ours(c.schema, c.value, &log)) << c.schema;
        EXPECT_EQ(nv_test::count_of(log, "ERR engine: "), 1u) << log;
        EXPECT_NE(log.find(std::string("ERR engine: ") + c.line + "\n"), std::string::npos) << log;
    }
}

TEST(PluginSchema, CountsBytesAndIgnoresOtherKeywords) {
    EXPECT_TRUE(ours(R"({"enum":[1],"minItems":5,"oneOf":[],"$ref":"#/x"})", "7"));
    /* "é" is two bytes: long enough for minLength 2, too long for maxLength 1. */
    EXPECT_TRUE(ours(R"({"minLength":2})", "\"\xC3\xA9\""));
    EXPECT_FALSE(ours(R"({"maxLength":1})", "\"\xC3\xA9\""));
}

TEST(PluginSchema, StopsAtPathsOfPlugInPathSize) {
    /* "/b/plugin.jsonc." and the name make 252 bytes, which still fit; one level more does not. */
    const std::string name(236, 'k');
    const std::string schema = R"({"properties":{")" + name + R"(":{"properties":{"xxxxxx":{}}}}})";
    const std::string value = R"({")" + name + R"(":{"xxxxxx":1}})";
    std::string log;
    EXPECT_FALSE(ours(schema.c_str(), value.c_str(), &log));
    EXPECT_NE(log.find("ERR engine: Plugin bundle path too long while validating /b/plugin.jsonc." + name + "\n"),
              std::string::npos)
        << log;
}

} /* namespace */
