#include "catalog/json_parse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/text_helpers.h"
#include "frontend/utf8.h"

namespace {

constexpr size_t kMaxDepth = 10000;
constexpr size_t kStringTooLarge = 6148914691236517205u;

struct frame {
    nrc_json_node *node;
    nrc_json_node **link;  // where the next child goes
    bool object;
};

// Nodes and decoded texts are carved from larger arena blocks: one arena allocation
// per value would dominate the parse.
constexpr size_t kNodesPerBlock = 256;
constexpr size_t kBytesPerBlock = 64 * 1024;

struct parser {
    nrc_ir *arena;
    nrc_json_node *nodes;
    size_t nodes_left;
    char *bytes;
    size_t bytes_left;
    const char *t;
    size_t n;
    size_t pos;
    const char *error;
    bool oom;
    nrc_diag *diag;
    frame *stack;
    size_t depth, cap;
};

bool out_of_memory(parser &p) {
    p.oom = true;
    if (p.diag && !nrc_diag_has_error(p.diag)) nrc_diag_set(p.diag, nullptr, 1, 1, "E_INTERNAL", "out of memory");
    return false;
}

void *alloc(parser &p, size_t count, size_t size) {
    void *m = nrc_ir_alloc(p.arena, count, size);
    if (!m) out_of_memory(p);
    return m;
}

nrc_json_node *new_node(parser &p) {
    if (p.nodes_left == 0) {
        p.nodes = static_cast<nrc_json_node *>(alloc(p, kNodesPerBlock, sizeof(nrc_json_node)));
        if (!p.nodes) return nullptr;
        p.nodes_left = kNodesPerBlock;
    }
    --p.nodes_left;
    return p.nodes++;
}

// Zeroed room for n bytes; large texts get an allocation of their own.
char *new_bytes(parser &p, size_t n) {
    if (n > kBytesPerBlock / 4) return static_cast<char *>(alloc(p, n, 1));
    if (n > p.bytes_left) {
        p.bytes = static_cast<char *>(alloc(p, kBytesPerBlock, 1));
        if (!p.bytes) return nullptr;
        p.bytes_left = kBytesPerBlock;
    }
    char *out = p.bytes;
    p.bytes += n;
    p.bytes_left -= n;
    return out;
}

void skip_ws(parser &p) {
    while (p.pos < p.n) {
        char c = p.t[p.pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++p.pos;
    }
}

bool message(parser &p, const char *text) {
    size_t len = std::strlen(text);
    char *copy = static_cast<char *>(alloc(p, len + 1, 1));
    if (!copy) return false;
    std::memcpy(copy, text, len + 1);
    p.error = copy;
    return false;
}

// The decoder's wording: the offending character and what was being read.
bool invalid(parser &p, const char *context) {
    if (p.error || p.oom) return false;
    char shown[32];
    if (p.pos >= p.n) {
        bool special = std::strstr(context, "numeric literal") || std::strstr(context, "in literal ") ||
                       std::strcmp(context, "in \\u hexadecimal character escape") == 0 ||
                       std::strcmp(context, "in string escape code") == 0;
        if (!special) return message(p, "unexpected end of JSON input");
        std::strcpy(shown, "' '");
    } else {
        unsigned char c = static_cast<unsigned char>(p.t[p.pos]);
        if (c == '"') {
            std::strcpy(shown, "'\"'");
        } else if (c == '\'') {
            std::strcpy(shown, "'\\''");
        } else {
            char utf8[2];
            size_t len = 1;
            if (c < 0x80) {
                utf8[0] = static_cast<char>(c);
            } else {
                utf8[0] = static_cast<char>(0xC0 | (c >> 6));
                utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
                len = 2;
            }
            nrc_ir scratch{};
            char *quoted = nrc_ir_quote_n(&scratch, utf8, len, nullptr);
            if (!quoted) {
                nrc_ir_clear(&scratch);
                return out_of_memory(p);
            }
            size_t q = std::strlen(quoted);
            std::snprintf(shown, sizeof shown, "'%.*s'", static_cast<int>(q - 2), quoted + 1);
            nrc_ir_clear(&scratch);
        }
    }
    size_t len = std::strlen(shown) + std::strlen(context) + 20;
    char *text = static_cast<char *>(alloc(p, len, 1));
    if (!text) return false;
    std::snprintf(text, len, "invalid character %s %s", shown, context);
    p.error = text;
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads four hex digits after "\u" at p.pos; -1 after an error.
long read_u4(parser &p) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = p.pos < p.n ? hex_value(p.t[p.pos]) : -1;
        if (h < 0) {
            invalid(p, "in \\u hexadecimal character escape");
            return -1;
        }
        v = v * 16 + h;
        ++p.pos;
    }
    return v;
}

// At the opening quote; decodes into the arena.
bool read_string(parser &p, const char **out, uint64_t *out_len) {
    size_t start = ++p.pos, end = start;
    while (end < p.n && p.t[end] != '"') end += p.t[end] == '\\' ? 2 : 1;
    size_t raw = (end < p.n ? end : p.n) - start;
    if (raw >= kStringTooLarge) return message(p, "JSON string is too large");
    char *buf = new_bytes(p, 3 * raw + 1);
    if (!buf) return false;
    size_t w = 0;
    for (;;) {
        if (p.pos >= p.n) return invalid(p, "in string literal");
        unsigned char c = static_cast<unsigned char>(p.t[p.pos]);
        if (c == '"') {
            ++p.pos;
            break;
        }
        if (c < 32) return invalid(p, "in string literal");
        if (c == '\\') {
            ++p.pos;
            if (p.pos >= p.n) return invalid(p, "in string escape code");
            char e = p.t[p.pos];
            const char *simple = "\"\\/bfnrt";
            const char *found = std::strchr(simple, e);
            if (e != '\0' && found && e != 'u') {
                static const char decoded[] = "\"\\/\b\f\n\r\t";
                buf[w++] = decoded[found - simple];
                ++p.pos;
                continue;
            }
            if (e != 'u') return invalid(p, "in string escape code");
            ++p.pos;
            long cp = read_u4(p);
            if (cp < 0) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF && p.pos + 1 < p.n && p.t[p.pos] == '\\' && p.t[p.pos + 1] == 'u') {
                size_t save = p.pos;
                p.pos += 2;
                long low = read_u4(p);
                if (low < 0) return false;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    w += nrc_utf8_encode(
                        0x10000 + ((static_cast<uint32_t>(cp) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00),
                        buf + w);
                    continue;
                }
                p.pos = save;
                cp = 0xFFFD;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            w += nrc_utf8_encode(static_cast<uint32_t>(cp), buf + w);
            continue;
        }
        if (c < 0x80) {
            buf[w++] = static_cast<char>(c);
            ++p.pos;
            continue;
        }
        // Past ASCII a well-formed character is at least two bytes; one byte is U+FFFD.
        size_t len = 0;
        nrc_utf8_decode(reinterpret_cast<const unsigned char *>(p.t + p.pos), p.n - p.pos, &len);
        if (len < 2) {
            w += nrc_utf8_encode(kNrcReplacement, buf + w);
            ++p.pos;
        } else {
            std::memcpy(buf + w, p.t + p.pos, len);
            w += len;
            p.pos += len;
        }
    }
    buf[w] = '\0';
    if (buf + 3 * raw + 1 == p.bytes) {
        p.bytes = buf + w + 1;
        p.bytes_left += 3 * raw - w;
    }
    *out = buf;
    *out_len = w;
    return true;
}

bool digit_at(const parser &p) { return p.pos < p.n && p.t[p.pos] >= '0' && p.t[p.pos] <= '9'; }

bool read_number(parser &p, nrc_json_node *node) {
    size_t start = p.pos;
    if (p.t[p.pos] == '-') ++p.pos;
    if (!digit_at(p)) return invalid(p, "in numeric literal");
    if (p.t[p.pos] == '0')
        ++p.pos;
    else
        while (digit_at(p)) ++p.pos;
    if (p.pos < p.n && p.t[p.pos] == '.') {
        ++p.pos;
        if (!digit_at(p)) return invalid(p, "after decimal point in numeric literal");
        while (digit_at(p)) ++p.pos;
    }
    if (p.pos < p.n && (p.t[p.pos] == 'e' || p.t[p.pos] == 'E')) {
        ++p.pos;
        if (p.pos < p.n && (p.t[p.pos] == '+' || p.t[p.pos] == '-')) ++p.pos;
        if (!digit_at(p)) return invalid(p, "in exponent of numeric literal");
        while (digit_at(p)) ++p.pos;
    }
    node->kind = NRC_JSON_NUMBER;
    node->value = p.t + start;
    node->value_length = p.pos - start;
    return true;
}

bool read_literal(parser &p, const char *word, nrc_json_node *node) {
    size_t len = std::strlen(word);
    for (size_t i = 1; i < len; ++i) {
        if (p.pos + i >= p.n || p.t[p.pos + i] != word[i]) {
            p.pos += i;
            char context[40];
            std::snprintf(context, sizeof context, "in literal %s (expecting '%c')", word, word[i]);
            return invalid(p, context);
        }
    }
    p.pos += len;
    node->kind = word[0] == 'n' ? NRC_JSON_NULL : NRC_JSON_BOOL;
    node->bool_value = word[0] == 't';
    return true;
}

bool push(parser &p, nrc_json_node *node, bool object) {
    if (p.depth == p.cap) {
        size_t cap = p.cap ? p.cap * 2 : 16;
        auto *grown = static_cast<frame *>(std::realloc(p.stack, cap * sizeof(frame)));
        if (!grown) return out_of_memory(p);
        p.stack = grown;
        p.cap = cap;
    }
    p.stack[p.depth++] = frame{node, &node->first_child, object};
    return true;
}

// Reads the next element or member of the innermost container into a new child.
nrc_json_node *next_child(parser &p) {
    frame &f = p.stack[p.depth - 1];
    const char *key = nullptr;
    uint64_t key_len = 0;
    if (f.object) {
        if (p.pos >= p.n || p.t[p.pos] != '"') {
            invalid(p, "looking for beginning of object key string");
            return nullptr;
        }
        if (!read_string(p, &key, &key_len)) return nullptr;
        skip_ws(p);
        if (p.pos >= p.n || p.t[p.pos] != ':') {
            invalid(p, "after object key");
            return nullptr;
        }
        ++p.pos;
    }
    nrc_json_node *child = new_node(p);
    if (!child) return nullptr;
    child->key = key;
    child->key_length = key_len;
    *f.link = child;
    f.link = &child->next;
    ++f.node->child_count;
    skip_ws(p);
    return child;
}

bool parse(parser &p, nrc_json_node **root) {
    skip_ws(p);
    if (p.pos >= p.n) return invalid(p, "looking for beginning of value");
    nrc_json_node *node = new_node(p);
    if (!node) return false;
    *root = node;
    for (;;) {
        if (p.pos >= p.n) return invalid(p, "looking for beginning of value");
        char c = p.t[p.pos];
        bool complete = true;
        if (c == '"') {
            node->kind = NRC_JSON_STRING;
            if (!read_string(p, &node->value, &node->value_length)) return false;
        } else if (c == '[' || c == '{') {
            if (p.depth >= kMaxDepth) return invalid(p, "exceeded max depth");
            node->kind = c == '[' ? NRC_JSON_ARRAY : NRC_JSON_OBJECT;
            ++p.pos;
            skip_ws(p);
            if (p.pos < p.n && p.t[p.pos] == (c == '[' ? ']' : '}')) {
                ++p.pos;
            } else {
                if (!push(p, node, c == '{')) return false;
                complete = false;
            }
        } else if (c == 't') {
            if (!read_literal(p, "true", node)) return false;
        } else if (c == 'f') {
            if (!read_literal(p, "false", node)) return false;
        } else if (c == 'n') {
            if (!read_literal(p, "null", node)) return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!read_number(p, node)) return false;
        } else {
            return invalid(p, "looking for beginning of value");
        }
        if (complete) {
            // Close every container this value completes, up to one that continues.
            for (;;) {
                if (p.depth == 0) {
                    skip_ws(p);
                    if (p.pos < p.n) return invalid(p, "after top-level value");
                    return true;
                }
                skip_ws(p);
                frame &f = p.stack[p.depth - 1];
                char closer = f.object ? '}' : ']';
                if (p.pos < p.n && p.t[p.pos] == ',') {
                    ++p.pos;
                    skip_ws(p);
                    break;
                }
                if (p.pos < p.n && p.t[p.pos] == closer) {
                    ++p.pos;
                    --p.depth;
                    continue;
                }
                return invalid(p, f.object ? "after object key:value pair" : "after array element");
            }
        }
        node = next_child(p);
        if (!node) return false;
    }
}

