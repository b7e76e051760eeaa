/* Running an operation on the control thread and reading the shape of its reply. */
#include <cstring>

#include "api/operations/api_operations.h"

namespace {

bool ends_with(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

/* The reply must be a single object; anything around it but white space makes it malformed. */
void classify(nv_api_operation_run *run, const char *reply)
{
    const char *cursor = reply;
    const char *end = reply + run->reply_length;
    nv_api_json_skip_space(&cursor, end);
    const char *start = cursor;
    static const char *const names[] = {"status", "data", "error", "message"};
    nv_api_json_span spans[4];
    if (!nv_api_json_scan_object(&cursor, end, reply, names, spans, 4)) return;
    run->reply = nv_api_json_span{size_t(start - reply), size_t(cursor - start)};
    nv_api_json_skip_space(&cursor, end);
    if (cursor != end) return;
    run->data = spans[1];
    run->error = spans[2];
    run->message = spans[3];
    const nv_api_json_span &status = spans[0];
    if (status.length == 0 && run->error.length == 0 && run->dispatch_status == NV_TELEMETRY_DISPATCH_OK)
        run->verdict = NV_API_REPLY_BARE;
    else if (nv_api_json_span_is(reply, status.offset, status.length, "\"ok\""))
        run->verdict = NV_API_REPLY_OK;
    else if (nv_api_json_span_is(reply, status.offset, status.length, "\"error\""))
        run->verdict = NV_API_REPLY_ERROR;
    else
        run->verdict = NV_API_REPLY_UNRECOGNISED;
}

} // namespace

const char *nv_api_operation_error_code(const char *operation_code)
{
    if (!operation_code) return "invalid_request";
    if (ends_with(operation_code, "RESPONSE_TOO_LARGE")) return "response_too_large";
    if (ends_with(operation_code, "_NOT_FOUND")) return "not_found";
    if (ends_with(operation_code, "_UNAVAILABLE")) return "capability_unavailable";
    if (ends_with(operation_code, "_BUSY")) return "busy";
    if (ends_with(operation_code, "_INTERNAL")) return "internal_error";
    if (strcmp(operation_code, "HANDLER_ERROR") == 0) return "internal_error";
    return "invalid_request";
}

void nv_api_operation_execute(nv_api_operation_run *run, char *reply, size_t capacity)
{
    run->reply_length = nv_telemetry_dispatch(run->telemetry, run->cmd, run->args, reply, capacity,
                                              &run->dispatch_status);
    run->verdict = NV_API_REPLY_MALFORMED;
    if (run->reply_length < 0 || size_t(run->reply_length) >= capacity) return;
    classify(run, reply);
}
