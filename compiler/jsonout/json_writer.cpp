#include "jsonout/json_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "frontend/ir_arena.h"

namespace {

constexpr char kWhere[] = "<inspect-ir>";
constexpr uint64_t kMaxDepth = 10000;

bool holds_failure(const nrc_diag *diag) { return diag && (diag->message || diag->code); }

void fail(nrc_diag *diag, bool *failed, const char *code, const char *message) {
    *failed = true;
    if (!diag || holds_failure(diag)) return;
    nrc_diag_set(diag, kWhere, 1, 1, code, message);
    if (!diag->file || !diag->message) diag->code = "E_INTERNAL";
}

void fail(nrc_json_writer *w, const char *code, const char *message) { fail(w->diag, &w->failed, code, message); }

void put(nrc_json_writer *w, const char *bytes, size_t length) {
    if (w->failed || length == 0) return;
    if (std::fwrite(bytes, 1, length, w->out) != length) fail(w, "E_IO", "cannot write manifest JSON");
}

// Length of the valid UTF-8 sequence starting at s[0] (a byte of 0x80 or above), or 0.
size_t utf8_sequence(const unsigned char *s, size_t left) {
    unsigned char c = s[0];
    size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (need == 0 || need > left) return 0;
    for (size_t i = 1; i < need; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] > 0x9F) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] >= 0x90) return 0;
    return need;
}

uint64_t text_length(const nrc_json_writer *w, const char *text) {
    return w->catalog ? nrc_catalog_string_length(w->catalog, text) : std::strlen(text);
}

// A number token is printed only when it reads back as exactly one number of itself.
bool number_token_valid(const nrc_json_node *node) {
    if (!node->value || node->value_length == 0) return false;
    nrc_ir scratch{};
    nrc_json_node *root = nullptr;
    const char *error = nullptr;
    nrc_diag local{};
    bool ok = nrc_catalog_json_parse(&scratch, node->value, node->value_length, &root, &error, &local) && root &&
              root->kind == NRC_JSON_NUMBER && root->value_length == node->value_length &&
              std::memcmp(root->value, node->value, node->value_length) == 0;
    nrc_ir_clear(&scratch);
    nrc_diag_clear(&local);
    return ok;
}

struct Frame {
    const nrc_json_node *node;
    const nrc_json_node *next;
    uint64_t printed;
};

void indent(nrc_json_writer *w, uint64_t levels) {
    static const char spaces[] = "                                                                ";
    put(w, "\n", 1);
    uint64_t count = levels * 2;
    while (count > 0 && !w->failed) {
        size_t n = count < sizeof spaces - 1 ? count : sizeof spaces - 1;
        put(w, spaces, n);
        count -= n;
    }
}

// Checks a container's sibling list before it is printed: no loop, a count that matches.
bool children_sound(nrc_json_writer *w, const nrc_json_node *node) {
    const nrc_json_node *slow = node->first_child;
    const nrc_json_node *fast = node->first_child;
    while (fast && fast->next) {
        slow = slow->next;
        fast = fast->next->next;
        if (slow == fast) {
            fail(w, "E_INTERNAL", "cyclic JSON child list");
            return false;
        }
    }
    uint64_t count = 0;
    for (const nrc_json_node *c = node->first_child; c; c = c->next) {
        if (++count == 0) {
            fail(w, "E_INTERNAL", "JSON child count overflow");
            return false;
        }
    }
    if (count != node->child_count) {
        fail(w, "E_INTERNAL", "JSON child count mismatch");
        return false;
    }
    return true;
}

// Prints a scalar, or opens a container and pushes it. False only on failure.
bool open_value(nrc_json_writer *w, const nrc_json_node *node, Frame **stack, uint64_t *depth, uint64_t *capacity) {
    switch (node->kind) {
    case NRC_JSON_NULL: nrc_json_raw(w, "null"); return !w->failed;
    case NRC_JSON_BOOL: nrc_json_raw(w, node->bool_value ? "true" : "false"); return !w->failed;
    case NRC_JSON_STRING: nrc_json_string_n(w, node->value, node->value_length); return !w->failed;
    case NRC_JSON_NUMBER:
        if (!number_token_valid(node)) {
            fail(w, "E_INTERNAL", "invalid JSON number token");
            return false;
        }
        put(w, node->value, node->value_length);
        return !w->failed;
    case NRC_JSON_ARRAY:
    case NRC_JSON_OBJECT:
        break;
    default: fail(w, "E_INTERNAL", "invalid JSON value kind"); return false;
    }
    if (*depth + 1 > kMaxDepth) {
        fail(w, "E_INTERNAL", "JSON exceeds maximum depth");
        return false;
    }
    if (!children_sound(w, node)) return false;
    if (*depth == *capacity) {
        uint64_t grown = *capacity * 2;
        Frame *bigger = static_cast<Frame *>(std::realloc(*stack, grown * sizeof(Frame)));
        if (!bigger) {
            fail(w, "E_INTERNAL", "cannot allocate JSON traversal");
            return false;
        }
        *stack = bigger;
        *capacity = grown;
    }
    (*stack)[(*depth)++] = Frame{node, node->first_child, 0};
    put(w, node->kind == NRC_JSON_OBJECT ? "{" : "[", 1);
    return !w->failed;
}

}  // namespace

extern "C" void nrc_json_raw(nrc_json_writer *writer, const char *text) {
    if (!writer || writer->failed || !text) return;
    put(writer, text, std::strlen(text));
}

