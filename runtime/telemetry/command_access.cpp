/*
 * How the plug-in runtime reaches the registry's records: dispatch images point at live
 * command records of the bound registry, and a control call copies the image's records into
 * the registry's command view, which is a telemetry_command_view.
 */
#include <cstring>

#include "plugin/dispatch_image.h"
#include "plugin/runtime_commands.h"
#include "registry_state.h"

namespace {

const telemetry_command *image_record(const nv_runtime_snapshot *image, uint32_t index) {
    return static_cast<const telemetry_command *>(image->commands[index].record);
}

uint32_t image_count(const nv_runtime_snapshot *image) { return image != nullptr ? image->command_count : 0; }

const char *image_name(const nv_runtime_snapshot *image, uint32_t index) { return image_record(image, index)->name; }

nv_plugin_entry *image_owner(const nv_runtime_snapshot *image, uint32_t index) { return image->commands[index].owner; }

void image_copy(void *dst, const nv_runtime_snapshot *image, uint32_t index) {
    std::memcpy(dst, image_record(image, index), sizeof(telemetry_command));
}

void *view_record(void *view, uint32_t index) { return &static_cast<telemetry_command_view *>(view)->records[index]; }

void view_set(void *view, uint32_t count, int held) {
    auto *v = static_cast<telemetry_command_view *>(view);
    if (count == 0) std::memset(v->records, 0, sizeof v->records);
    v->count = count;
    v->held = static_cast<uint8_t>(held);
}

uint32_t table_count(const void *registry) { return static_cast<const nv_telemetry *>(registry)->command_count; }

const void *table_record(const void *registry, uint32_t index, const char **owner) {
    const telemetry_command &command = static_cast<const nv_telemetry *>(registry)->commands[index];
    if (command.live == 0 || command.handler == nullptr) return nullptr;
    *owner = command.owner;
    return &command;
}

constexpr runtime_command_access kAccess = {image_count, image_name,  image_owner, image_copy,
                                            view_record, view_set, table_count, table_record};

} /* namespace */

void telemetry_install_command_access() { runtime_set_command_access(&kAccess); }

void telemetry_remove_command_access() {
    if (runtime_get_command_access() == &kAccess) runtime_set_command_access(nullptr);
}

int telemetry_control_enter(nv_telemetry *registry, const char *name, telemetry_command *record,
                            nv_plugin_entry **owner) {
    *owner = nullptr;
    return nv_plugin_runtime_control_command_copy(&registry->view, name, record, owner);
}

void telemetry_control_leave(nv_telemetry *registry) {
    view_set(&registry->view, 0, 0);
    nv_plugin_runtime_control_command_done();
}
