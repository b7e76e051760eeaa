#include <cstring>

#include "api/api_envelope.h"

const nv_api_error_code nv_api_error_codes[] = {
    {"invalid_request", 400, false},
    {"invalid_cursor", 400, false},
    {"unknown_operation", 400, false},
    {"origin_denied", 403, false},
    {"authentication_rejected", 403, false},
    {"not_found", 404, false},
    {"unsupported_api_version", 404, false},
    {"flow_not_found", 404, false},
    {"transaction_not_found", 404, false},
    {"method_not_allowed", 405, false},
    {"stale_session", 409, false},
    {"stale_catalogue", 409, false},
    {"stale_generation", 409, false},
    {"revision_conflict", 409, false},
    {"idempotency_conflict", 409, false},
    {"flow_busy", 409, true},
    {"stream_attached", 409, false},
    {"request_too_large", 413, false},
    {"unsupported_media_type", 415, false},
    {"invalid_query", 422, false},
    {"invalid_config", 422, false},
    {"locked_key_changed", 422, false},
    {"invalid_policy", 422, false},
    {"invalid_map", 422, false},
    {"flow_too_large", 422, false},
    {"precondition_required", 428, false},
    {"busy", 429, true},
    {"capability_unavailable", 503, false},
    {"flow_unavailable", 503, false},
    {"app_names_unavailable", 503, false},
    {"reload_rejected", 503, false},
    {"response_too_large", 503, false},
    {"deadline_exceeded", 504, false},
    {"internal_error", 500, false},
};

const size_t nv_api_error_code_count = sizeof nv_api_error_codes / sizeof nv_api_error_codes[0];

const nv_api_error_code *nv_api_error_code_find(const char *code)
{
    if (!code) return nullptr;
    for (size_t i = 0; i < nv_api_error_code_count; ++i)
        if (strcmp(nv_api_error_codes[i].code, code) == 0) return &nv_api_error_codes[i];
    return nullptr;
}
