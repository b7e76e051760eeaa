/* The loop side of the configuration routes: request checks, the job hand-off to the executor
 * and the answer once the job is done. */
#include "api/route_families.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/api_json.h"
#include "api/api_router.h"
#include "api/config/config_job.h"

namespace {

using nvconf::Job;
using nvconf::Op;

struct RouteContext {
    Op op;
};

nv_api_route_binding g_binding;

const RouteContext kGet{Op::get}, kValidate{Op::validate}, kSave{Op::save}, kRollback{Op::rollback},
    kHistory{Op::history}, kEntry{Op::entry}, kRestart{Op::restart};

bool takes_body(Op op) { return op == Op::validate || op == Op::save || op == Op::rollback || op == Op::restart; }
bool control_job(Op op) { return op == Op::save || op == Op::rollback || op == Op::restart; }

void answer(nv_api_request *request, const char *code, const char *message) {
    nv_api_respond_error(request, code, message, nullptr);
    nv_api_request_release(request);
}

/* A quoted version of 64 lower-case hexadecimal digits, and nothing else. */
bool quoted_version(const char *header, char *version) {
    if (header == nullptr || strlen(header) != 66 || header[0] != '"' || header[65] != '"') return false;
    memcpy(version, header + 1, 64);
    version[64] = '\0';
    return nv_config_version_valid(version);
}

/* The only member of an object, when it has exactly one string member of that name. */
cJSON *sole_string(cJSON *body, const char *name) {
    if (!cJSON_IsObject(body) || body->child == nullptr || body->child->next != nullptr) return nullptr;
    cJSON *member = body->child;
    if (member->string == nullptr || strcmp(member->string, name) != 0 || !cJSON_IsString(member)) return nullptr;
    return member;
}

void restart_sent(void *, nv_api_sent_callback *) { nvconf::restart_answer_sent(); }
nv_api_sent_callback g_restart_sent_callback{restart_sent, nullptr};

void config_complete(nv_api *api, void *argument, const nv_api_job_result *result) {
    auto *job = static_cast<Job *>(argument);
    nv_api_request *request = job->request;
    const bool restart_done = job->op == Op::restart && result->status == NV_API_JOB_OK && job->result != nullptr;
    if (api != nullptr && nv_api_request_active(request)) {
        switch (result->status) {
        case NV_API_JOB_OK:
            if (job->code != nullptr) {
                nv_api_respond_error(request, job->code, job->message.c_str(), job->details);
            } else if (job->result != nullptr) {
                if (job->etag[0] != '\0') {
                    const std::string tag = std::string("\"") + job->etag + "\"";
                    nv_api_response_header(request, "ETag", tag.c_str());
                }
                const bool restart = job->op == Op::restart;
                if (restart && nv_api_request_on_sent(request, &g_restart_sent_callback) != 0)
                    nvconf::restart_answer_sent();
                if (!nv_api_respond_json(request, restart ? 202 : 200, job->result) && restart)
                    nvconf::restart_answer_sent();
            } else {
                nv_api_respond_error(request, "deadline_exceeded",
                                     "the config request did not finish in time; nothing changed", nullptr);
            }
            break;
        case NV_API_JOB_EXPIRED:
            nv_api_respond_error(request, "deadline_exceeded",
                                 "the config request did not finish in time; nothing changed", nullptr);
            break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(request, "capability_unavailable", "the API is stopping; nothing changed", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(request, "busy", "the control executor is busy", nullptr);
            break;
        default:
            break;
        }
    } else if (restart_done) {
        nvconf::restart_answer_sent();
    }
    nv_api_request_release(request);
    delete job;
}

void config_cancel(nv_api_request *, void *argument) {
    auto *job = static_cast<Job *>(argument);
    nv_api_executor_cancel(job->executor, job->id);
}

void config_handle(nv_api_request *request, void *context) {
    const Op op = static_cast<const RouteContext *>(context)->op;
    char param_version[NV_CONFIG_STORE_VERSION_BYTES] = {};
    if (op == Op::entry) {
        const char *version = nv_api_request_param(request, "version");
        if (!nv_config_version_valid(version)) {
            answer(request, "invalid_request", "the version must be 64 lowercase hex digits");
            return;
        }
        memcpy(param_version, version, 64);
    }
    char if_match[NV_CONFIG_STORE_VERSION_BYTES] = {};
    if (op == Op::save || op == Op::rollback) {
        const char *header = nv_api_request_header(request, "If-Match");
        if (header == nullptr) {
            answer(request, "precondition_required", "If-Match is required: send the version from GET /v1/config");
            return;
        }
        if (!quoted_version(header, if_match)) {
            answer(request, "invalid_request", "If-Match must be one quoted version of 64 lowercase hex digits");
            return;
        }
    }

    cJSON *body = nullptr;
    if (takes_body(op)) {
        size_t length = 0;
        const char *bytes = nv_api_request_body(request, &length);
        const int status = nv_api_json_decode_strings(bytes, length, NV_CONFIG_STORE_MAX_BYTES, &body);
        const bool empty_restart = op == Op::restart && status == NV_API_JSON_EMPTY;
        if (status == NV_API_JSON_STRING_SIZE) {
            char message[96];
            snprintf(message, sizeof message, "the config text exceeds max_bytes (%u bytes)", NV_CONFIG_STORE_MAX_BYTES);
            answer(request, "request_too_large", message);
            return;
        }
        if (status == NV_API_JSON_NO_MEMORY) {
            answer(request, "internal_error", "out of memory");
            return;
        }
        if (status != NV_API_JSON_OK && !empty_restart) {
            answer(request, "invalid_request", nv_api_json_status_message(status));
            return;
        }
    }

    cJSON *member = nullptr;
    if (op == Op::validate || op == Op::save || op == Op::rollback) {
        const char *name = op == Op::rollback ? "version" : "text";
        member = sole_string(body, name);
        if (member == nullptr) {
            const std::string message = std::string("the request body must be {\"") + name + "\": string}";
            cJSON_Delete(body);
            answer(request, "invalid_request", message.c_str());
            return;
        }
        if (op == Op::rollback && !nv_config_version_valid(member->valuestring)) {
            cJSON_Delete(body);
            answer(request, "invalid_request", "version must be 64 lowercase hex digits");
            return;
        }
    }
    if (op == Op::restart && body != nullptr && (!cJSON_IsObject(body) || body->child != nullptr)) {
        cJSON_Delete(body);
        answer(request, "invalid_request", "the request body must be the empty JSON object {}");
        return;
    }

    Job *job = new (std::nothrow) Job;
    if (job == nullptr) {
        cJSON_Delete(body);
        answer(request, "internal_error", "out of memory");
        return;
    }
    job->request = request;
    job->op = op;
    memcpy(job->if_match, if_match, sizeof if_match);
    if (op == Op::entry) memcpy(job->version, param_version, sizeof param_version);
    if (op == Op::rollback) memcpy(job->version, member->valuestring, 64);
    if (op == Op::validate || op == Op::save) {
        job->text = member->valuestring;
        job->length = strlen(member->valuestring);
        member->valuestring = nullptr;
    }
    cJSON_Delete(body);

    job->executor = g_binding.executor();
    if (job->executor == nullptr) {
        delete job;
        answer(request, "capability_unavailable", "the API executor is not running");
        return;
    }
    const bool control = control_job(op);
    const nv_api_job_spec spec{control ? NV_API_JOB_CONTROL : NV_API_JOB_CALL,
                               control ? NV_API_CLASS_NORMAL : NV_API_CLASS_CALL,
                               0,
                               nvconf::work,
                               config_complete,
                               job};
    const int rc = nv_api_executor_submit(job->executor, &spec, &job->id);
    if (rc != 0) {
        delete job;
        if (rc == ESHUTDOWN) answer(request, "capability_unavailable", "the API is stopping");
        else if (rc == EBUSY) answer(request, "busy", "the executor queue is full");
        else answer(request, "internal_error", "the config request could not be queued");
        return;
    }
    const nv_api_request_hooks hooks{nullptr, config_cancel};
    nv_api_request_set_hooks(request, &hooks, job);
}

} /* namespace */

nvconf::Job::~Job() {
    free(text);
    cJSON_Delete(details);
    cJSON_Delete(result);
}

void nvconf::Job::fail(const char *error_code, std::string text_of_error, cJSON *error_details) {
    code = error_code;
    message = std::move(text_of_error);
    cJSON_Delete(details);
    details = error_details;
}

int nv_api_engine_config_register(const nv_api_route_binding *binding) {
    if (binding == nullptr || binding->executor == nullptr) return EINVAL;
    g_binding = *binding;
    const nv_api_route routes[] = {
        {NV_API_GET, "/v1/config", NV_API_BODY_NONE, 0, nullptr, 5000, config_handle, const_cast<RouteContext *>(&kGet)},
        {NV_API_POST, "/v1/config/validate", NV_API_BODY_JSON, 1048576, nullptr, 5000, config_handle,
         const_cast<RouteContext *>(&kValidate)},
        {NV_API_PUT, "/v1/config", NV_API_BODY_JSON, 1048576, nullptr, 5000, config_handle,
         const_cast<RouteContext *>(&kSave)},
        {NV_API_GET, "/v1/config/history", NV_API_BODY_NONE, 0, nullptr, 5000, config_handle,
         const_cast<RouteContext *>(&kHistory)},
        {NV_API_GET, "/v1/config/history/{version}", NV_API_BODY_NONE, 0, nullptr, 5000, config_handle,
         const_cast<RouteContext *>(&kEntry)},
        {NV_API_POST, "/v1/config/rollback", NV_API_BODY_JSON, 65536, nullptr, 5000, config_handle,
         const_cast<RouteContext *>(&kRollback)},
        {NV_API_POST, "/v1/engine/restart", NV_API_BODY_JSON, 65536, nullptr, 5000, config_handle,
         const_cast<RouteContext *>(&kRestart)},
    };
    for (const nv_api_route &route : routes) {
        const int rc = nv_api_route_register(&route);
        if (rc != 0) return rc;
    }
    return 0;
}
