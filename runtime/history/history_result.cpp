#include "history/history_result.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "nv/nv_parquet_store.h"

nv_history_result hresult_error(const char *code, const char *fmt, ...) {
    nv_history_result r{};
    r.answer = nullptr;
    r.error_code = code;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(r.message, sizeof r.message, fmt, ap);
    va_end(ap);
    return r;
}

nv_history_result hresult_answer(cJSON *answer) {
    if (!answer) return hresult_error("internal_error", "the answer could not be built");
    nv_history_result r{};
    r.answer = answer;
    r.error_code = nullptr;
    return r;
}

int hopen_source(const char *root, const char *source, int *fd) {
    *fd = -1;
    if (!root || !*root) return -1;
    char dir[128];
    if (nv_parquet_format_source_dir(source, dir, sizeof dir) < 0) {
        errno = EINVAL;
        return -1;
    }
    int rfd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rfd < 0) return errno == ENOENT ? 0 : -1;
    int sfd = openat(rfd, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(rfd);
    if (sfd < 0) return e == ENOENT ? 0 : -1;
    *fd = sfd;
    return 1;
}

cJSON *hjson_u64(uint64_t v) {
    char buf[24];
    *std::to_chars(buf, buf + sizeof buf - 1, v).ptr = '\0';
    return cJSON_CreateRaw(buf);
}

bool hjson_add_u64(cJSON *obj, const char *name, uint64_t v) {
    cJSON *n = hjson_u64(v);
    if (!n) return false;
    if (!cJSON_AddItemToObject(obj, name, n)) {
        cJSON_Delete(n);
        return false;
    }
    return true;
}

void hjson_append_u64(std::string &out, uint64_t v) {
    char buf[20];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void hjson_append_string(std::string &out, const char *text) {
    out += '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c >= 0x20 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default: {
            char esc[6];
            std::snprintf(esc, sizeof esc, "u%04x", c);
            out += esc;
        }
        }
    }
    out += '"';
}
