/* Network text through the JSON writer and catalogue JSON key texts through their parser:
 * whatever the bytes, the writer's text is terminated, well-formed UTF-8 without raw control
 * bytes, and a parsed key text holds only terminated parts within their limits. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "flowlog/field_json_key.h"
#include "base/jsonw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t cap = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;

    char buf[256];
    jsonw w;
    jsonw_init(&w, buf, cap);
    jsonw_append_escaped_bytes(&w, text, length);
    if (cap != 0) {
        if (std::strlen(buf) != w.len || w.len >= cap) std::abort();
        if (!utf8_is_well_formed(buf, w.len)) std::abort();
        for (size_t i = 0; i < w.len; ++i)
            if (static_cast<unsigned char>(buf[i]) < 0x20) std::abort();
        if (!w.overflow && (w.len < 2 || buf[0] != '"' || buf[w.len - 1] != '"')) std::abort();
    }

    char repaired[256];
    const size_t full = utf8_repair(text, length, repaired, sizeof repaired);
    if (full != utf8_repaired_length(text, length)) std::abort();
    if (!utf8_is_well_formed(repaired, std::strlen(repaired))) std::abort();
    if (utf8_is_well_formed(text, length) && full != length) std::abort();

    const std::string spec(text, strnlen(text, length));
    field_json_key parsed;
    if (flowlog_parse_json_key(spec.c_str(), &parsed)) {
        if (parsed.key[0] == '\0' || strnlen(parsed.key, sizeof parsed.key) == sizeof parsed.key) std::abort();
        if (parsed.has_sub && (parsed.sub[0] == '\0' || parsed.member[0] == '\0')) std::abort();
        if (strnlen(parsed.member, sizeof parsed.member) == sizeof parsed.member) std::abort();
        if (parsed.has_when && parsed.when_list[0] == '\0') std::abort();
        (void)flowlog_when_list_has(parsed.when_list, 3);
    }
    return 0;
}
