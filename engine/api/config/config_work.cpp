/* The control-thread side of a configuration job: the loaded-file check and the edit lock
 * around the operation. */
#include <cerrno>
#include <cstdio>

#include "api/config/config_job.h"
#include "nv/nv_config.h"

namespace nvconf {

namespace {

constexpr uint32_t kLockRetryMs = 25;

bool takes_lock(Op op) { return op == Op::get || op == Op::save || op == Op::rollback || op == Op::history; }

} /* namespace */

int work(nv_api_job *step, void *argument) {
    auto *job = static_cast<Job *>(argument);
    if (step->step == NV_API_STEP_STOP) return 0;
    const nv_config *config = nv_config_get();
    if (!config->loaded || config->config_path[0] == '\0') {
        job->fail("capability_unavailable", "no configuration file is loaded");
        return 0;
    }
    const char *path = config->config_path;
    int lock = -1;
    if (takes_lock(job->op)) {
        const int rc = nv_config_file_lock(path, &lock);
        if (rc == EAGAIN) {
            if (step->step == NV_API_STEP_RUN && !nv_api_job_stop_requested(step)) {
                step->delay_ms = kLockRetryMs;
                return 1;
            }
            job->fail("busy", std::string("another writer holds ") + path + ".lock");
            return 0;
        }
        if (rc == ENAMETOOLONG) {
            job->fail("capability_unavailable", std::string(path) +
                                                    ".lock is longer than a file name may be; rename the config file "
                                                    "to use the config API");
            return 0;
        }
        if (rc != 0) {
            job->fail("internal_error", std::string(path) + ".lock could not be taken: " + error_text(rc));
            return 0;
        }
    }
    run_operation(job, step);
    nv_config_file_unlock(lock);
    return 0;
}

} /* namespace nvconf */
