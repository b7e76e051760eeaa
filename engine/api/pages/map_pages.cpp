/* NVMQ requests of the map service and its JSON answers. */
#include <cerrno>
#include <cstring>

#include "api/api_json.h"
#include "api/pages/page_bytes.h"
#include "api/pages/service_pages.h"

namespace {

bool version_text(const cJSON *v) { return cJSON_IsString(v) && page_hex_text(v->valuestring, 64); }

bool exactly(const cJSON *object, const char *const *names, size_t required)
{
    const char *unexpected = nullptr;
    if (!cJSON_IsObject(object) || !nv_api_json_only_keys(object, names, &unexpected)) return false;
    for (size_t i = 0; i < required; ++i)
        if (!cJSON_GetObjectItemCaseSensitive(object, names[i])) return false;
    return true;
}

bool success_valid(const cJSON *data, const char *name)
{
    static const char *const kData[] = {"name", "outcome", "version", "previous_version", "status", nullptr};
    if (!exactly(data, kData, 5)) return false;
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(data, "name");
    const char *outcome = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(data, "outcome"));
    const cJSON *previous = cJSON_GetObjectItemCaseSensitive(data, "previous_version");
    return cJSON_IsString(n) && strcmp(n->valuestring, name) == 0 && outcome &&
           (strcmp(outcome, "activated") == 0 || strcmp(outcome, "unchanged") == 0) &&
           version_text(cJSON_GetObjectItemCaseSensitive(data, "version")) &&
           (cJSON_IsNull(previous) || version_text(previous)) &&
           cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(data, "status"));
}

bool failure_valid(const cJSON *error)
{
    static const char *const kError[] = {"code", "message", "version", nullptr};
    if (!exactly(error, kError, 2)) return false;
    const char *code = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(error, "code"));
    const cJSON *version = cJSON_GetObjectItemCaseSensitive(error, "version");
    return code && *code && cJSON_IsString(cJSON_GetObjectItemCaseSensitive(error, "message")) &&
           (!version || cJSON_IsNull(version) || version_text(version));
}

} // namespace

int nv_api_map_request_encode(const char *name, bool must_not_exist, const uint8_t *expected, const void *file,
                              size_t file_length, uint8_t *out, size_t size)
{
    size_t n = name ? strlen(name) : 0;
    if (n < 1 || n > NV_API_MAP_NAME_MAX || (must_not_exist && expected) || (file_length && !file) ||
        file_length > NV_API_MAP_FILE_MAX || !out || size < NV_API_MAP_REQUEST_HEADER + file_length)
        return -EINVAL;
    memset(out, 0, NV_API_MAP_REQUEST_HEADER);
    memcpy(out, "NVMQ", 4);
    page_put16(out + 4, 1);
    out[6] = must_not_exist ? 1 : 0;
    out[7] = uint8_t(n);
    memcpy(out + 8, name, n);
    if (expected) memcpy(out + 40, expected, 32);
    page_put32(out + 72, uint32_t(file_length));
    if (file_length) memcpy(out + NV_API_MAP_REQUEST_HEADER, file, file_length);
    return int(NV_API_MAP_REQUEST_HEADER + file_length);
}

int nv_api_map_answer_check(int32_t status, const char *text, size_t length, const char *name, cJSON **out)
{
    if (!text || !name || !out) return -EINVAL;
    *out = nullptr;
    if (status != 0 || length < 1 || length > NV_API_MAP_ANSWER_MAX) return -EBADMSG;
    cJSON *answer = nullptr;
    if (nv_api_json_decode(text, length, &answer) != NV_API_JSON_OK) return -EBADMSG;
    static const char *const kSuccess[] = {"status", "data", nullptr};
    static const char *const kFailure[] = {"status", "error", nullptr};
    const char *word = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(answer, "status"));
    bool ok = false;
    if (word && strcmp(word, "ok") == 0)
        ok = exactly(answer, kSuccess, 2) && success_valid(cJSON_GetObjectItemCaseSensitive(answer, "data"), name);
    else if (word && strcmp(word, "error") == 0)
        ok = exactly(answer, kFailure, 2) && failure_valid(cJSON_GetObjectItemCaseSensitive(answer, "error"));
    if (!ok) {
        cJSON_Delete(answer);
        return -EBADMSG;
    }
    *out = answer;
    return 0;
}
