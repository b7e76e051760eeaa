#include <cerrno>
#include <cstring>

#include "api/api_envelope.h"
#include "api/api_json.h"

namespace {

constexpr size_t kMaxLimit = 2147483639u; /* 2^31 - 9 */
constexpr size_t kMaxCapacity = 2147483648u;

bool buffer_ok(const nv_api_output *b)
{
    return b && b->text && b->limit <= kMaxLimit && b->capacity >= b->limit + 8 &&
           b->capacity < kMaxCapacity;
}

void wipe(nv_api_output *b)
{
    memset(b->text, 0, b->capacity);
    b->length = 0;
}

/* Prints the built envelope into the buffer and frees it; data and details stay the caller's. */
int print_envelope(nv_api_output *b, cJSON *root)
{
    bool printed = cJSON_PrintPreallocated(root, b->text, int(b->capacity), 0);
    cJSON_Delete(root);
    if (!printed) {
        wipe(b);
        return EMSGSIZE;
    }
    size_t n = strlen(b->text);
    if (n > b->limit) {
        wipe(b);
        return EMSGSIZE;
    }
    if (!nv_api_utf8_valid(reinterpret_cast<const unsigned char *>(b->text), n)) {
        wipe(b);
        return EILSEQ;
    }
    b->length = n;
    return 0;
}

cJSON *envelope_head(const char *request_id, const char *engine_instance)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) return nullptr;
    if (!cJSON_AddStringToObject(root, "request_id", request_id) ||
        !cJSON_AddStringToObject(root, "engine_instance", engine_instance)) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

} // namespace

int nv_api_json_success(nv_api_output *b, const char *request_id, const char *engine_instance,
                        cJSON *data)
{
    if (b) b->length = 0;
    if (!buffer_ok(b)) return EINVAL;
    if (!nv_api_request_id_valid(request_id) || !nv_api_token_valid(engine_instance) || !data) {
        wipe(b);
        return EINVAL;
    }
    cJSON *root = envelope_head(request_id, engine_instance);
    if (!root || !cJSON_AddItemReferenceToObject(root, "data", data)) {
        cJSON_Delete(root);
        wipe(b);
        return ENOMEM;
    }
    return print_envelope(b, root);
}

int nv_api_json_error(nv_api_output *b, const char *request_id, const char *engine_instance,
                      const char *code, const char *message, bool retryable, cJSON *details)
{
    if (b) b->length = 0;
    if (!buffer_ok(b)) return EINVAL;
    if (!nv_api_request_id_valid(request_id) || !nv_api_token_valid(engine_instance) ||
        !nv_api_error_code_find(code) || !message || (details && !cJSON_IsObject(details))) {
        wipe(b);
        return EINVAL;
    }
    cJSON *root = envelope_head(request_id, engine_instance);
    cJSON *error = root ? cJSON_AddObjectToObject(root, "error") : nullptr;
    bool ok = error && cJSON_AddStringToObject(error, "code", code) &&
              cJSON_AddStringToObject(error, "message", message) &&
              cJSON_AddBoolToObject(error, "retryable", retryable);
    if (ok) {
        ok = details ? cJSON_AddItemReferenceToObject(error, "details", details)
                     : cJSON_AddObjectToObject(error, "details") != nullptr;
    }
    if (!ok) {
        cJSON_Delete(root);
        wipe(b);
        return ENOMEM;
    }
    return print_envelope(b, root);
}
