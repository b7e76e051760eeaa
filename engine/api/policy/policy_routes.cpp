/* The policy routes: request checks, the status and transaction reads, and registration. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/api_executor.h"
#include "api/api_json.h"
#include "api/pages/service_call.h"
#include "api/policy/policy_internal.h"

namespace {

constexpr uint32_t kArtefactLimit = NV_API_POLICY_ARTEFACT_MAX;
constexpr uint32_t kRollbackBodyLimit = 64u * 1024u;

const char kBadId[] = "the transaction id must be a UUID (8-4-4-4-12 hexadecimal digits)";
const char kEmptyObject[] = "the request body must be the empty JSON object {}";

struct read_job {
    nv_api_request *request;
    nv_api_executor *executor;
    uint64_t id;
    bool transaction;
    char transaction_id[37];
    bool ran;
    policy_call call;
};

int read_work(nv_api_job *job, void *argument)
{
    auto *r = static_cast<read_job *>(argument);
    if (job->step == NV_API_STEP_STOP) return 0;
    nv_api_policy_request request{NV_API_POLICY_READ, false, r->transaction ? r->transaction_id : nullptr,
                                  nullptr, nullptr, 0};
    uint8_t page[NV_API_POLICY_REQUEST_HEADER];
    if (nv_api_policy_request_encode(&request, page, sizeof page) < 0) return 0;
    r->ran = true;
    if (r->transaction)
        policy_call_run(&r->call, "signatures.policy.transaction", page, sizeof page, NV_API_POLICY_ASKED_TRANSACTION,
                        0, r->transaction_id);
    else
        policy_call_run(&r->call, "signatures.policy.status", page, sizeof page, NV_API_POLICY_ASKED_STATUS, 0,
                        nullptr);
    return 0;
}

void answer_status(nv_api_request *request, const nv_api_policy_status &status)
{
    cJSON *data = policy_status_json(status);
    if (!data) {
        nv_api_respond_error(request, "internal_error", "the policy status could not be encoded", nullptr);
        return;
    }
    if (*status.etag) nv_api_response_header(request, "ETag", (std::string("\"") + status.etag + "\"").c_str());
    nv_api_respond_json(request, 200, data);
    cJSON_Delete(data);
}

void answer_read(nv_api_request *request, const read_job &r)
{
    const policy_call &call = r.call;
    if (!r.ran) return (void)nv_api_respond_error(request, "internal_error", "the policy query did not run", nullptr);
    if (call.result != 0) return policy_answer_call_failure(request, call.result);
    if (call.malformed) return policy_answer_malformed(request);
    if (call.answer.result != 0) return policy_answer_result(request, call.answer.result, call.answer.message, nullptr);
    if (r.transaction) return policy_answer_transaction(request, 200, call.answer.transaction, call.answer.message);
    answer_status(request, call.answer.status);
}

void read_complete(nv_api *api, void *argument, const nv_api_job_result *result)
{
    auto *r = static_cast<read_job *>(argument);
    if (api && nv_api_request_active(r->request)) {
        nv_api_request *request = r->request;
        switch (result->status) {
        case NV_API_JOB_OK: answer_read(request, *r); break;
        case NV_API_JOB_SHUT_DOWN:
            nv_api_respond_error(request, "capability_unavailable", "the API is stopping", nullptr);
            break;
        case NV_API_JOB_NO_MEMORY:
            nv_api_respond_error(request, "busy", "the policy query capacity is in use", nullptr);
            break;
        default:
            nv_api_respond_error(request, "deadline_exceeded", "the policy query did not finish in time", nullptr);
        }
    }
    nv_api_request_release(r->request);
    delete r;
}

void read_cancel(nv_api_request *, void *argument)
{
    auto *r = static_cast<read_job *>(argument);
    nv_api_executor_cancel(r->executor, r->id);
}

void start_read(nv_api_request *request, const char *transaction_id)
{
    nv_api_executor *executor = g_policy_binding.executor();
    if (!executor) return nv_api_service_refuse(request, "capability_unavailable", "the API executor is not running");
    auto *r = new (std::nothrow) read_job{};
    if (!r) return nv_api_service_refuse(request, "internal_error", "out of memory");
    r->request = request;
    r->executor = executor;
    r->transaction = transaction_id != nullptr;
    if (transaction_id) memcpy(r->transaction_id, transaction_id, sizeof r->transaction_id);
    nv_api_job_spec spec{NV_API_JOB_CALL, NV_API_CLASS_CALL, 0, read_work, read_complete, r};
    int rc = nv_api_executor_submit(executor, &spec, &r->id);
    if (rc != 0) {
        delete r;
        if (rc == EBUSY) return nv_api_service_refuse(request, "busy", "the policy query capacity is in use");
        if (rc == ESHUTDOWN) return nv_api_service_refuse(request, "capability_unavailable", "the API is stopping");
        return nv_api_service_refuse(request, "internal_error", "the policy query could not be queued");
    }
    nv_api_request_hooks hooks{nullptr, read_cancel};
    nv_api_request_set_hooks(request, &hooks, r);
}

void status_handler(nv_api_request *request, void *) { start_read(request, nullptr); }

void transaction_handler(nv_api_request *request, void *)
{
    char id[37];
    if (!policy_transaction_id(nv_api_request_param(request, "uuid"), id))
        return nv_api_service_refuse(request, "invalid_request", kBadId);
    start_read(request, id);
}

/* The etag of If-Match, or false after answering why it is refused. */
bool if_match(nv_api_request *request, char etag[33])
{
    const char *header = nv_api_request_header(request, "If-Match");
    if (!header) {
        nv_api_service_refuse(request, "invalid_request", "If-Match is required: send the policy_etag from GET /v1/policy");
        return false;
    }
    if (policy_if_match(header, etag)) return true;
    nv_api_service_refuse(request, "invalid_request", "If-Match must be one quoted policy_etag of 32 lowercase hex digits");
    return false;
}

