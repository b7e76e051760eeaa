/* The live query a client sends, checked member by member; the first fault is reported with a
 * reason word, a sentence and the path of the member at fault. */
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "api/api_json.h"
#include "api/live/live_query.h"

namespace {

const char *const kQueryMembers[] = {"grouping", "filters", "path",        "cadence_ms", "max_rows",
                                     "columns",  "sort_column", "sort_by_key", "ascending", nullptr};
const char *const kFilterMembers[] = {"field", "operation", "value", nullptr};

struct Decoder {
    nv_api_live_query *q;
    nv_api_live_error *e;

    bool fail(const char *reason, const char *message, const char *member)
    {
        e->reason = reason;
        e->message = message;
        if (member)
            snprintf(e->member, sizeof e->member, "query.%s", member);
        else
            snprintf(e->member, sizeof e->member, "query");
        return false;
    }

    bool fail_at(const char *reason, const char *message, const char *array, size_t index, const char *name = nullptr)
    {
        char member[NV_API_LIVE_MEMBER_BYTES];
        if (name)
            snprintf(member, sizeof member, "%s[%zu].%s", array, index, name);
        else
            snprintf(member, sizeof member, "%s[%zu]", array, index);
        return fail(reason, message, member);
    }
};

/* A member name as it may be shown: 31 bytes at most, printable ASCII with no quote or
 * backslash, anything else as '?'. */
void shown_name(const char *name, char out[32])
{
    size_t n = 0;
    for (; name && name[n] && n < 31; ++n) {
        unsigned char c = static_cast<unsigned char>(name[n]);
        out[n] = c < 0x20 || c > 0x7E || c == '\\' || c == '"' ? '?' : char(c);
    }
    out[n] = '\0';
}

bool integral(const cJSON *item)
{
    return cJSON_IsNumber(item) && std::isfinite(item->valuedouble) && std::floor(item->valuedouble) == item->valuedouble;
}

bool in_range(const cJSON *item, double low, double high)
{
    return item->valuedouble >= low && item->valuedouble <= high;
}

bool canonical_address(const char *text, size_t length)
{
    if (length > 45) return false;
    char input[46], back[INET6_ADDRSTRLEN];
    memcpy(input, text, length);
    input[length] = '\0';
    unsigned char address[16];
    int family = memchr(input, ':', length) ? AF_INET6 : AF_INET;
    if (inet_pton(family, input, address) != 1) return false;
    if (!inet_ntop(family, address, back, sizeof back)) return false;
    return strcmp(back, input) == 0;
}

bool decode_grouping(Decoder &d, const cJSON *json)
{
    const cJSON *g = cJSON_GetObjectItemCaseSensitive(json, "grouping");
    if (!g) return d.fail("missing_member", "grouping is required", "grouping");
    if (!cJSON_IsString(g)) return d.fail("wrong_type", "grouping must be a field name", "grouping");
    unsigned id = nv_api_live_field_from_name(g->valuestring, strlen(g->valuestring));
    if (id == 0) return d.fail("unknown_name", "grouping is not a Live field", "grouping");
    d.q->grouping = uint8_t(id);
    return true;
}

bool decode_path(Decoder &d, const cJSON *json)
{
    const cJSON *path = cJSON_GetObjectItemCaseSensitive(json, "path");
    if (!path) return true;
    if (!cJSON_IsArray(path)) return d.fail("wrong_type", "path must be an array of field names", "path");
    if (cJSON_GetArraySize(path) > int(NV_API_LIVE_PATH_MAX))
        return d.fail("too_many", "path has more than 12 fields", "path");
    size_t i = 0;
    for (const cJSON *entry = path->child; entry; entry = entry->next, ++i) {
        if (!cJSON_IsString(entry)) return d.fail_at("wrong_type", "a path entry must be a field name", "path", i);
        unsigned id = nv_api_live_field_from_name(entry->valuestring, strlen(entry->valuestring));
        if (id == NV_API_LIVE_FIELD_APPLICATION_APP)
            return d.fail_at("not_allowed", "application_app cannot be a path level", "path", i);
        if (id == 0) return d.fail_at("unknown_name", "a path entry is not a Live field", "path", i);
        if (memchr(d.q->path, int(id), d.q->path_length))
            return d.fail_at("duplicate", "a path field repeats", "path", i);
        d.q->path[d.q->path_length++] = uint8_t(id);
    }
    return true;
}

bool decode_cadence_and_rows(Decoder &d, const cJSON *json)
{
    const cJSON *cadence = cJSON_GetObjectItemCaseSensitive(json, "cadence_ms");
    if (!cadence) return d.fail("missing_member", "cadence_ms is required", "cadence_ms");
    if (!integral(cadence)) return d.fail("wrong_type", "cadence_ms must be an integer", "cadence_ms");
    if (!in_range(cadence, NV_API_LIVE_CADENCE_MIN, NV_API_LIVE_CADENCE_MAX))
        return d.fail("out_of_range", "cadence_ms must be 250-30000", "cadence_ms");
    d.q->cadence_ms = uint32_t(cadence->valuedouble);

    const cJSON *rows = cJSON_GetObjectItemCaseSensitive(json, "max_rows");
    if (!rows) return d.fail("missing_member", "max_rows is required", "max_rows");
    if (!integral(rows)) return d.fail("wrong_type", "max_rows must be an integer", "max_rows");
    bool with_path = d.q->path_length > 0;
    if (!in_range(rows, 1, with_path ? NV_API_LIVE_ROWS_PATH_MAX : NV_API_LIVE_ROWS_FLAT_MAX))
        return d.fail("out_of_range",
                      with_path ? "max_rows must be 1-4000 with a path" : "max_rows must be 1-500 without a path",
                      "max_rows");
    d.q->max_rows = uint32_t(rows->valuedouble);
    return true;
}

bool decode_columns(Decoder &d, const cJSON *json)
{
    const cJSON *columns = cJSON_GetObjectItemCaseSensitive(json, "columns");
    if (!columns) return d.fail("missing_member", "columns is required", "columns");
    if (!cJSON_IsArray(columns)) return d.fail("wrong_type", "columns must be an array of column names", "columns");
    int count = cJSON_GetArraySize(columns);
    if (count == 0) return d.fail("empty", "columns must name at least one column", "columns");
    if (count > int(NV_API_LIVE_COLUMN_MAX)) return d.fail("too_many", "columns has more than 31 entries", "columns");
    size_t i = 0;
    for (const cJSON *entry = columns->child; entry; entry = entry->next, ++i) {
        if (!cJSON_IsString(entry)) return d.fail_at("wrong_type", "a column must be a column name", "columns", i);
        unsigned id = nv_api_live_column_from_name(entry->valuestring, strlen(entry->valuestring));
        if (id == 0) return d.fail_at("unknown_name", "a column is not a Live column", "columns", i);
        if (memchr(d.q->columns, int(id), d.q->column_count))
            return d.fail_at("duplicate", "a column repeats", "columns", i);
        d.q->columns[d.q->column_count++] = uint8_t(id);
    }
    return true;
}

bool decode_flag(Decoder &d, const cJSON *json, const char *name, uint8_t *out)
{
    const cJSON *flag = cJSON_GetObjectItemCaseSensitive(json, name);
    if (!flag) return true;
    if (!cJSON_IsBool(flag)) return d.fail("wrong_type", "must be a boolean", name);
    *out = cJSON_IsTrue(flag) ? 1 : 0;
    return true;
}

bool decode_sort_column(Decoder &d, const cJSON *json)
{
    const cJSON *sort = cJSON_GetObjectItemCaseSensitive(json, "sort_column");
    if (!sort) return true;
    if (!cJSON_IsString(sort)) return d.fail("wrong_type", "sort_column must be a column name", "sort_column");
    unsigned id = nv_api_live_column_from_name(sort->valuestring, strlen(sort->valuestring));
    if (id == 0) return d.fail("unknown_name", "sort_column is not a Live column", "sort_column");
    if (!memchr(d.q->columns, int(id), d.q->column_count))
        return d.fail("not_selected", "sort_column must be one of the selected columns", "sort_column");
    if (d.q->sort_by_key)
        return d.fail("sort_conflict", "sort_column and sort_by_key true exclude each other", "sort_column");
    d.q->sort_column = uint8_t(id);
    return true;
}

bool decode_filter(Decoder &d, const cJSON *entry, size_t i, size_t *total)
{
    if (!cJSON_IsObject(entry)) return d.fail_at("wrong_type", "a filter must be an object", "filters", i);
    if (!nv_api_json_only_keys(entry, kFilterMembers, nullptr))
        return d.fail_at("unknown_member", "a filter has exactly field, operation and value", "filters", i);
    const cJSON *members[3];
    for (size_t m = 0; m < 3; ++m) {
        members[m] = cJSON_GetObjectItemCaseSensitive(entry, kFilterMembers[m]);
        if (!members[m])
            return d.fail_at("missing_member", "a filter has exactly field, operation and value", "filters", i,
                             kFilterMembers[m]);
    }
    const cJSON *field = members[0], *operation = members[1], *value = members[2];
    if (!cJSON_IsString(field)) return d.fail_at("wrong_type", "field must be a field name", "filters", i, "field");
    if (!cJSON_IsString(operation))
        return d.fail_at("wrong_type", "operation must be an operation name", "filters", i, "operation");
    if (!cJSON_IsString(value)) return d.fail_at("wrong_type", "value must be a string", "filters", i, "value");

    unsigned field_id = nv_api_live_field_from_name(field->valuestring, strlen(field->valuestring));
    if (field_id == 0) return d.fail_at("unknown_name", "field is not a Live field", "filters", i, "field");
    unsigned op = nv_api_live_operation_from_name(operation->valuestring, strlen(operation->valuestring));
    if (op == 0) return d.fail_at("unknown_name", "operation is not a Live operation", "filters", i, "operation");

    size_t length = strlen(value->valuestring);
    if (length > NV_API_LIVE_VALUE_MAX)
        return d.fail_at("too_long", "a filter value is longer than 4096 bytes", "filters", i, "value");
    if (*total + length > NV_API_LIVE_ARENA_BYTES)
        return d.fail_at("too_long", "the filter values are too large together", "filters", i, "value");

    bool ordering = op == NV_API_LIVE_OP_GT || op == NV_API_LIVE_OP_LT;
    if (nv_api_live_field_is_numeric(field_id)) {
        if (op == NV_API_LIVE_OP_CONTAINS || op == NV_API_LIVE_OP_NOT_CONTAINS)
            return d.fail_at("operation_not_supported", "numeric fields take eq, neq, gt or lt", "filters", i,
                             "operation");
        if (!nv_api_u64_parse(value->valuestring, nullptr))
            return d.fail_at("noncanonical_value", "a numeric value must be a canonical nonnegative decimal", "filters",
                             i, "value");
    } else {
        if (ordering)
            return d.fail_at("operation_not_supported", "text fields take eq, neq, contains or not_contains", "filters",
                             i, "operation");
        if (nv_api_live_field_is_ip(field_id)) {
            if (op != NV_API_LIVE_OP_EQ && op != NV_API_LIVE_OP_NEQ)
                return d.fail_at("operation_not_supported", "address fields take eq or neq", "filters", i,
                                 "operation");
            if (!canonical_address(value->valuestring, length))
                return d.fail_at("noncanonical_value", "an address must be canonical inet_ntop text", "filters", i,
                                 "value");
        }
    }
    *total += length;
    nv_api_live_filter &f = d.q->filters[d.q->filter_count++];
    f.field = uint8_t(field_id);
    f.operation = uint8_t(op);
    f.value_length = uint16_t(length);
    f.value = value->valuestring;
    return true;
}

bool decode_filters(Decoder &d, const cJSON *json)
{
    const cJSON *filters = cJSON_GetObjectItemCaseSensitive(json, "filters");
    if (!filters) return true;
    if (!cJSON_IsArray(filters)) return d.fail("wrong_type", "filters must be an array", "filters");
    if (cJSON_GetArraySize(filters) > int(NV_API_LIVE_FILTER_MAX))
        return d.fail("too_many", "filters has more than 32 entries", "filters");
    size_t i = 0, total = 0;
    for (const cJSON *entry = filters->child; entry; entry = entry->next, ++i)
        if (!decode_filter(d, entry, i, &total)) return false;
    return true;
}

} // namespace

bool nv_api_live_query_decode(const cJSON *json, nv_api_live_query *query, nv_api_live_error *error)
{
    if (!query || !error) return false;
    memset(query, 0, sizeof *query);
    memset(error, 0, sizeof *error);
    Decoder d{query, error};
    bool ok = [&] {
        if (!cJSON_IsObject(json)) return d.fail("wrong_type", "the query must be an object", nullptr);
        const char *foreign = nullptr;
        if (!nv_api_json_only_keys(json, kQueryMembers, &foreign)) {
            char shown[32];
            shown_name(foreign, shown);
            return d.fail("unknown_member", "the query has a member the contract does not define", shown);
        }
        return decode_grouping(d, json) && decode_path(d, json) && decode_cadence_and_rows(d, json) &&
               decode_columns(d, json) && decode_flag(d, json, "sort_by_key", &query->sort_by_key) &&
               decode_flag(d, json, "ascending", &query->ascending) && decode_sort_column(d, json) &&
               decode_filters(d, json);
    }();
    if (!ok) memset(query, 0, sizeof *query);
    return ok;
}
