/* The registry's error reply, built whole or not at all. */
#include <cjson/cJSON.h>

#include <cstring>

#include "nv/nv_telemetry.h"

int nv_tel_build_error(char *buffer, size_t capacity, const char *code, const char *message) {
    if (buffer == nullptr || capacity == 0) return -1;
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) return -1;
    cJSON_AddStringToObject(root, "status", "error");
    cJSON *error = cJSON_CreateObject();
    if (error != nullptr) {
        cJSON_AddStringToObject(error, "code", code != nullptr ? code : "");
        cJSON_AddStringToObject(error, "message", message != nullptr ? message : "");
        cJSON_AddItemToObject(root, "error", error);
    }
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr) return -1;
    const size_t length = std::strlen(text);
    int result = -1;
    if (length < capacity) {
        std::memcpy(buffer, text, length + 1);
        result = static_cast<int>(length);
    }
    cJSON_free(text);
    return result;
}
