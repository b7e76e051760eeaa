/* The two live subscriptions and the lazy idle lapse. */
#include <cerrno>
#include <cstring>

#include "api/api_envelope.h"
#include "api/api_executor.h"
#include "api/live/live_subscriptions.h"
#include "api/service/api_service.h"
#include "api/route_families.h"

namespace {

nv_api_live_subscription g_table[NV_API_LIVE_SUBSCRIPTIONS];
nv_api_live_stream_hooks g_hooks;
void *g_hooks_argument;

void clear(nv_api_live_subscription *s)
{
    s->state = NV_API_LIVE_FREE;
    s->id[0] = '\0';
    s->stream = nullptr;
}

void lapse_expired()
{
    uint64_t now = nv_api_executor_now_ms();
    for (auto &s : g_table)
        if (s.state == NV_API_LIVE_IDLE && s.idle_expiry <= now) clear(&s);
}

} // namespace

nv_api_live_subscription *nv_api_live_find(const char *id)
{
    if (!nv_api_token_valid(id)) return nullptr;
    lapse_expired();
    for (auto &s : g_table)
        if ((s.state == NV_API_LIVE_IDLE || s.state == NV_API_LIVE_ATTACHED) && strcmp(s.id, id) == 0) return &s;
    return nullptr;
}

int nv_api_live_attach(const char *id, nv_api_live_stream *stream, nv_api_live_subscription **out)
{
    if (!id || !stream || !out) return EINVAL;
    nv_api_live_subscription *s = nv_api_live_find(id);
    if (!s) return ENOENT;
    if (s->state == NV_API_LIVE_ATTACHED) return EBUSY;
    s->state = NV_API_LIVE_ATTACHED;
    s->stream = stream;
    *out = s;
    return 0;
}

void nv_api_live_detach(nv_api_live_subscription *s, bool was_streaming)
{
    if (!s || s->state != NV_API_LIVE_ATTACHED) return;
    s->state = NV_API_LIVE_IDLE;
    s->stream = nullptr;
    if (was_streaming) ++s->reconnects;
    s->idle_expiry = nv_api_executor_now_ms() + NV_API_LIVE_IDLE_MS;
}

uint32_t nv_api_live_subscriptions_in_use(void)
{
    lapse_expired();
    uint32_t n = 0;
    for (const auto &s : g_table)
        if (s.state != NV_API_LIVE_FREE) ++n;
    return n;
}

uint32_t nv_api_streams_free(nv_api_service *service)
{
    uint64_t used = uint64_t(nv_api_live_subscriptions_in_use()) + nv_api_situations_streams_in_use();
    uint32_t limit = service ? nv_api_service_max_streams(service) : 0;
    return used >= limit ? 0 : uint32_t(limit - used);
}

void nv_api_live_view(const nv_api_live_subscription *s, nv_api_live_subscription_view *out)
{
    out->id = s->id;
    out->generation = s->generation;
    out->session_id = s->session_id;
    out->reconnects = s->reconnects;
    nv_api_live_query_view(&s->query, &out->query);
}

void nv_api_live_set_stream_hooks(const nv_api_live_stream_hooks *hooks, void *argument)
{
    g_hooks = hooks ? *hooks : nv_api_live_stream_hooks{};
    g_hooks_argument = hooks ? argument : nullptr;
}

nv_api_live_subscription *nv_api_live_reserve(uint32_t max_streams)
{
    uint64_t used = uint64_t(nv_api_live_subscriptions_in_use()) + nv_api_situations_streams_in_use();
    if (used >= max_streams) return nullptr;
    for (auto &s : g_table) {
        if (s.state != NV_API_LIVE_FREE) continue;
        clear(&s);
        s.state = NV_API_LIVE_RESERVED;
        return &s;
    }
    return nullptr;
}

void nv_api_live_release_subscription(nv_api_live_subscription *s)
{
    if (s) clear(s);
}

void nv_api_live_notify_replaced(nv_api_live_subscription *s)
{
    if (s->stream && g_hooks.replaced) g_hooks.replaced(s, s->stream, g_hooks_argument);
}

void nv_api_live_notify_deleted(nv_api_live_stream *stream)
{
    if (stream && g_hooks.deleted) g_hooks.deleted(stream, g_hooks_argument);
}

bool nv_api_live_is_reserved(const nv_api_live_subscription *s)
{
    return s && s->state == NV_API_LIVE_RESERVED;
}