uint32_t fold(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c == 0x212A) return 'k';
    if (c == 0x017F) return 's';
    return c;
}

}  // namespace

extern "C" bool nrc_catalog_json_parse(nrc_ir *arena, const char *text, size_t length, nrc_json_node **root,
                                       const char **error, nrc_diag *diag) {
    if (root) *root = nullptr;
    if (error) *error = nullptr;
    if (!arena || !root || !error || (!text && length)) {
        if (diag && !nrc_diag_has_error(diag))
            nrc_diag_set(diag, nullptr, 1, 1, "E_INTERNAL", "invalid JSON parse arguments");
        return false;
    }
    parser p{arena, nullptr, 0, nullptr, 0, text, length, 0, nullptr, false, diag, nullptr, 0, 0};
    bool ok = parse(p, root);
    std::free(p.stack);
    if (!ok) *error = p.oom ? nullptr : p.error;
    return ok;
}

extern "C" bool nrc_catalog_json_key(const char *key, size_t key_length, const char *name) {
    if (!name || (!key && key_length)) return false;
    const auto *k = reinterpret_cast<const unsigned char *>(key);
    size_t i = 0, j = 0;
    while (i < key_length && name[j]) {
        size_t width = 0;
        const uint32_t cp = nrc_utf8_decode(k + i, key_length - i, &width);
        i += width;
        if (fold(cp) != fold(static_cast<unsigned char>(name[j]))) return false;
        ++j;
    }
    return i == key_length && name[j] == '\0';
}
