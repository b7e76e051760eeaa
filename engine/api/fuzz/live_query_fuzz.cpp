/* The live query decoder over arbitrary JSON: a refusal names a reason and a member path that
 * fits; an accepted query stores, views back to the same values and encodes as a request. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/api_json.h"
#include "api/live/live_pages.h"
#include "api/live/live_query.h"

namespace {

void fail_unless(bool ok)
{
    if (!ok) abort();
}

void accepted(const nv_api_live_query &q)
{
    fail_unless(q.column_count >= 1 && q.column_count <= NV_API_LIVE_COLUMN_MAX && q.path_length <= NV_API_LIVE_PATH_MAX &&
                q.filter_count <= NV_API_LIVE_FILTER_MAX);
    static nv_api_live_stored_query stored;
    fail_unless(nv_api_live_query_store(&stored, &q));
    nv_api_live_query view;
    nv_api_live_query_view(&stored, &view);
    for (unsigned i = 0; i < q.filter_count; ++i)
        fail_unless(view.filters[i].value_length == q.filters[i].value_length &&
                    memcmp(view.filters[i].value, q.filters[i].value, q.filters[i].value_length) == 0);
    static uint8_t request[NV_API_LIVE_REQUEST_MAX];
    size_t length = 0;
    fail_unless(nv_api_live_encode_validate(&view, true, request, sizeof request, &length) == 0 && length > 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cJSON *doc = nullptr;
    if (nv_api_json_decode(reinterpret_cast<const char *>(data), size, &doc) != NV_API_JSON_OK) return 0;
    nv_api_live_query q;
    nv_api_live_error e;
    if (nv_api_live_query_decode(doc, &q, &e))
        accepted(q);
    else
        fail_unless(e.reason && e.message && strncmp(e.member, "query", 5) == 0 && strlen(e.member) <= 47);
    cJSON_Delete(doc);
    return 0;
}
