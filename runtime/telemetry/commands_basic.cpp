/* "show version" and "show commands". */
#include <cstring>

#include "build_stamp.h"
#include "command_reply.h"
#include "nv/nv_config.h"
#include "registry_state.h"

int nv_tel_cmd_show_version(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    const nv_config *config = nv_config_get();
    cJSON_AddStringToObject(data, "engine", config != nullptr ? config->name : "");
    cJSON_AddStringToObject(data, "version", build_stamp_release());
    /* __DATE__ pads a one-digit day with a space: "Dec  7 2026". */
    std::string date = build_stamp_date();
    if (date.size() > 4 && date[4] == ' ') date.erase(4, 1);
    cJSON_AddStringToObject(data, "build_date", date.c_str());
    cJSON_AddStringToObject(data, "build_time", build_stamp_time());
    cJSON_AddStringToObject(data, "arch", build_stamp_arch());
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_commands(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)params;
    cJSON *data = cJSON_CreateArray();
    if (data == nullptr) return -1;
    const telemetry_command_view &view = registry->view;
    for (uint32_t i = 0; view.held != 0 && i < view.count; i++) {
        cJSON *item = cJSON_CreateObject();
        if (item == nullptr) {
            cJSON_Delete(data);
            return -1;
        }
        cJSON_AddStringToObject(item, "name", view.records[i].name);
        cJSON_AddStringToObject(item, "description", view.records[i].description);
        cJSON_AddItemToArray(data, item);
    }
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
