/* POST /v1/operations: read-only operations run as call jobs, everything else as control jobs;
 * the reply is relayed member by member from the job's output buffer. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/api_executor.h"
#include "api/api_router.h"
#include "api/operations/api_operations.h"
#include "api/route_families.h"

namespace {

/* One byte past the 1 MiB reply cap, so a reply that reaches the cap is seen as cut. */
constexpr size_t kReplyCapacity = 1024u * 1024u + 1u;

nv_api_route_binding g_binding;

struct operation_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    cJSON *body;
    nv_api_operation_run run;
};

void release(operation_job *record)
{
    nv_api_request_release(record->request);
    cJSON_Delete(record->body);
    delete record;
}

int work(nv_api_job *job, void *argument)
{
    auto *record = static_cast<operation_job *>(argument);
    if (job->step == NV_API_STEP_STOP || !job->output) return 0;
    nv_api_operation_execute(&record->run, static_cast<char *>(job->output), kReplyCapacity);
    return 0;
}

std::string span_text(const char *reply, const nv_api_json_span &span)
{
    return std::string(reply + span.offset, span.length);
}

bool span_is_object(const char *reply, const nv_api_json_span &span)
{
    return span.length != 0 && reply[span.offset] == '{';
}

/* A string member of the object at span, decoded; null when absent or not a string. */
char *object_string(const char *reply, const nv_api_json_span &span, const char *name)
{
    if (!span_is_object(reply, span)) return nullptr;
    const char *cursor = reply + span.offset;
    nv_api_json_span member;
    const char *const names[] = {name};
    if (!nv_api_json_scan_object(&cursor, reply + span.offset + span.length, reply, names, &member, 1)) return nullptr;
    return member.length ? nv_api_json_span_decode(reply, member.offset, member.length) : nullptr;
}

/* details: operation_code and operation_error as the reply gave them; null when out of memory. */
cJSON *error_details(const nv_api_operation_run &run, const char *reply, const char *operation_code)
{
    cJSON *details = cJSON_CreateObject();
    if (!details) return nullptr;
    bool ok = true;
    if (operation_code) ok = cJSON_AddStringToObject(details, "operation_code", operation_code) != nullptr;
    if (ok && run.error.length) {
        ok = cJSON_AddRawToObject(details, "operation_error", span_text(reply, run.error).c_str()) != nullptr;
    } else if (ok && run.message.length) {
        cJSON *wrapped = cJSON_AddObjectToObject(details, "operation_error");
        ok = wrapped && cJSON_AddRawToObject(wrapped, "message", span_text(reply, run.message).c_str());
    }
    if (!ok) {
        cJSON_Delete(details);
        return nullptr;
    }
    return details;
}

/* The message of an error verdict: error.message, the error string, the message member. */
char *error_message(const nv_api_operation_run &run, const char *reply)
{
    if (run.error.length) {
        if (span_is_object(reply, run.error)) return object_string(reply, run.error, "message");
        return nv_api_json_span_decode(reply, run.error.offset, run.error.length);
    }
    if (run.message.length) return nv_api_json_span_decode(reply, run.message.offset, run.message.length);
    return nullptr;
}

/* 202 when geoip.reload says its reload was accepted or is pending. */
int success_status(const nv_api_operation_run &run, const char *reply)
{
    if (strcmp(run.cmd, "geoip.reload") != 0) return 200;
    char *outcome = object_string(reply, run.data, "outcome");
    bool later = outcome && (strcmp(outcome, "accepted") == 0 || strcmp(outcome, "pending") == 0);
    free(outcome);
    return later ? 202 : 200;
}

void answer_success(nv_api_request *request, const nv_api_operation_run &run, const char *reply)
{
    cJSON *data;
    if (run.verdict == NV_API_REPLY_BARE) data = cJSON_CreateRaw(span_text(reply, run.reply).c_str());
    else if (run.data.length) data = cJSON_CreateRaw(span_text(reply, run.data).c_str());
    else data = cJSON_CreateNull();
    if (!data) {
        nv_api_respond_error(request, "internal_error", "no memory for the operation", nullptr);
        return;
    }
    nv_api_respond_json(request, success_status(run, reply), data);
    cJSON_Delete(data);
}

/* The failure a dispatch status or verdict names, or null when the reply is to be relayed. */
void failure_of(const nv_api_operation_run &run, const char **code, const char **message)
{
    *code = nullptr;
    if (run.dispatch_status == NV_TELEMETRY_DISPATCH_NOT_OFFERED) {
        *code = "capability_unavailable";
        *message = "the owner of this operation is not enabled or the engine is not accepting control calls";
    } else if (run.dispatch_status == NV_TELEMETRY_DISPATCH_UNKNOWN) {
        if (run.row && run.row->owner == NV_API_OWNER_MODULE) {
            *code = "capability_unavailable";
            *message = "the module that owns this operation is not loaded";
        } else {
            *code = "unknown_operation";
            *message = "no operation has this name";
        }
    } else if (run.dispatch_status >= NV_TELEMETRY_DISPATCH_UNKNOWN) {
        *code = "internal_error";
        *message = "the operation could not be dispatched";
    } else if (run.verdict == NV_API_REPLY_UNRECOGNISED) {
        *code = "internal_error";
        *message = "the operation returned an unrecognised status";
    }
}

