#include <cstring>

#include "api/api_json.h"

size_t nv_api_u64_format(uint64_t value, char *buffer)
{
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return n;
}

bool nv_api_u64_parse(const char *text, uint64_t *out)
{
    if (!text || !*text) return false;
    if (text[0] == '0' && text[1] != '\0') return false;
    uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t d = uint64_t(*p - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (out) *out = v;
    return true;
}

cJSON *nv_api_json_add_u64(cJSON *object, const char *name, uint64_t value)
{
    char text[21];
    nv_api_u64_format(value, text);
    return cJSON_AddStringToObject(object, name, text);
}
