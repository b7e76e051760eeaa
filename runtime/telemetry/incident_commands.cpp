/* "show incidents", "show incident-latest" and "trigger incident", over the recorder the
 * engine registers. */
#include <atomic>

#include "command_reply.h"
#include "incident_recorder_ref.h"

namespace {

std::atomic<nv_incident_recorder *> g_incident_recorder{nullptr};

} /* namespace */

void nv_tel_cmd_set_incident_recorder(nv_incident_recorder *recorder) { g_incident_recorder.store(recorder); }

nv_incident_recorder *telemetry_incident_recorder(void) { return g_incident_recorder.load(); }

/* The recorder's incident history is not readable from here yet: these fail and the registry
 * answers "HANDLER_ERROR". */
int nv_tel_cmd_show_incidents(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_show_incident_latest(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}

int nv_tel_cmd_trigger_incident(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    (void)reply;
    (void)capacity;
    return -1;
}