void answer_reply(nv_api_request *request, const nv_api_operation_run &run, const char *reply)
{
    if (!reply || run.reply_length < 0) {
        nv_api_respond_error(request, "internal_error", "the operation produced no response", nullptr);
        return;
    }
    if (run.verdict == NV_API_REPLY_MALFORMED) {
        nv_api_respond_error(request, "internal_error", "the operation returned malformed JSON", nullptr);
        return;
    }
    const char *code, *message;
    failure_of(run, &code, &message);
    if (!code && run.verdict != NV_API_REPLY_ERROR) return answer_success(request, run, reply);

    char *operation_code = object_string(reply, run.error, "code");
    char *reported = nullptr;
    if (!code) {
        code = nv_api_operation_error_code(operation_code);
        reported = error_message(run, reply);
        message = reported ? reported : "the operation reported an error";
    }
    cJSON *details = error_details(run, reply, operation_code);
    if (details) nv_api_respond_error(request, code, message, details);
    else nv_api_respond_error(request, "internal_error", "the operation error could not be reported", nullptr);
    cJSON_Delete(details);
    free(reported);
    free(operation_code);
}

void complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *record = static_cast<operation_job *>(argument);
    if (api && nv_api_request_active(record->request)) {
        nv_api_request *request = record->request;
        switch (result->status) {
        case NV_API_JOB_OK:
            answer_reply(request, record->run, static_cast<const char *>(result->output));
            break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(request, "capability_unavailable", "the API is stopping; the operation did not run",
                                 nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(request, "busy", "no operation buffer is available", nullptr);
            break;
        default:
            nv_api_respond_error(request, "deadline_exceeded", "the operation did not complete in time", nullptr);
        }
    }
    release(record);
}

void cancel(nv_api_request *, void *argument)
{
    auto *record = static_cast<operation_job *>(argument);
    nv_api_executor_cancel(record->executor, record->id);
}

void answer_now(nv_api_request *request, const char *code, const char *message, cJSON *details = nullptr)
{
    nv_api_respond_error(request, code, message, details);
    cJSON_Delete(details);
    nv_api_request_release(request);
}

/* The parsed body, or null after answering the request's error. */
cJSON *read_body(nv_api_request *request)
{
    size_t length = 0;
    const char *bytes = nv_api_request_body(request, &length);
    cJSON *body = nullptr;
    int status = nv_api_json_decode(bytes, length, &body);
    if (status != NV_API_JSON_OK) {
        answer_now(request, status == NV_API_JSON_NO_MEMORY ? "internal_error" : "invalid_request",
                   nv_api_json_status_message(status));
        return nullptr;
    }
    static const char *const allowed[] = {"cmd", "args", nullptr};
    const char *unexpected = nullptr;
    if (!cJSON_IsObject(body)) {
        answer_now(request, "invalid_request", "the request body must be a JSON object");
    } else if (!nv_api_json_only_keys(body, allowed, &unexpected)) {
        cJSON *details = cJSON_CreateObject();
        if (details && !cJSON_AddStringToObject(details, "field", unexpected)) {
            cJSON_Delete(details);
            details = nullptr;
        }
        answer_now(request, "invalid_request", "unknown request member", details);
    } else {
        const char *cmd = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(body, "cmd"));
        if (cmd && *cmd) return body;
        answer_now(request, "invalid_request", "cmd must be a nonempty string");
    }
    cJSON_Delete(body);
    return nullptr;
}

void operations_handler(nv_api_request *request, void *)
{
    cJSON *body = read_body(request);
    if (!body) return;
    nv_api_executor *executor = g_binding.executor();
    if (!executor) {
        cJSON_Delete(body);
        return answer_now(request, "capability_unavailable", "the operation executor is not running");
    }
    auto *record = new (std::nothrow) operation_job{};
    if (!record) {
        cJSON_Delete(body);
        return answer_now(request, "internal_error", "no memory for the operation");
    }
    const char *cmd = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(body, "cmd"));
    const nv_api_operation_row *row = nv_api_operation_find(cmd);
    record->request = request;
    record->executor = executor;
    record->body = body;
    record->run.telemetry = static_cast<nv_telemetry *>(g_binding.telemetry);
    record->run.cmd = cmd;
    record->run.args = cJSON_GetObjectItemCaseSensitive(body, "args");
    record->run.row = row;
    record->run.reply_length = -1;
    record->run.dispatch_status = NV_TELEMETRY_DISPATCH_INVALID;
    record->run.verdict = NV_API_REPLY_MALFORMED;
    bool reads = row && row->op_class == NV_API_OPERATION_READ;
    nv_api_job_spec spec = reads ? nv_api_job_spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 1, work, complete, record}
                                 : nv_api_job_spec{NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, 1, work, complete, record};
    int rc = nv_api_executor_submit(executor, &spec, &record->id);
    if (rc != 0) {
        cJSON_Delete(body);
        delete record;
        if (rc == EBUSY) return answer_now(request, "busy", "the operation executor is full");
        if (rc == ESHUTDOWN) return answer_now(request, "capability_unavailable", "the API is stopping");
        return answer_now(request, "internal_error", "the operation could not be scheduled");
    }
    nv_api_request_hooks hooks{nullptr, cancel};
    nv_api_request_set_hooks(request, &hooks, record);
}

} // namespace

int nv_api_operations_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->executor) return EINVAL;
    g_binding = *binding;
    nv_api_route route{NV_API_POST, "/v1/operations", NV_API_BODY_JSON, 64u * 1024u, nullptr, 5000, operations_handler,
                       nullptr};
    return nv_api_route_register(&route);
}
