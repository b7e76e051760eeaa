#include "base/jsonw.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "base/hex.h"

void jsonw_init(jsonw *w, char *buf, size_t cap) {
    w->buf = buf;
    w->cap = buf == nullptr ? 0 : cap;
    w->len = 0;
    w->overflow = false;
    if (w->cap != 0) w->buf[0] = '\0';
}

/* Appends n bytes whole, or sets overflow and keeps the prefix that fits when `partial`. */
static bool put(jsonw *w, const char *bytes, size_t n, bool partial) {
    /* A renderer may lower cap below the text it holds to reserve closing bytes. */
    const size_t room = w->cap > w->len + 1 ? w->cap - 1 - w->len : 0;
    if (n == 0) return true;
    if (n <= room) {
        std::memcpy(w->buf + w->len, bytes, n);
        w->len += n;
        w->buf[w->len] = '\0';
        return true;
    }
    if (partial && room > 0) {
        std::memcpy(w->buf + w->len, bytes, room);
        w->len += room;
        w->buf[w->len] = '\0';
    }
    w->overflow = true;
    return false;
}

void jsonw_appendf(jsonw *w, const char *format, ...) {
    if (w->cap <= w->len) {
        w->overflow = true;
        return;
    }
    const size_t room = w->cap - w->len;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(w->buf + w->len, room, format, ap);
    va_end(ap);
    if (n < 0) {
        w->buf[w->len] = '\0';
        w->overflow = true;
        return;
    }
    if (static_cast<size_t>(n) >= room) {
        w->len = w->cap - 1; /* vsnprintf kept room - 1 bytes and the terminator */
        w->overflow = true;
        return;
    }
    w->len += static_cast<size_t>(n);
}

void jsonw_append_raw(jsonw *w, const char *text) {
    if (text == nullptr) return;
    put(w, text, std::strlen(text), true);
}

void jsonw_append_raw_bytes(jsonw *w, const char *bytes, size_t length) {
    if (bytes == nullptr) return;
    put(w, bytes, length, true);
}

/* Escapes one well-formed run; false once something did not fit. */
static bool put_escaped_run(jsonw *w, const char *run, size_t n) {
    size_t plain = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(run[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (i > plain && !put(w, run + plain, i - plain, false)) return false;
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        size_t esc_len = 2;
        switch (c) {
        case '\t': esc[1] = 't'; break;
        case '\n': esc[1] = 'n'; break;
        case '\r': esc[1] = 'r'; break;
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            put_hex_byte(esc + 4, c);
            esc_len = 6;
        }
        if (!put(w, esc, esc_len, false)) return false;
        plain = i + 1;
    }
    if (n > plain) {
        /* A plain stretch that does not fit keeps its whole characters. */
        const char *rest = run + plain;
        const size_t rest_len = n - plain;
        if (put(w, rest, rest_len, false)) return true;
        const auto *bytes = reinterpret_cast<const unsigned char *>(rest);
        size_t k = 0;
        while (k < rest_len) {
            const utf8_step step = utf8_next(bytes + k, rest_len - k);
            if (!put(w, rest + k, step.length, false)) break;
            k += step.length;
        }
        return false;
    }
    return true;
}

void jsonw_append_escaped_bytes(jsonw *w, const void *bytes, size_t length) {
    if (!put(w, "\"", 1, false)) return;
    bool fits = true;
    if (bytes != nullptr) {
        utf8_repair_each(static_cast<const char *>(bytes), length, [&](const char *piece, size_t n) {
            if (fits) fits = put_escaped_run(w, piece, n);
        });
    }
    if (fits) put(w, "\"", 1, false);
}

void jsonw_append_escaped_text(jsonw *w, const char *text, size_t max_length) {
    const size_t n = text == nullptr ? 0 : strnlen(text, max_length);
    jsonw_append_escaped_bytes(w, text, n);
}

void jsonw_append_u64(jsonw *w, uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    put(w, text, static_cast<size_t>(end - text), true);
}

void jsonw_append_i64(jsonw *w, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    put(w, text, static_cast<size_t>(end - text), true);
}

void jsonw_append_hex(jsonw *w, const void *bytes, size_t length) {
    if (!put(w, "\"", 1, false)) return;
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; ++i) {
        char pair[2];
        put_hex_byte(pair, p[i]);
        if (!put(w, pair, 2, false)) return;
    }
    put(w, "\"", 1, false);
}

void jsonw_truncate(jsonw *w, size_t length) {
    if (length >= w->len) return;
    w->len = length;
    if (w->cap != 0) w->buf[length] = '\0';
}
