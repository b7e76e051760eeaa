/* Target resolution with query decoding, authority parsing and media types over arbitrary
 * text: one input holds three lines (target, authority, content type). */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>

#include "api/router_internal.h"

namespace {

void handler(nv_api_request *, void *) {}

nv_api_registry *registry()
{
    static nv_api_registry reg = {PTHREAD_MUTEX_INITIALIZER, {}, 0, false};
    static bool filled = false;
    if (!filled) {
        static const char *const catalogue[] = {"limit", "cursor", nullptr};
        static const char *const history[] = {"start", "end", "filter", "limit", "cursor", "latest", "source", nullptr};
        const nv_api_route routes[] = {
            {NV_API_GET, "/v1/catalogue", NV_API_BODY_NONE, 0, catalogue, 2000, handler, nullptr},
            {NV_API_GET, "/v1/config", NV_API_BODY_NONE, 0, nullptr, 5000, handler, nullptr},
            {NV_API_PUT, "/v1/config", NV_API_BODY_JSON, 1048576, nullptr, 5000, handler, nullptr},
            {NV_API_PUT, "/v1/policy/transactions/{uuid}/artifact", NV_API_BODY_OCTETS, 1048576, nullptr, 5000,
             handler, nullptr},
            {NV_API_GET, "/v1/history/flows", NV_API_BODY_NONE, 0, history, 30000, handler, nullptr},
        };
        for (const nv_api_route &r : routes)
            if (nv_api_registry_add(&reg, &r) != 0) abort();
        filled = true;
    }
    return &reg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t a = text.find('\n');
    size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    std::string target = text.substr(0, a);
    std::string authority = a == std::string::npos ? "" : text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    std::string media = b == std::string::npos ? "" : text.substr(b + 1);

    static nv_api_resolved resolved;
    for (uint32_t method : {uint32_t(NV_API_GET), uint32_t(NV_API_PUT), 0u}) {
        nv_api_refusal r = nv_api_resolve_target(registry(), method, target.data(), target.size(), &resolved);
        if (!r.code) {
            if (!resolved.route) abort();
            for (int i = 0; i < resolved.query_count; ++i)
                if (strlen(resolved.query_values[i]) > target.size()) abort();
        }
    }
    nv_api_authority auth;
    if (nv_api_parse_authority(authority.data(), authority.size(), &auth) && (auth.port < 1 || auth.port > 65535))
        abort();
    nv_api_media_type_is(media.data(), media.size(), "application/json", true);
    return 0;
}
