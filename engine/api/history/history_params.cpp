/* The checks a history request passes on the loop before a query is queued, in the order the
 * clients see their messages. */
#include <cstdio>
#include <cstring>

#include "api/api_json.h"
#include "api/history/api_history.h"
#include "nv/nv_parquet_store.h"

namespace {

const char *const kUsageQuery[] = {"start", "end", "bucket", "group_by", "filter", "vendor", "limit", "source", nullptr};
const char *const kTopQuery[] = {"start", "end", "group_by", "filter", "vendor", "limit", "source", nullptr};
const char *const kFlowsQuery[] = {"start", "end", "filter", "vendor", "limit", "cursor", "latest", "source", nullptr};
const char *const kStatusQuery[] = {"source", nullptr};

constexpr uint64_t kDayMs = 86400000ull;

int refuse(const char **code, const char *text, char *message, size_t size)
{
    *code = "invalid_request";
    snprintf(message, size, "%s", text);
    return -1;
}

} // namespace

const nv_api_history_route nv_api_history_routes[4] = {
    {"/v1/history/usage", NV_API_HISTORY_USAGE, 34560000000ull, 1000, 10000, kUsageQuery},
    {"/v1/history/top", NV_API_HISTORY_TOP, 34560000000ull, 10, 10000, kTopQuery},
    {"/v1/history/flows", NV_API_HISTORY_FLOWS, 2678400000ull, 100, 500, kFlowsQuery},
    {"/v1/history/status", NV_API_HISTORY_STATUS, 0, 0, 0, kStatusQuery},
};

int nv_api_history_parse(const nv_api_history_route *route, const char *(*get)(void *, const char *), void *context,
                         const char *source_default, nv_history_query *q, const char **code, char *message,
                         size_t size)
{
    memset(q, 0, sizeof *q);
    const char *source = get(context, "source");
    if (source) {
        if (!nv_parquet_source_id_valid(source)) return refuse(code, "source: 1..63 bytes of [A-Za-z0-9._-]", message, size);
    } else {
        source = source_default;
    }
    snprintf(q->source, sizeof q->source, "%s", source);
    if (route->kind == NV_API_HISTORY_STATUS) return 0;

    if (!nv_api_u64_parse(get(context, "start"), &q->start) || !nv_api_u64_parse(get(context, "end"), &q->end) ||
        q->start >= q->end)
        return refuse(code, "start and end: Unix milliseconds, end after start", message, size);
    if (q->end - q->start > route->longest_range_ms) {
        *code = "invalid_request";
        snprintf(message, size, "the range is at most %llu days", (unsigned long long)(route->longest_range_ms / kDayMs));
        return -1;
    }
    if (const char *bucket = get(context, "bucket")) {
        if (!nv_api_u64_parse(bucket, &q->bucket) || q->bucket == 0 || q->bucket % 60000 != 0 ||
            q->bucket > q->end - q->start)
            return refuse(code, "bucket: whole minutes in milliseconds, at most the range", message, size);
    }
    const char *group_by = get(context, "group_by");
    if (!group_by && route->kind == NV_API_HISTORY_TOP) return refuse(code, "group_by is required", message, size);
    if (group_by && !nv_history_parse_group_by(group_by, &q->group_by))
        return refuse(code, "group_by: app, category, vendor, subscriber, host, dst_ip, dst_port or proto", message,
                      size);
    if (const char *filter = get(context, "filter")) {
        if (!nv_history_parse_filter(filter, q, message, size)) {
            *code = "invalid_request";
            return -1;
        }
    }
    if (const char *vendor = get(context, "vendor")) {
        size_t n = strlen(vendor);
        if (n < 1 || n > NV_HISTORY_VALUE_MAX)
            return refuse(code, "vendor: 1..255 UTF-8 bytes, exactly as recorded", message, size);
        for (uint32_t i = 0; i < q->condition_count; ++i)
            if (q->conditions[i].key == NV_HISTORY_KEY_VENDOR)
                return refuse(code, "vendor: use either the vendor parameter or vendor in filter, not both", message,
                              size);
        if (q->condition_count >= NV_HISTORY_MAX_CONDITIONS)
            return refuse(code, "filter: at most 16 conditions including vendor", message, size);
        nv_history_condition &c = q->conditions[q->condition_count++];
        c.key = NV_HISTORY_KEY_VENDOR;
        memcpy(c.value, vendor, n + 1);
    }
    q->limit = route->default_limit;
    if (const char *limit = get(context, "limit")) {
        uint64_t v = 0;
        if (!nv_api_u64_parse(limit, &v) || v < 1 || v > route->largest_limit) {
            *code = "invalid_request";
            snprintf(message, size, "limit: 1..%u", route->largest_limit);
            return -1;
        }
        q->limit = uint32_t(v);
    }
    if (const char *cursor = get(context, "cursor")) {
        size_t n = strlen(cursor);
        if (n >= sizeof q->cursor) return refuse(code, "cursor: not one this API returned", message, size);
        memcpy(q->cursor, cursor, n + 1);
    }
    if (const char *latest = get(context, "latest")) {
        if (strcmp(latest, "true") == 0) q->latest = true;
        else if (strcmp(latest, "false") != 0) return refuse(code, "latest: true or false", message, size);
    }
    return 0;
}
