/* The JSON of policy status and transactions, and the answers the policy routes share. */
#include <cctype>
#include <cstring>
#include <string>

#include "api/api_json.h"
#include "api/pages/service_call.h"
#include "api/policy/policy_internal.h"
#include "nv/nv_errno.h"

nv_api_route_binding g_policy_binding;

namespace {

const char *const kPublication[] = {"unavailable", "ready", "pending", "recovering", "recovery_required"};
const char *const kStates[] = {"", "preparing", "published", "activated", "rolled_back", "rejected", "recovery_required"};

struct result_error {
    const char *code, *message;
};

/* Indexed by result code; 0 and 1 are not errors. */
const result_error kResultErrors[] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"invalid_request", "the publication request is invalid"},
    {"request_too_large", "the policy artifact exceeds 1 MiB"},
    {"invalid_request", "the artifact digest does not match"},
    {"revision_conflict", "If-Match does not name the current policy_etag"},
    {"revision_conflict", "this policy revision is already active"},
    {"idempotency_conflict", "this transaction id was used for a different request"},
    {"invalid_policy", "the policy artifact was rejected"},
    {"invalid_policy", "activation was rejected and the predecessor restored"},
    {"deadline_exceeded", "the policy did not activate in time and the predecessor was restored"},
    {"not_found", "no predecessor policy is retained"},
    {"busy", "another policy publication is in progress"},
    {"capability_unavailable", "policy publication is blocked until administrative repair"},
    {"capability_unavailable", "policy publication is unavailable"},
    {"transaction_not_found", "no such policy transaction"},
    {"internal_error", "the publisher is in an unexpected state"},
    {"internal_error", "the policy publisher failed"},
};

bool add_text_or_null(cJSON *object, const char *name, const char *text)
{
    return (*text ? cJSON_AddStringToObject(object, name, text) : cJSON_AddNullToObject(object, name)) != nullptr;
}

bool add_decimal(cJSON *object, const char *name, uint64_t value)
{
    return nv_api_json_add_u64(object, name, value) != nullptr;
}

cJSON *finished(cJSON *object, bool ok)
{
    if (ok) return object;
    cJSON_Delete(object);
    return nullptr;
}

bool has_error(uint32_t result) { return result >= 2 && result <= NV_API_POLICY_RESULT_MAX; }

} // namespace

cJSON *policy_status_json(const nv_api_policy_status &s)
{
    cJSON *o = cJSON_CreateObject();
    if (!o) return nullptr;
    bool bundle = s.flags & 4, pending = s.flags & 16;
    bool ok = add_text_or_null(o, "policy_etag", s.etag) && cJSON_AddStringToObject(o, "policy_revision", s.revision) &&
              add_text_or_null(o, "artifact_sha256", s.artefact_sha256) && add_text_or_null(o, "bundle_id", s.bundle_id);
    if (ok) ok = bundle ? add_decimal(o, "bundle_generation", s.bundle_generation)
                        : cJSON_AddNullToObject(o, "bundle_generation") != nullptr;
    if (ok) ok = cJSON_AddBoolToObject(o, "policy_bound", (s.flags & 8) != 0) != nullptr;
    cJSON *publication = ok ? cJSON_AddObjectToObject(o, "publication") : nullptr;
    ok = publication && cJSON_AddStringToObject(publication, "status", kPublication[s.publication]) &&
         add_text_or_null(publication, "reason", s.reason) &&
         add_text_or_null(publication, "pending_transaction_id", pending ? s.pending_transaction : "") &&
         add_text_or_null(publication, "pending_transaction_state", pending ? kStates[s.pending_state] : "");
    return finished(o, ok);
}

