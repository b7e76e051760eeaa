#include "test_routes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api_json.h"
#include "api/api_router.h"

namespace {

void config_get(nv_api_request *r, void *)
{
    cJSON *data = cJSON_CreateObject();
    cJSON_AddStringToObject(data, "config", "{}");
    nv_api_respond_json(r, 200, data);
    cJSON_Delete(data);
    nv_api_request_release(r);
}

void config_put(nv_api_request *r, void *)
{
    size_t n = 0;
    const char *body = nv_api_request_body(r, &n);
    cJSON *doc = nullptr;
    int status = nv_api_json_decode_strings(body, n, 262144, &doc);
    if (status == NV_API_JSON_STRING_SIZE) {
        nv_api_respond_error(r, "request_too_large", nv_api_json_status_message(status), nullptr);
    } else if (status == NV_API_JSON_NO_MEMORY) {
        nv_api_respond_error(r, "internal_error", "out of memory", nullptr);
    } else if (status != 0) {
        nv_api_respond_error(r, "invalid_request", nv_api_json_status_message(status), nullptr);
    } else {
        cJSON *data = cJSON_CreateObject();
        nv_api_json_add_u64(data, "received", n);
        nv_api_respond_json(r, 200, data);
        cJSON_Delete(data);
    }
    cJSON_Delete(doc);
    nv_api_request_release(r);
}

void catalogue(nv_api_request *r, void *)
{
    cJSON *data = cJSON_CreateObject();
    const char *limit = nv_api_request_query(r, "limit");
    const char *cursor = nv_api_request_query(r, "cursor");
    if (limit) cJSON_AddStringToObject(data, "limit", limit);
    if (cursor) cJSON_AddStringToObject(data, "cursor", cursor);
    nv_api_respond_json(r, 200, data);
    cJSON_Delete(data);
    nv_api_request_release(r);
}

/* GET /v1/test/size/{bytes}: a success answer holding a string of that many bytes. */
void sized(nv_api_request *r, void *)
{
    uint64_t n = 0;
    if (!nv_api_u64_parse(nv_api_request_param(r, "bytes"), &n) || n > 4 * 1048576) {
        nv_api_respond_error(r, "invalid_request", "bad size", nullptr);
    } else {
        std::string fill(n, 'a');
        cJSON *data = cJSON_CreateString(fill.c_str());
        nv_api_respond_json(r, 200, data);
        cJSON_Delete(data);
    }
    nv_api_request_release(r);
}

const char *const kCatalogueQuery[] = {"limit", "cursor", nullptr};

} // namespace

int test_routes_register(void *)
{
    const nv_api_route routes[] = {
        {NV_API_GET, "/v1/config", NV_API_BODY_NONE, 0, nullptr, 5000, config_get, nullptr},
        {NV_API_PUT, "/v1/config", NV_API_BODY_JSON, 1048576, nullptr, 5000, config_put, nullptr},
        {NV_API_GET, "/v1/catalogue", NV_API_BODY_NONE, 0, kCatalogueQuery, 2000, catalogue, nullptr},
        {NV_API_GET, "/v1/test/size/{bytes}", NV_API_BODY_NONE, 0, nullptr, 2000, sized, nullptr},
    };
    for (const nv_api_route &r : routes) {
        int rc = nv_api_route_register(&r);
        if (rc != 0) return rc;
    }
    return 0;
}

void test_routes_attach(nv_api *) {}
void test_routes_detach(void) {}