/* Builds the command page and hands it to a publication job. */
void start_command(nv_api_request *request, int operation, const char *id, const char *etag, const void *artefact,
                   size_t length)
{
    size_t size = NV_API_POLICY_REQUEST_HEADER + length;
    auto *page = static_cast<uint8_t *>(malloc(size));
    if (!page) return nv_api_service_refuse(request, "internal_error", "out of memory");
    nv_api_policy_request command{NV_API_POLICY_COMMAND, false, id, etag, artefact, length};
    int built = nv_api_policy_request_encode(&command, page, size);
    if (built < 0) {
        free(page);
        return nv_api_service_refuse(request, "internal_error", "out of memory");
    }
    policy_publication_start(request, operation, id, page, size_t(built));
}

void artefact_handler(nv_api_request *request, void *)
{
    char id[37], etag[33];
    if (!policy_transaction_id(nv_api_request_param(request, "uuid"), id))
        return nv_api_service_refuse(request, "invalid_request", kBadId);
    if (!if_match(request, etag)) return;
    size_t length = 0;
    const char *body = nv_api_request_body(request, &length);
    if (length > kArtefactLimit) return nv_api_service_refuse(request, "request_too_large", "the policy artifact exceeds 1 MiB");
    start_command(request, NV_API_POLICY_PUBLISH, id, etag, body, length);
}

void rollback_handler(nv_api_request *request, void *)
{
    char id[37], etag[33];
    if (!policy_transaction_id(nv_api_request_param(request, "uuid"), id))
        return nv_api_service_refuse(request, "invalid_request", kBadId);
    size_t length = 0;
    const char *bytes = nv_api_request_body(request, &length);
    if (length == 0) return nv_api_service_refuse(request, "invalid_request", kEmptyObject);
    cJSON *body = nullptr;
    int status = nv_api_json_decode(bytes, length, &body);
    if (status == NV_API_JSON_NO_MEMORY) return nv_api_service_refuse(request, "internal_error", "out of memory");
    if (status != NV_API_JSON_OK) return nv_api_service_refuse(request, "invalid_request", nv_api_json_status_message(status));
    bool empty_object = cJSON_IsObject(body) && body->child == nullptr;
    cJSON_Delete(body);
    if (!empty_object) return nv_api_service_refuse(request, "invalid_request", kEmptyObject);
    if (!if_match(request, etag)) return;
    start_command(request, NV_API_POLICY_ROLLBACK, id, etag, nullptr, 0);
}

} // namespace

int nv_api_policy_register(const nv_api_route_binding *binding)
{
    if (!binding || !binding->telemetry || !binding->executor) return EINVAL;
    g_policy_binding = *binding;
    const nv_api_route routes[] = {
        {NV_API_GET, "/v1/policy", NV_API_BODY_NONE, 0, nullptr, 2000, status_handler, nullptr},
        {NV_API_PUT, "/v1/policy/transactions/{uuid}/artifact", NV_API_BODY_OCTETS, kArtefactLimit, nullptr, 5000,
         artefact_handler, nullptr},
        {NV_API_POST, "/v1/policy/transactions/{uuid}/rollback", NV_API_BODY_JSON, kRollbackBodyLimit, nullptr, 5000,
         rollback_handler, nullptr},
        {NV_API_GET, "/v1/policy/transactions/{uuid}", NV_API_BODY_NONE, 0, nullptr, 2000, transaction_handler, nullptr},
    };
    for (const nv_api_route &route : routes) {
        int rc = nv_api_route_register(&route);
        if (rc != 0) return rc;
    }
    return 0;
}
