/* A decoded query made self-contained, so a job or a subscription can keep it after the JSON
 * document it came from is freed. */
#include <cstring>

#include "api/live/live_query.h"

bool nv_api_live_query_store(nv_api_live_stored_query *stored, const nv_api_live_query *query)
{
    if (!stored || !query) return false;
    if (query->column_count > NV_API_LIVE_COLUMN_MAX || query->path_length > NV_API_LIVE_PATH_MAX ||
        query->filter_count > NV_API_LIVE_FILTER_MAX)
        return false;
    size_t total = 0;
    for (unsigned i = 0; i < query->filter_count; ++i) {
        const nv_api_live_filter &f = query->filters[i];
        if (f.value_length != 0 && !f.value) return false;
        total += f.value_length;
    }
    if (total > NV_API_LIVE_ARENA_BYTES) return false;

    stored->query = *query;
    stored->arena_length = 0;
    memset(stored->value_offsets, 0, sizeof stored->value_offsets);
    for (unsigned i = 0; i < query->filter_count; ++i) {
        nv_api_live_filter &f = stored->query.filters[i];
        stored->value_offsets[i] = stored->arena_length;
        if (f.value_length != 0) memcpy(stored->arena + stored->arena_length, f.value, f.value_length);
        stored->arena_length += f.value_length;
        f.value = nullptr;
    }
    return true;
}

void nv_api_live_query_view(const nv_api_live_stored_query *stored, nv_api_live_query *query)
{
    if (!stored || !query) return;
    *query = stored->query;
    for (unsigned i = 0; i < query->filter_count && i < NV_API_LIVE_FILTER_MAX; ++i)
        query->filters[i].value = stored->arena + stored->value_offsets[i];
}