extern "C" void nrc_json_string_n(nrc_json_writer *w, const char *bytes, uint64_t length) {
    if (w->failed) return;
    if (!bytes && length != 0) {
        fail(w, "E_INTERNAL", "missing manifest string bytes");
        return;
    }
    put(w, "\"", 1);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes);
    uint64_t run = 0;  // start of the bytes copied unchanged
    uint64_t i = 0;
    auto flush = [&](uint64_t end) {
        if (end > run) put(w, bytes + run, end - run);
    };
    while (i < length && !w->failed) {
        unsigned char c = s[i];
        const char *escape = nullptr;
        char hex[7];
        size_t step = 1;
        if (c < 0x80) {
            switch (c) {
            case 0x08: escape = "\\b"; break;
            case 0x09: escape = "\\t"; break;
            case 0x0A: escape = "\\n"; break;
            case 0x0C: escape = "\\f"; break;
            case 0x0D: escape = "\\r"; break;
            case 0x22: escape = "\\\""; break;
            case 0x5C: escape = "\\\\"; break;
            default:
                if (c < 0x20 || c == '&' || c == '<' || c == '>') {
                    static const char digits[] = "0123456789abcdef";
                    hex[0] = '\\', hex[1] = 'u', hex[2] = '0', hex[3] = '0';
                    hex[4] = digits[c >> 4], hex[5] = digits[c & 15], hex[6] = '\0';
                    escape = hex;
                }
            }
        } else {
            step = utf8_sequence(s + i, length - i);
            if (step == 0) {
                escape = "\\ufffd";
                step = 1;
            } else if (step == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
                escape = s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
            }
        }
        if (escape) {
            flush(i);
            nrc_json_raw(w, escape);
            run = i + step;
        }
        i += step;
    }
    flush(length);
    put(w, "\"", 1);
}

extern "C" void nrc_json_integer(nrc_json_writer *w, long long value) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%lld", value);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return fail(w, "E_INTERNAL", "cannot format JSON integer");
    put(w, buffer, static_cast<size_t>(n));
}

extern "C" void nrc_json_unsigned_integer(nrc_json_writer *w, unsigned long long value) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%llu", value);
    if (n < 0 || n >= static_cast<int>(sizeof buffer)) return fail(w, "E_INTERNAL", "cannot format JSON integer");
    put(w, buffer, static_cast<size_t>(n));
}

extern "C" bool nrc_json_array(nrc_json_writer *w, const void *items, uint64_t count, bool always) {
    if (w->failed) return false;
    if (!items && count != 0) {
        fail(w, "E_INTERNAL", "missing manifest array items");
        return false;
    }
    if (count == 0 && !always) {
        nrc_json_raw(w, "null");
        return false;
    }
    nrc_json_raw(w, "[");
    return !w->failed;
}

extern "C" void nrc_json_strings(nrc_json_writer *w, uint64_t count, const char *const *items, bool flag) {
    bool always = w->source ? items != nullptr : flag;
    if (!nrc_json_array(w, items, count, always)) return;
    for (uint64_t i = 0; i < count && !w->failed; ++i) {
        if (i) nrc_json_raw(w, ",");
        const char *text = items[i] ? items[i] : "";
        nrc_json_string_n(w, text, items[i] ? text_length(w, text) : 0);
    }
    nrc_json_raw(w, "]");
}

extern "C" void nrc_json_ints(nrc_json_writer *w, uint64_t count, const int64_t *items, bool flag) {
    bool always = w->source ? items != nullptr : flag;
    if (!nrc_json_array(w, items, count, always)) return;
    for (uint64_t i = 0; i < count && !w->failed; ++i) {
        if (i) nrc_json_raw(w, ",");
        nrc_json_integer(w, items[i]);
    }
    nrc_json_raw(w, "]");
}

extern "C" bool nrc_inspect_json_write(FILE *out, const nrc_json_node *root, int pretty, nrc_diag *diag) {
    if (holds_failure(diag)) return false;
    nrc_json_writer w{out, diag, false, nullptr, false, false};
    if (!out || !root) {
        fail(&w, "E_INTERNAL", "invalid JSON arguments");
        return false;
    }
    uint64_t capacity = 32;
    uint64_t depth = 0;
    Frame *stack = static_cast<Frame *>(std::malloc(capacity * sizeof(Frame)));
    if (!stack) {
        fail(&w, "E_INTERNAL", "cannot allocate JSON traversal");
        return false;
    }
    open_value(&w, root, &stack, &depth, &capacity);
    while (depth > 0 && !w.failed) {
        Frame &top = stack[depth - 1];
        const nrc_json_node *child = top.next;
        if (!child) {
            if (pretty && top.printed) indent(&w, depth - 1);
            put(&w, top.node->kind == NRC_JSON_OBJECT ? "}" : "]", 1);
            --depth;
            continue;
        }
        for (uint64_t i = 0; i < depth; ++i) {
            if (stack[i].node == child) {
                fail(&w, "E_INTERNAL", "cyclic JSON value");
                break;
            }
        }
        if (w.failed) break;
        const nrc_json_node *container = top.node;
        if (top.printed) put(&w, ",", 1);
        if (pretty) indent(&w, depth);
        if (container->kind == NRC_JSON_OBJECT) {
            nrc_json_string_n(&w, child->key, child->key_length);
            put(&w, pretty ? ": " : ":", pretty ? 2 : 1);
        }
        top.next = child->next;
        top.printed++;
        open_value(&w, child, &stack, &depth, &capacity);
    }
    std::free(stack);
    if (w.failed) return false;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        fail(&w, "E_IO", "cannot flush manifest JSON");
        return false;
    }
    return true;
}
