/* The subset of JSON Schema that plug-in configurations are checked with. Lengths count bytes,
 * and "pattern" is a POSIX extended expression searched anywhere in the text. */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <regex.h>

#include "config/plugin_config_sources.h"

namespace {

struct check {
    const char *path;
    bool probe;

    int fail(const char *reason) const {
        if (!probe) plugin_config_error("Plugin bundle %s %s", path, reason);
        return -1;
    }
};

bool finite_number(const cJSON *item) { return cJSON_IsNumber(item) && std::isfinite(item->valuedouble); }

/* A length bound: a whole number from 0 to 2^64. */
bool length_bound(const cJSON *item, double *out) {
    if (!finite_number(item)) return false;
    const double v = item->valuedouble;
    if (v < 0 || v > 18446744073709551616.0 || v != std::trunc(v)) return false;
    *out = v;
    return true;
}

int check_type(const cJSON *type, const cJSON *value, const check &c) {
    if (!cJSON_IsString(type)) return c.fail("schema has invalid type");
    const char *t = type->valuestring;
    if (std::strcmp(t, "object") == 0) return cJSON_IsObject(value) ? 0 : c.fail("must be a JSON object");
    if (std::strcmp(t, "array") == 0) return cJSON_IsArray(value) ? 0 : c.fail("must be a JSON array");
    if (std::strcmp(t, "string") == 0) return cJSON_IsString(value) ? 0 : c.fail("must be a JSON string");
    if (std::strcmp(t, "boolean") == 0) return cJSON_IsBool(value) ? 0 : c.fail("must be a JSON boolean");
    if (std::strcmp(t, "integer") == 0)
        return finite_number(value) && value->valuedouble == std::trunc(value->valuedouble)
                   ? 0
                   : c.fail("must be a JSON integer");
    if (std::strcmp(t, "number") == 0) return finite_number(value) ? 0 : c.fail("must be a finite JSON number");
    return c.fail("schema uses an unsupported type");
}

int check_bounds(const cJSON *schema, const cJSON *value, const check &c) {
    if (!cJSON_IsNumber(value)) return 0;
    const cJSON *minimum = cJSON_GetObjectItemCaseSensitive(schema, "minimum");
    const cJSON *maximum = cJSON_GetObjectItemCaseSensitive(schema, "maximum");
    if (minimum != nullptr) {
        if (!finite_number(minimum)) return c.fail("schema has invalid minimum");
        if (value->valuedouble < minimum->valuedouble) return c.fail("is below schema minimum");
    }
    if (maximum != nullptr) {
        if (!finite_number(maximum)) return c.fail("schema has invalid maximum");
        if (value->valuedouble > maximum->valuedouble) return c.fail("is above schema maximum");
    }
    return 0;
}

int check_text(const cJSON *schema, const cJSON *value, const check &c) {
    if (!cJSON_IsString(value)) return 0;
    const double length = static_cast<double>(std::strlen(value->valuestring));
    double bound = 0;
    if (const cJSON *min = cJSON_GetObjectItemCaseSensitive(schema, "minLength")) {
        if (!length_bound(min, &bound)) return c.fail("schema has invalid minLength");
        if (length < bound) return c.fail("is shorter than schema minLength");
    }
    if (const cJSON *max = cJSON_GetObjectItemCaseSensitive(schema, "maxLength")) {
        if (!length_bound(max, &bound)) return c.fail("schema has invalid maxLength");
        if (length > bound) return c.fail("is longer than schema maxLength");
    }
    if (const cJSON *pattern = cJSON_GetObjectItemCaseSensitive(schema, "pattern")) {
        if (!cJSON_IsString(pattern)) return c.fail("schema has invalid pattern");
        regex_t re;
        if (regcomp(&re, pattern->valuestring, REG_EXTENDED | REG_NOSUB) != 0)
            return c.fail("schema pattern does not compile");
        const int matched = regexec(&re, value->valuestring, 0, nullptr, 0);
        regfree(&re);
        if (matched != 0) return c.fail("does not match schema pattern");
    }
    return 0;
}

int check_conditional(const cJSON *schema, const cJSON *value, const check &c) {
    const cJSON *if_schema = cJSON_GetObjectItemCaseSensitive(schema, "if");
    const cJSON *then_schema = cJSON_GetObjectItemCaseSensitive(schema, "then");
    const cJSON *else_schema = cJSON_GetObjectItemCaseSensitive(schema, "else");
    if (if_schema == nullptr)
        return then_schema != nullptr || else_schema != nullptr ? c.fail("schema has then/else without if") : 0;
    if (!cJSON_IsObject(if_schema)) return c.fail("schema has invalid if condition");
    if (then_schema != nullptr && !cJSON_IsObject(then_schema)) return c.fail("schema has invalid then branch");
    if (else_schema != nullptr && !cJSON_IsObject(else_schema)) return c.fail("schema has invalid else branch");
    const bool holds = validate_json_against_schema_internal(if_schema, value, c.path, true) == 0;
    const cJSON *branch = holds ? then_schema : else_schema;
    return branch == nullptr ? 0 : validate_json_against_schema_internal(branch, value, c.path, c.probe);
}

/* path + suffix into out; false after the too-long message. */
bool derive_path(std::string &out, const char *suffix, const check &c) {
    out = std::string(c.path) + suffix;
    if (out.size() < NV_RUNNING_CONFIG_PATH_BYTES) return true;
    if (!c.probe) plugin_config_error("Plugin bundle path too long while validating %s", c.path);
    return false;
}

/* additionalProperties, when present, must be a boolean; *refuse is whether it is false. */
int additional_properties(const cJSON *schema, bool *refuse, const check &c) {
    const cJSON *additional = cJSON_GetObjectItemCaseSensitive(schema, "additionalProperties");
    *refuse = false;
    if (additional == nullptr) return 0;
    if (!cJSON_IsBool(additional)) return c.fail("schema has invalid additionalProperties");
    *refuse = cJSON_IsFalse(additional);
    return 0;
}

int unsupported_field(const char *name, const check &c) {
    if (!c.probe) plugin_config_error("Plugin bundle %s contains unsupported field '%s'", c.path, name);
    return -1;
}

int check_object(const cJSON *schema, const cJSON *value, const check &c) {
    if (const cJSON *required = cJSON_GetObjectItemCaseSensitive(schema, "required")) {
        if (!cJSON_IsArray(required)) return c.fail("schema has invalid required list");
        for (const cJSON *name = required->child; name != nullptr; name = name->next) {
            if (!cJSON_IsString(name)) return c.fail("schema has invalid required entry");
            if (cJSON_GetObjectItemCaseSensitive(value, name->valuestring) == nullptr) {
                if (!c.probe)
                    plugin_config_error("Plugin bundle %s is missing required field '%s'", c.path, name->valuestring);
                return -1;
            }
        }
    }
    const cJSON *properties = cJSON_GetObjectItemCaseSensitive(schema, "properties");
    bool refuse = false;
    if (properties == nullptr) {
        if (additional_properties(schema, &refuse, c) != 0) return -1;
        return refuse && value->child != nullptr ? unsupported_field(value->child->string, c) : 0;
    }
    if (!cJSON_IsObject(properties)) return c.fail("schema has invalid properties");
    for (const cJSON *member = value->child; member != nullptr; member = member->next) {
        const cJSON *member_schema = cJSON_GetObjectItemCaseSensitive(properties, member->string);
        if (member_schema == nullptr) {
            if (additional_properties(schema, &refuse, c) != 0) return -1;
            if (refuse) return unsupported_field(member->string, c);
            continue;
        }
        std::string path;
        if (!derive_path(path, (std::string(".") + member->string).c_str(), c)) return -1;
        if (validate_json_against_schema_internal(member_schema, member, path.c_str(), c.probe) != 0) return -1;
    }
    return 0;
}

int check_items(const cJSON *schema, const cJSON *value, const check &c) {
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(schema, "items");
    if (items == nullptr) return 0;
    if (!cJSON_IsObject(items)) return c.fail("schema has invalid items");
    size_t index = 0;
    for (const cJSON *element = value->child; element != nullptr; element = element->next, index++) {
        std::string path;
        if (!derive_path(path, ("[" + std::to_string(index) + "]").c_str(), c)) return -1;
        if (validate_json_against_schema_internal(items, element, path.c_str(), c.probe) != 0) return -1;
    }
    return 0;
}

} /* namespace */

int validate_json_against_schema_internal(const cJSON *schema, const cJSON *value, const char *path, bool probe) {
    if (value == nullptr || !cJSON_IsObject(schema)) return -1;
    const check c{path != nullptr ? path : "", probe};
    if (const cJSON *type = cJSON_GetObjectItemCaseSensitive(schema, "type"))
        if (check_type(type, value, c) != 0) return -1;
    if (const cJSON *expected = cJSON_GetObjectItemCaseSensitive(schema, "const"))
        if (!cJSON_Compare(value, expected, true)) return c.fail("has value that does not match schema const");
    if (check_bounds(schema, value, c) != 0 || check_text(schema, value, c) != 0 ||
        check_conditional(schema, value, c) != 0)
        return -1;
    if (cJSON_IsObject(value) && check_object(schema, value, c) != 0) return -1;
    if (cJSON_IsArray(value) && check_items(schema, value, c) != 0) return -1;
    return 0;
}
