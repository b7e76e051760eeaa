/* What the situations stream, the acknowledgement route and the capability section share. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "api/api_router.h"
#include "api/pages/service_call.h"
#include "api/route_families.h"

#define NV_API_SITUATION_ID_CHARS 32u

/* Named failures of the situations routes. */
extern const nv_api_failure nv_api_situations_no_memory;
extern const nv_api_failure nv_api_situations_queue_unavailable;
extern const nv_api_failure nv_api_situations_malformed;

/* A situation id: 32 lowercase hexadecimal characters, the epoch then the sequence number, both
 * nonzero. False for anything else. */
bool nv_api_situation_id_parse(const char *text, size_t length, uint64_t *epoch, uint64_t *sequence);
/* Writes the 32 characters and a NUL. */
void nv_api_situation_id_format(uint64_t epoch, uint64_t sequence, char out[NV_API_SITUATION_ID_CHARS + 1]);
/* 16 lowercase hexadecimal digits and a NUL. */
void nv_api_situation_epoch_format(uint64_t epoch, char out[17]);

/* The failure of a service call that did not run (result not 0). */
nv_api_failure nv_api_situations_call_failure(int result);
/* The failure a finished job reports when its status is not OK. */
nv_api_failure nv_api_situations_job_failure(int status);
/* The failure of a refused submission (errno value). */
nv_api_failure nv_api_situations_submit_failure(int error);

void nv_api_situations_events_handle(nv_api_request *request, void *binding);
void nv_api_situations_ack_handle(nv_api_request *request, void *binding);
