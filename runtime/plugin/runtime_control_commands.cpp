/*
 * Control commands: one at a time, looked up in the command view of the image current at
 * the time of the request, and counted while their handler runs so that clean-up can wait
 * for it.
 */
#include <cstring>

#include "runtime_commands.h"
#include "runtime_context.h"
#include "runtime_readers.h"

namespace {

std::atomic<const runtime_command_access *> g_command_access{nullptr};

} /* namespace */

void runtime_set_command_access(const runtime_command_access *access) { g_command_access.store(access); }

const runtime_command_access *runtime_get_command_access() { return g_command_access.load(); }

int nv_plugin_runtime_control_command_copy(void *view, const char *name, void *out_record,
                                           nv_plugin_entry **out_owner) {
    const runtime_command_access *access = g_command_access.load();
    if (view != nullptr && access != nullptr) access->view_set(view, 0, 0);
    if (view == nullptr || name == nullptr || name[0] == '\0' || out_record == nullptr || out_owner == nullptr)
        return -1;
    if (!g_runtime_control_admission_open.load()) return -1;

    nv_plugin_runtime_control_begin();
    int result = -1;
    /* Under the control reader lock, so the check and the count cannot interleave with
     * another request. */
    if (access != nullptr && g_runtime_control_callbacks_inflight.load() == 0) {
        const nv_runtime_snapshot *image = g_tls_runtime_snapshot;
        const uint32_t count = access->count(image);
        int64_t match = -1;
        for (uint32_t i = 0; i < count; i++) {
            if (i >= NV_RUNTIME_COMMAND_VIEW_MAX)
                runtime_contract_violation(nullptr, "dispatch command view exceeded its fixed bound");
            access->copy(access->view_record(view, i), image, i);
            if (match < 0 && std::strcmp(access->name(image, i), name) == 0) match = i;
        }
        if (match >= 0) {
            access->copy(out_record, image, static_cast<uint32_t>(match));
            *out_owner = access->owner(image, static_cast<uint32_t>(match));
            access->view_set(view, count, 1);
            g_runtime_control_callbacks_inflight.fetch_add(1);
            result = 0;
        } else {
            access->view_set(view, 0, 0);
        }
    }
    nv_plugin_runtime_control_end();
    return result;
}

void nv_plugin_runtime_control_command_done(void) {
    uint32_t current = g_runtime_control_callbacks_inflight.load();
    do {
        if (current == 0) runtime_contract_violation(g_tls_current_plugin, "control callback accounting underflow");
    } while (!g_runtime_control_callbacks_inflight.compare_exchange_weak(current, current - 1));
}
