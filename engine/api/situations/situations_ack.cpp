/* POST /v1/situations/ack: settled situations leave the plug-in's queue. */
#include <cstring>
#include <new>

#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/pages/service_pages.h"
#include "api/service/api_service.h"
#include "api/situations/situations_internal.h"

namespace {

struct ack_job {
    nv_api_request *request;
    const nv_api_route_binding *binding;
    nv_api_executor *executor;
    uint64_t id;
    uint64_t other_epoch; /* ids of another epoch than the first: only counted */
    uint8_t page[NV_API_SITUATIONS_REQUEST_BYTES + 8 * NV_API_SITUATIONS_MAX_ENTRIES];
    size_t page_length;
    uint8_t answer[NV_API_SITUATIONS_ACK_ANSWER_BYTES];
    nv_api_service_outcome outcome;
    bool called;
};

void answer_failure(nv_api_request *request, const nv_api_failure &failure)
{
    nv_api_respond_failure(request, &failure);
}

void refuse(nv_api_request *request, const char *message)
{
    nv_api_respond_error(request, "invalid_request", message, nullptr);
}

/* Fills the record's request page from the body; false after answering the refusal. */
bool read_ids(nv_api_request *request, ack_job *record)
{
    size_t length = 0;
    const char *bytes = nv_api_request_body(request, &length);
    cJSON *body = nullptr;
    int status = nv_api_json_decode(bytes, length, &body);
    if (status == NV_API_JSON_NO_MEMORY) {
        answer_failure(request, nv_api_situations_no_memory);
        return false;
    }
    if (status != NV_API_JSON_OK) {
        refuse(request, nv_api_json_status_message(status));
        return false;
    }
    static const char *const allowed[] = {"situation_ids", nullptr};
    const char *unexpected = nullptr;
    const cJSON *ids = cJSON_GetObjectItemCaseSensitive(body, "situation_ids");
    bool ok = false;
    if (!cJSON_IsObject(body) || !ids || !nv_api_json_only_keys(body, allowed, &unexpected)) {
        refuse(request, "the body must be an object with situation_ids only");
    } else if (!cJSON_IsArray(ids) || cJSON_GetArraySize(ids) < 1 ||
               cJSON_GetArraySize(ids) > int(NV_API_SITUATIONS_MAX_ENTRIES)) {
        refuse(request, "situation_ids must be an array of 1 to 256 ids");
    } else {
        uint64_t sequences[NV_API_SITUATIONS_MAX_ENTRIES];
        size_t n = 0;
        uint64_t first_epoch = 0;
        ok = true;
        const cJSON *id;
        cJSON_ArrayForEach(id, ids)
        {
            uint64_t epoch, sequence;
            const char *text = cJSON_GetStringValue(id);
            if (!text || !nv_api_situation_id_parse(text, strlen(text), &epoch, &sequence)) {
                ok = false;
                break;
            }
            if (first_epoch == 0) first_epoch = epoch;
            if (epoch == first_epoch) sequences[n++] = sequence;
            else ++record->other_epoch;
        }
        int encoded = ok ? nv_api_situations_ack_encode(first_epoch, sequences, n, record->page, sizeof record->page) : 0;
        if (!ok) {
            refuse(request, "every situation_id is 32 lowercase hex characters");
        } else if (encoded < 0) {
            refuse(request, "the acknowledgement could not be encoded");
            ok = false;
        } else {
            record->page_length = size_t(encoded);
        }
    }
    cJSON_Delete(body);
    return ok;
}

int ack_work(nv_api_job *job, void *argument)
{
    auto *record = static_cast<ack_job *>(argument);
    if (job->step != NV_API_STEP_RUN) return 0;
    record->outcome = nv_api_service_call(record->binding->telemetry, "situations.ack", record->page,
                                          record->page_length, record->answer, sizeof record->answer);
    record->called = true;
    return 0;
}

void answer_outcome(nv_api_request *request, const ack_job &record)
{
    if (record.outcome.result != 0) return answer_failure(request, nv_api_situations_call_failure(record.outcome.result));
    nv_api_situations_ack ack;
    if (nv_api_situations_ack_check(record.outcome.status, record.answer, record.outcome.length, &ack) != 0)
        return answer_failure(request, nv_api_situations_malformed);
    if (ack.missing) return answer_failure(request, nv_api_situations_queue_unavailable);
    cJSON *data = cJSON_CreateObject();
    if (!data || !cJSON_AddNumberToObject(data, "acked", ack.acked) ||
        !cJSON_AddNumberToObject(data, "unknown", double(uint64_t(ack.unknown) + record.other_epoch)) ||
        !cJSON_AddNumberToObject(data, "queued", ack.queued)) {
        cJSON_Delete(data);
        return answer_failure(request, nv_api_situations_no_memory);
    }
    nv_api_respond_json(request, 200, data);
    cJSON_Delete(data);
}

void ack_complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *record = static_cast<ack_job *>(argument);
    if (api && nv_api_request_active(record->request)) {
        if (result->status != NV_API_JOB_OK) answer_failure(record->request, nv_api_situations_job_failure(result->status));
        else if (!record->called) answer_failure(record->request, nv_api_situations_job_failure(NV_API_JOB_EXPIRED));
        else answer_outcome(record->request, *record);
    }
    nv_api_request_release(record->request);
    delete record;
}

void ack_cancel(nv_api_request *, void *argument)
{
    auto *record = static_cast<ack_job *>(argument);
    nv_api_executor_cancel(record->executor, record->id);
}

} // namespace

void nv_api_situations_ack_handle(nv_api_request *request, void *context)
{
    auto *binding = static_cast<const nv_api_route_binding *>(context);
    nv_api_service *service = binding->service();
    nv_api_executor *executor = service ? nv_api_service_executor(service) : nullptr;
    if (!executor) {
        nv_api_respond_error(request, "capability_unavailable", "the API executor is not running", nullptr);
        nv_api_request_release(request);
        return;
    }
    auto *record = new (std::nothrow) ack_job{};
    if (!record) {
        answer_failure(request, nv_api_situations_no_memory);
        nv_api_request_release(request);
        return;
    }
    record->request = request;
    record->binding = binding;
    record->executor = executor;
    if (!read_ids(request, record)) {
        delete record;
        nv_api_request_release(request);
        return;
    }
    nv_api_job_spec spec{NV_API_JOB_CONTROL, NV_API_CLASS_NORMAL, 0, ack_work, ack_complete, record};
    int rc = nv_api_executor_submit(executor, &spec, &record->id);
    if (rc != 0) {
        delete record;
        answer_failure(request, nv_api_situations_submit_failure(rc));
        nv_api_request_release(request);
        return;
    }
    nv_api_request_hooks hooks{nullptr, ack_cancel};
    nv_api_request_set_hooks(request, &hooks, record);
}
