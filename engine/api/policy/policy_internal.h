/* Shared pieces of the policy routes: the record of one service call, and the JSON and error
 * answers built from it. */
#pragma once

#include <cstddef>
#include <cstdint>

#include <cjson/cJSON.h>

#include "api/api_router.h"
#include "api/pages/service_pages.h"
#include "api/route_families.h"

/* One call of a policy service and what came back. */
struct policy_call {
    int result; /* the call itself: 0 ran */
    int32_t status; /* the policy result code */
    bool malformed;
    nv_api_policy_answer answer;
};

extern nv_api_route_binding g_policy_binding;

/* Calls service with the request page and checks the answer as asked. */
void policy_call_run(policy_call *call, const char *service, const uint8_t *page, size_t length, int asked,
                     int operation, const char *transaction_id);

/* The status and transaction objects; null when out of memory. message may be null. */
cJSON *policy_status_json(const nv_api_policy_status &status);
cJSON *policy_transaction_json(const nv_api_policy_transaction &transaction, const char *message);

/* The answers shared by reads and publications. */
void policy_answer_call_failure(nv_api_request *request, int result);
void policy_answer_malformed(nv_api_request *request);
/* The API error of a result code, with details.reason and details.transaction (when given). */
void policy_answer_result(nv_api_request *request, uint32_t result, const char *message,
                          const nv_api_policy_transaction *transaction);
/* 200 or 202 with the transaction and its ETag or Location header. */
void policy_answer_transaction(nv_api_request *request, int status, const nv_api_policy_transaction &transaction,
                               const char *message);

/* Request checks: a UUID lowered into out[37], and a quoted etag copied into out[33]. */
bool policy_transaction_id(const char *text, char out[37]);
bool policy_if_match(const char *header, char out[33]);

/* Starts a publish (artefact) or rollback job with a built command page it takes over. */
void policy_publication_start(nv_api_request *request, int operation, const char *transaction_id, uint8_t *page,
                              size_t length);