cJSON *policy_transaction_json(const nv_api_policy_transaction &t, const char *message)
{
    cJSON *o = cJSON_CreateObject();
    if (!o) return nullptr;
    bool done = t.flags & 1, generation = t.flags & 2;
    bool ok = cJSON_AddStringToObject(o, "transaction_id", t.transaction_id) &&
              cJSON_AddStringToObject(o, "operation", t.operation == NV_API_POLICY_PUBLISH ? "publish" : "rollback") &&
              cJSON_AddStringToObject(o, "state", kStates[t.state]) && cJSON_AddBoolToObject(o, "done", done) &&
              add_text_or_null(o, "expected_etag", t.expected_etag) && add_text_or_null(o, "result_etag", t.result_etag) &&
              add_text_or_null(o, "expected_revision", t.expected_revision) &&
              add_text_or_null(o, "target_revision", t.target_revision) &&
              add_text_or_null(o, "actual_revision", t.actual_revision) &&
              add_text_or_null(o, "observed_revision", t.observed_revision) &&
              add_text_or_null(o, "artifact_sha256", t.artefact_sha256) && add_decimal(o, "artifact_bytes", t.artefact_bytes) &&
              add_text_or_null(o, "bundle_id", t.bundle_id);
    if (ok) ok = generation ? add_decimal(o, "bundle_generation", t.bundle_generation)
                            : cJSON_AddNullToObject(o, "bundle_generation") != nullptr;
    if (ok) ok = add_decimal(o, "elapsed_ms", t.elapsed_ms);
    if (ok && done && has_error(t.error)) {
        cJSON *error = cJSON_AddObjectToObject(o, "error");
        ok = error && cJSON_AddStringToObject(error, "code", kResultErrors[t.error].code) &&
             add_text_or_null(error, "reason", t.reason) && add_text_or_null(error, "message", message ? message : "");
    } else if (ok) {
        ok = cJSON_AddNullToObject(o, "error") != nullptr;
    }
    return finished(o, ok);
}

void policy_answer_call_failure(nv_api_request *request, int result)
{
    const char *message = "the policy service could not be called";
    if (result == -NV_ENOENT) message = "no loaded module provides policy publication";
    else if (result == -NV_EAGAIN) message = "the policy owner is not enabled or the engine is not accepting control calls";
    nv_api_failure failure = nv_api_service_failure(result, message);
    nv_api_respond_failure(request, &failure);
}

void policy_answer_malformed(nv_api_request *request)
{
    nv_api_respond_error(request, "internal_error", "the policy service answer is malformed", nullptr);
}

void policy_answer_result(nv_api_request *request, uint32_t result, const char *message,
                          const nv_api_policy_transaction *transaction)
{
    if (!has_error(result)) {
        nv_api_respond_error(request, "internal_error", "the policy service returned an unexpected result", nullptr);
        return;
    }
    const result_error &error = kResultErrors[result];
    cJSON *details = cJSON_CreateObject();
    bool ok = details && cJSON_AddStringToObject(details, "reason", nv_api_policy_result_name(result));
    if (ok && transaction) {
        cJSON *t = policy_transaction_json(*transaction, message);
        ok = t && cJSON_AddItemToObject(details, "transaction", t);
        if (t && !ok) cJSON_Delete(t);
    }
    if (ok) nv_api_respond_error(request, error.code, message && *message ? message : error.message, details);
    else nv_api_respond_error(request, "internal_error", "the policy error could not be reported", nullptr);
    cJSON_Delete(details);
}

void policy_answer_transaction(nv_api_request *request, int status, const nv_api_policy_transaction &t,
                               const char *message)
{
    cJSON *data = policy_transaction_json(t, message);
    if (!data) {
        nv_api_respond_error(request, "internal_error", "the transaction could not be encoded", nullptr);
        return;
    }
    if (status == 202) {
        std::string location = std::string("/v1/policy/transactions/") + t.transaction_id;
        nv_api_response_header(request, "Location", location.c_str());
    } else if (t.state == 3 && *t.result_etag) {
        std::string etag = std::string("\"") + t.result_etag + "\"";
        nv_api_response_header(request, "ETag", etag.c_str());
    }
    nv_api_respond_json(request, status, data);
    cJSON_Delete(data);
}

bool policy_transaction_id(const char *text, char out[37])
{
    if (!text || strlen(text) != 36) return false;
    for (int i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
        out[i] = char(tolower(static_cast<unsigned char>(text[i])));
    }
    out[36] = '\0';
    return true;
}

bool policy_if_match(const char *header, char out[33])
{
    if (!header || strlen(header) != 34 || header[0] != '"' || header[33] != '"') return false;
    for (int i = 1; i <= 32; ++i) {
        char c = header[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        out[i - 1] = c;
    }
    out[32] = '\0';
    return true;
}

void policy_call_run(policy_call *call, const char *service, const uint8_t *page, size_t length, int asked,
                     int operation, const char *transaction_id)
{
    uint8_t answer[NV_API_POLICY_ANSWER_MAX];
    nv_api_service_outcome outcome =
        nv_api_service_call(g_policy_binding.telemetry, service, page, length, answer, sizeof answer);
    call->result = outcome.result;
    call->status = outcome.status;
    call->malformed = false;
    if (outcome.result != 0) return;
    call->malformed = nv_api_policy_answer_check(outcome.status, answer, outcome.length, asked, operation,
                                                 transaction_id, &call->answer) != 0;
}
