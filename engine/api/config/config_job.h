/* One configuration request between the loop thread, which checks and answers it, and the
 * control thread, which does the work. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <cjson/cJSON.h>

#include "api/api_engine_config.h"
#include "api/api_executor.h"
#include "api/api_router.h"
#include "api/config/config_store.h"

namespace nvconf {

enum class Op { get, validate, save, rollback, history, entry, restart };

struct Job {
    nv_api_request *request = nullptr;
    nv_api_executor *executor = nullptr;
    uint64_t id = 0;
    Op op = Op::get;
    char if_match[NV_CONFIG_STORE_VERSION_BYTES] = {};
    char *text = nullptr; /* owned */
    size_t length = 0;
    char version[NV_CONFIG_STORE_VERSION_BYTES] = {};

    /* Outcome: an error code, or a result; etag when the answer names a version. */
    const char *code = nullptr;
    std::string message;
    cJSON *details = nullptr;
    cJSON *result = nullptr;
    char etag[NV_CONFIG_STORE_VERSION_BYTES] = {};

    ~Job();
    void fail(const char *error_code, std::string text, cJSON *error_details = nullptr);
};

/* The control-thread work of every configuration job. */
int work(nv_api_job *job, void *argument);

/* Runs one operation with the lock (when it takes one) already held. */
void run_operation(Job *job, nv_api_job *step);

/* Parses and checks a candidate text. current is the file as read (or null); on success the
 * candidate tree is returned (cJSON_Delete), otherwise null with the job failed. */
cJSON *accept_candidate(Job *job, const nv_config_file *current);

/* Process-wide hooks set by the engine: the live-apply function, and the restart hand-over. */
nv_api_engine_config_apply_fn apply_function();
/* Arms the restart deadline at now + 2,000 ms unless one is armed already. */
void restart_accept(uint64_t now_ms);
void restart_answer_sent();

/* True when the API service's last reload of its section was rejected. */
bool api_reload_rejected();

std::string error_text(int error);
void log_history_failure(const char *directory, const char *version, int error);

} /* namespace nvconf */
