/* The JSON bodies of create, replace and list flows: generation, continuation and the query. */
#include <cstdio>
#include <cstring>

#include "api/api_json.h"
#include "api/live/live_job.h"

namespace {

cJSON *query_details(const nv_api_live_error &error)
{
    cJSON *details = cJSON_CreateObject();
    if (details && cJSON_AddStringToObject(details, "reason", error.reason) &&
        cJSON_AddStringToObject(details, "member", error.member))
        return details;
    cJSON_Delete(details);
    return nullptr;
}

void fail_query(nv_api_live_job *job, const nv_api_live_error &error)
{
    cJSON *details = query_details(error);
    if (!details) return nv_api_live_job_fail(job, "internal_error", "out of memory", nullptr);
    nv_api_live_job_fail(job, "invalid_query", error.message, details);
    cJSON_Delete(details);
}

/* A string member holding a canonical decimal from 1. */
bool decimal_from_one(const cJSON *member, uint64_t *out)
{
    const char *text = cJSON_GetStringValue(member);
    return text && nv_api_u64_parse(text, out) && *out != 0;
}

bool parse_object(nv_api_live_job *job, const cJSON *body)
{
    static const char *const subscription_members[] = {"generation", "query", nullptr};
    static const char *const list_members[] = {"generation", "query", "session_id", "after_instance_id", nullptr};
    const char *foreign = nullptr;
    if (!cJSON_IsObject(body)) {
        nv_api_live_job_fail(job, "invalid_request", "the body must be a JSON object", nullptr);
        return false;
    }
    bool listing = job->type == NV_API_LIVE_LIST;
    if (!nv_api_json_only_keys(body, listing ? list_members : subscription_members, &foreign)) {
        nv_api_live_job_fail(job, "invalid_request", "the body has a member the contract does not define", nullptr);
        return false;
    }
    const cJSON *generation = cJSON_GetObjectItemCaseSensitive(body, "generation");
    if (!generation) {
        nv_api_live_job_fail(job, "invalid_request", "generation is required", nullptr);
        return false;
    }
    if (!decimal_from_one(generation, &job->generation)) {
        nv_api_live_job_fail(job, "invalid_request", "generation must be a canonical decimal string from 1", nullptr);
        return false;
    }
    const cJSON *query = cJSON_GetObjectItemCaseSensitive(body, "query");
    if (!query) {
        nv_api_live_job_fail(job, "invalid_request", "query is required", nullptr);
        return false;
    }
    if (listing) {
        const cJSON *session = cJSON_GetObjectItemCaseSensitive(body, "session_id");
        const cJSON *after = cJSON_GetObjectItemCaseSensitive(body, "after_instance_id");
        if ((session == nullptr) != (after == nullptr)) {
            nv_api_live_job_fail(job, "invalid_request",
                                 "session_id and after_instance_id appear together or not at all", nullptr);
            return false;
        }
        if (session && (!decimal_from_one(session, &job->session_id) || !decimal_from_one(after, &job->instance_id))) {
            nv_api_live_job_fail(job, "invalid_request",
                                 "session_id and after_instance_id must be canonical decimal strings from 1", nullptr);
            return false;
        }
        job->continuing = session != nullptr;
    }
    nv_api_live_query decoded;
    nv_api_live_error error;
    if (!nv_api_live_query_decode(query, &decoded, &error)) {
        fail_query(job, error);
        return false;
    }
    if (!nv_api_live_query_store(&job->query, &decoded)) {
        nv_api_live_error too_long{};
        too_long.reason = "too_long";
        too_long.message = "the filter values are too large together";
        snprintf(too_long.member, sizeof too_long.member, "%s", "query.filters");
        fail_query(job, too_long);
        return false;
    }
    return true;
}

} // namespace

bool nv_api_live_parse_body(nv_api_live_job *job)
{
    size_t length = 0;
    const char *bytes = nv_api_request_body(job->request, &length);
    cJSON *body = nullptr;
    int status = nv_api_json_decode(bytes, length, &body);
    if (status == NV_API_JSON_NO_MEMORY) {
        nv_api_live_job_fail(job, "internal_error", "out of memory", nullptr);
        return false;
    }
    if (status != NV_API_JSON_OK) {
        nv_api_live_job_fail(job, "invalid_request", nv_api_json_status_message(status), nullptr);
        return false;
    }
    bool ok = parse_object(job, body);
    cJSON_Delete(body);
    return ok;
}
