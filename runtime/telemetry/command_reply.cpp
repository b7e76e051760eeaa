/*
 * Reply forms and the text parameter rules. A parameter arrives as the compact JSON text of
 * what the caller sent, so a string comes quoted; a bare word is taken as it is.
 */
#include "command_reply.h"

#include <cstring>

int reply_copy(const cJSON *root, char *reply, size_t capacity) {
    char *text = cJSON_PrintUnformatted(root);
    if (text == nullptr) return -1;
    const size_t length = std::strlen(text);
    int result = -1;
    if (length < capacity) {
        std::memcpy(reply, text, length + 1);
        result = static_cast<int>(length);
    }
    cJSON_free(text);
    return result;
}

namespace {

cJSON *ok_root(cJSON *data) {
    cJSON *root = cJSON_CreateObject();
    if (root == nullptr) {
        cJSON_Delete(data);
        return nullptr;
    }
    cJSON_AddStringToObject(root, "status", "ok");
    if (data != nullptr) cJSON_AddItemToObject(root, "data", data);
    return root;
}

} /* namespace */

int reply_ok(cJSON *data, char *reply, size_t capacity) {
    cJSON *root = ok_root(data);
    if (root == nullptr) return -1;
    const int length = reply_copy(root, reply, capacity);
    cJSON_Delete(root);
    return length;
}

int reply_ok_or_too_large(cJSON *data, char *reply, size_t capacity, const char *too_large_message) {
    cJSON *root = ok_root(data);
    if (root == nullptr) return -1;
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr) return -1;
    const size_t length = std::strlen(text);
    int result = 0;
    if (length < capacity)
        std::memcpy(reply, text, length + 1);
    else
        result = reply_error(reply, capacity, "RESPONSE_TOO_LARGE", too_large_message);
    cJSON_free(text);
    return result;
}

int reply_error(char *reply, size_t capacity, const char *code, const char *message) {
    return nv_tel_build_error(reply, capacity, code, message) < 0 ? -1 : 0;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) begin++;
    while (end > begin && is_blank(text[end - 1])) end--;
    return text.substr(begin, end - begin);
}

} /* namespace */

bool decode_text_param(const char *params, std::string &out) {
    out.clear();
    if (params == nullptr) return true;
    while (is_blank(*params)) params++;
    if (*params != '"') {
        out = trim(params);
        return true;
    }
    for (const char *p = params; *p != '\0'; p++)
        if (static_cast<unsigned char>(*p) < 32) return false;
    /* A \u0000 escape would end the decoded text early; an escaped backslash before "u0000"
     * is a literal text and allowed. */
    for (const char *p = params; *p != '\0'; p++) {
        if (*p != '\\') continue;
        if (std::strncmp(p + 1, "u0000", 5) == 0) return false;
        p++;
        if (*p == '\0') break;
    }
    const char *end = nullptr;
    cJSON *value = cJSON_ParseWithOpts(params, &end, 1);
    if (value == nullptr) return false;
    const bool ok = cJSON_IsString(value) && value->valuestring != nullptr;
    if (ok) out = trim(value->valuestring);
    cJSON_Delete(value);
    return ok;
}

optional_param decode_optional_param(const char *params, size_t max_bytes, std::string &out) {
    if (!decode_text_param(params, out)) return optional_param::invalid;
    if (out.empty()) return optional_param::none;
    return out.size() > max_bytes ? optional_param::invalid : optional_param::value;
}
