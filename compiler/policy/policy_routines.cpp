#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frontend/text_helpers.h"
#include "policy/net.h"
#include "policy/policy_build.h"
#include "signatures/pools.h"
#include "verify/abi9_net_literal.h"

namespace {

const nrc_policy_str kEmpty = {"", 0};

// Arena copy of the first length bytes of text plus a zero byte; the empty text on failure.
nrc_policy_str arena_text(nrc_policy_ctx *ctx, const char *text, size_t length) {
    char *copy = static_cast<char *>(nrc_policy_alloc(ctx, length + 1, 1));
    if (!copy) return kEmpty;
    if (length) memcpy(copy, text, length);
    return {copy, length};
}

// Characters split by their UTF-8 lead byte alone, as the suggestion distance counts them.
size_t char_width(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

struct Chars {
    const char *bytes;
    size_t length;
    size_t *starts;  // count + 1 offsets
    size_t count;
};

// False with *why set when the character count cannot be represented or memory runs out.
bool split_chars(const char *bytes, size_t length, Chars *out, const char **why) {
    size_t count = 0;
    for (size_t i = 0; i < length; i += char_width(static_cast<unsigned char>(bytes[i]))) ++count;
    if (count >= SIZE_MAX / sizeof(size_t) / 2) {
        *why = "policy edit distance overflow";
        return false;
    }
    auto *starts = static_cast<size_t *>(malloc((count + 1) * sizeof(size_t)));
    if (!starts) return false;
    size_t k = 0, i = 0;
    for (; i < length; i += char_width(static_cast<unsigned char>(bytes[i]))) starts[k++] = i;
    starts[k] = length;
    *out = {bytes, length, starts, count};
    return true;
}

bool char_equal(const Chars &a, size_t i, const Chars &b, size_t j) {
    size_t al = a.starts[i + 1] - a.starts[i], bl = b.starts[j + 1] - b.starts[j];
    return al == bl && memcmp(a.bytes + a.starts[i], b.bytes + b.starts[j], al) == 0;
}

// Edit distance with two rows of (candidate characters + 1) cells; false on exhaustion.
bool edit_distance(const Chars &word, const Chars &cand, uint64_t *out) {
    auto *prev = static_cast<uint64_t *>(malloc((cand.count + 1) * sizeof(uint64_t)));
    auto *cur = static_cast<uint64_t *>(malloc((cand.count + 1) * sizeof(uint64_t)));
    if (!prev || !cur) {
        free(prev);
        free(cur);
        return false;
    }
    for (size_t j = 0; j <= cand.count; ++j) prev[j] = j;
    for (size_t i = 1; i <= word.count; ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= cand.count; ++j) {
            uint64_t best = prev[j - 1] + (char_equal(word, i - 1, cand, j - 1) ? 0 : 1);
            if (prev[j] + 1 < best) best = prev[j] + 1;
            if (cur[j - 1] + 1 < best) best = cur[j - 1] + 1;
            cur[j] = best;
        }
        uint64_t *t = prev;
        prev = cur;
        cur = t;
    }
    *out = prev[cand.count];
    free(prev);
    free(cur);
    return true;
}

nrc_policy_str suggestion_in(nrc_policy_ctx *ctx, const nrc_policy_strmap *map, nrc_policy_str word) {
    if (ctx->failed || map->count == 0) return {nullptr, 0};
    size_t count = 0;
    nrc_policy_str *keys = nrc_policy_map_keys(ctx, map, &count);
    if (!keys) return {nullptr, 0};
    return nrc_policy_suggestion(ctx, word, keys, count);
}

}  // namespace

void nrc_policy_internal(nrc_policy_ctx *ctx, const char *message) {
    if (!ctx->failed && !nrc_diag_has_error(ctx->diag) && !(ctx->diag && ctx->diag->code))
        nrc_diag_set(ctx->diag, nullptr, 0, 0, "E_INTERNAL", message);
    ctx->failed = true;
}

void *nrc_policy_alloc(nrc_policy_ctx *ctx, size_t count, size_t size) {
    if (count == 0 || size == 0 || ctx->failed) return nullptr;
    void *block = nrc_ir_alloc(&ctx->result->arena, count, size);
    if (!block) nrc_policy_internal(ctx, "out of memory");
    return block;
}

nrc_policy_str nrc_policy_copy(nrc_policy_ctx *ctx, const char *text, size_t length) {
    if (ctx->failed) return kEmpty;
    if (length == SIZE_MAX || (!text && length != 0)) {
        nrc_policy_internal(ctx, "invalid policy string span");
        return kEmpty;
    }
    return arena_text(ctx, text, length);
}

nrc_policy_str_at nrc_policy_copy_pos(nrc_policy_ctx *ctx, const char *c_string, uint64_t position) {
    nrc_policy_str s = nrc_policy_bytes(c_string);
    return {nrc_policy_copy(ctx, s.bytes, s.length), position};
}

nrc_policy_str nrc_policy_bytes(const char *c_string) {
    return c_string ? nrc_policy_str{c_string, strlen(c_string)} : kEmpty;
}

bool nrc_policy_equal(nrc_policy_str a, nrc_policy_str b) {
    return a.length == b.length && (a.length == 0 || memcmp(a.bytes, b.bytes, a.length) == 0);
}

int nrc_policy_compare(nrc_policy_str a, nrc_policy_str b) {
    size_t n = a.length < b.length ? a.length : b.length;
    int c = n ? memcmp(a.bytes, b.bytes, n) : 0;
    if (c != 0) return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

const char *nrc_policy_quote(nrc_policy_ctx *ctx, nrc_policy_str text) {
    if (ctx->failed) return "";
    nrc_diag local{};
    char *q = nrc_ir_quote_n(&ctx->result->arena, text.bytes, text.length, &local);
    if (!q) nrc_policy_internal(ctx, local.message ? local.message : "out of memory");
    nrc_diag_clear(&local);
    return q ? q : "";
}

nrc_policy_str nrc_policy_where(nrc_policy_ctx *ctx, const char *file, uint64_t position) {
    if (ctx->failed) return kEmpty;
    char numbers[32];
    int n = snprintf(numbers, sizeof numbers, ":%u:%u", static_cast<uint32_t>(position),
                     static_cast<uint32_t>(position >> 32));
    nrc_policy_str f = nrc_policy_bytes(file);
    char *out = static_cast<char *>(nrc_policy_alloc(ctx, f.length + static_cast<size_t>(n) + 1, 1));
    if (!out) return kEmpty;
    if (f.length) memcpy(out, f.bytes, f.length);
    memcpy(out + f.length, numbers, static_cast<size_t>(n) + 1);
    return {out, f.length + static_cast<size_t>(n)};
}

void nrc_policy_add(nrc_policy_ctx *ctx, uint32_t severity, const char *code, const char *file,
                    uint64_t position, const char *format, ...) {
    va_list args;
    va_start(args, format);
    nrc_policy_addv(ctx, severity, code, file, position, format, args);
    va_end(args);
}

void nrc_policy_addv(nrc_policy_ctx *ctx, uint32_t severity, const char *code, const char *file,
                     uint64_t position, const char *format, va_list args) {
    if (ctx->failed) return;
    nrc_policy_result *r = ctx->result;
    if (r->note_count == ctx->note_capacity) {
        size_t capacity = ctx->note_capacity ? ctx->note_capacity * 2 : 16;
        if (capacity < ctx->note_capacity || capacity > SIZE_MAX / sizeof(nrc_policy_note)) {
            nrc_policy_internal(ctx, "policy diagnostic count overflow");
            return;
        }
        auto *notes = static_cast<nrc_policy_note *>(nrc_policy_alloc(ctx, capacity, sizeof(nrc_policy_note)));
        if (!notes) return;
        if (r->note_count) memcpy(notes, r->notes, r->note_count * sizeof(nrc_policy_note));
        r->notes = notes;
        ctx->note_capacity = capacity;
    }
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    char *message = nullptr;
    if (n >= 0) {
        message = static_cast<char *>(nrc_policy_alloc(ctx, static_cast<size_t>(n) + 1, 1));
        if (message) vsnprintf(message, static_cast<size_t>(n) + 1, format, again);
    } else {
        nrc_policy_internal(ctx, "cannot format policy diagnostic");
    }
    va_end(again);
    if (!message) return;
    nrc_policy_str f = nrc_policy_bytes(file);
    nrc_policy_str file_copy = nrc_policy_copy(ctx, f.bytes, f.length);
    if (ctx->failed) return;
    nrc_policy_note &note = r->notes[r->note_count++];
    note = nrc_policy_note{};
    note.severity = severity;
    note.code = code;
    note.file = file_copy;
    note.position = position;
    note.message = {message, static_cast<size_t>(n)};
}

bool nrc_policy_has_errors(const nrc_policy_ctx *ctx) {
    for (uint64_t i = 0; i < ctx->result->note_count; ++i)
        if (ctx->result->notes[i].severity == NRC_POLICY_ERROR) return true;
    return false;
}

bool nrc_policy_map_init(nrc_policy_ctx *ctx, nrc_policy_strmap *map, size_t capacity) {
    *map = nrc_policy_strmap{};
    if (capacity) {
        if (capacity > SIZE_MAX / sizeof(nrc_policy_map_entry)) {
            nrc_policy_internal(ctx, "policy registry size overflow");
            return false;
        }
        map->entries = static_cast<nrc_policy_map_entry *>(
            nrc_policy_alloc(ctx, capacity, sizeof(nrc_policy_map_entry)));
        if (map->entries) map->capacity = capacity;
    }
    return !ctx->failed;
}

namespace {

// Index of the first entry not below key; *found when it is equal.
size_t lower_bound(const nrc_policy_strmap *map, nrc_policy_str key, bool *found) {
    size_t lo = 0, hi = map->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (nrc_policy_compare(map->entries[mid].key, key) < 0) lo = mid + 1;
        else hi = mid;
    }
    *found = lo < map->count && nrc_policy_equal(map->entries[lo].key, key);
    return lo;
}

}  // namespace

void *nrc_policy_map_get(const nrc_policy_strmap *map, nrc_policy_str key) {
    if (!key.bytes && key.length) return nullptr;
    bool found;
    size_t at = lower_bound(map, key, &found);
    return found ? map->entries[at].value : nullptr;
}

bool nrc_policy_map_put(nrc_policy_ctx *ctx, nrc_policy_strmap *map, nrc_policy_str key, void *value) {
    if (ctx->failed) return false;
    if (!value || (!key.bytes && key.length)) {
        nrc_policy_internal(ctx, "invalid policy registry entry");
        return false;
    }
    bool found;
    size_t at = lower_bound(map, key, &found);
    if (found) {
        map->entries[at].value = value;
        return true;
    }
    if (map->count == map->capacity) {
        size_t capacity = map->capacity ? map->capacity * 2 : 16;
        if (capacity < map->capacity || capacity > SIZE_MAX / sizeof(nrc_policy_map_entry)) {
            nrc_policy_internal(ctx, "policy registry size overflow");
            return false;
        }
        auto *entries = static_cast<nrc_policy_map_entry *>(
            nrc_policy_alloc(ctx, capacity, sizeof(nrc_policy_map_entry)));
        if (!entries) return false;
        if (map->count) memcpy(entries, map->entries, map->count * sizeof(nrc_policy_map_entry));
        map->entries = entries;
        map->capacity = capacity;
    }
    nrc_policy_str copy = nrc_policy_copy(ctx, key.bytes, key.length);
    if (ctx->failed) return false;
    memmove(map->entries + at + 1, map->entries + at, (map->count - at) * sizeof(nrc_policy_map_entry));
    map->entries[at] = {copy, value};
    ++map->count;
    return true;
}

nrc_policy_str *nrc_policy_map_keys(nrc_policy_ctx *ctx, const nrc_policy_strmap *map, size_t *count) {
    *count = 0;
    auto *keys = static_cast<nrc_policy_str *>(nrc_policy_alloc(ctx, map->count, sizeof(nrc_policy_str)));
    if (!keys) return nullptr;
    for (size_t i = 0; i < map->count; ++i) keys[i] = map->entries[i].key;
    *count = map->count;
    return keys;
}

bool nrc_policy_valid_text(nrc_policy_str text, size_t maximum) {
    return text.length >= 1 && text.length <= maximum && !memchr(text.bytes, 0, text.length) &&
           nrc_abi9_utf8(text.bytes, text.length);
}

bool nrc_policy_valid_name(nrc_policy_str text) {
    if (!nrc_policy_valid_text(text, 31)) return false;
    for (size_t i = 0; i < text.length; ++i) {
        char c = text.bytes[i];
        if (c == '"' || c == '\\' || c == '\r' || c == '\n') return false;
    }
    return true;
}

bool nrc_policy_valid_slug(nrc_policy_str text) {
    if (text.length < 1 || text.length > 63) return false;
    for (size_t i = 0; i < text.length; ++i) {
        char c = text.bytes[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '.' || c == '_' || c == '-'));
        if (!ok) return false;
    }
    return true;
}

bool nrc_policy_identifier(nrc_policy_str text) {
    if (text.length == 0) return false;
    for (size_t i = 0; i < text.length; ++i) {
        char c = text.bytes[i];
        bool ok = c == '_' || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

bool nrc_policy_numbered_parameter(nrc_policy_str text) {
    return text.length == 2 && text.bytes[0] == '_' && text.bytes[1] >= '1' && text.bytes[1] <= '9';
}

nrc_policy_value nrc_policy_text_value(nrc_policy_ctx *ctx, const char *kind, nrc_policy_str text) {
    nrc_policy_value v{};
    v.kind = nrc_policy_bytes(kind);
    v.text = nrc_policy_copy(ctx, text.bytes, text.length);
    v.has_text = 1;
    v.classifier = kEmpty;
    return v;
}

nrc_policy_value nrc_policy_number_value(const char *kind, uint32_t number) {
    nrc_policy_value v{};
    v.kind = nrc_policy_bytes(kind);
    v.text = kEmpty;
    v.number = number;
    v.has_number = 1;
    v.classifier = kEmpty;
    return v;
}

nrc_policy_value *nrc_policy_clone_values(nrc_policy_ctx *ctx, const nrc_policy_value *values, size_t count) {
    if (ctx->failed) return nullptr;
    if (!values && count) {
        nrc_policy_internal(ctx, "missing policy values");
        return nullptr;
    }
    auto *out = static_cast<nrc_policy_value *>(nrc_policy_alloc(ctx, count, sizeof(nrc_policy_value)));
    for (size_t i = 0; out && i < count; ++i) {
        out[i] = values[i];
        out[i].kind = nrc_policy_copy(ctx, values[i].kind.bytes, values[i].kind.length);
        if (values[i].has_text) out[i].text = nrc_policy_copy(ctx, values[i].text.bytes, values[i].text.length);
        if (values[i].classifier.length)
            out[i].classifier = nrc_policy_copy(ctx, values[i].classifier.bytes, values[i].classifier.length);
        else
            out[i].classifier = kEmpty;
    }
    return ctx->failed ? nullptr : out;
}

nrc_policy_str nrc_policy_value_key(nrc_policy_ctx *ctx, const nrc_policy_value *value) {
    if (ctx->failed) return kEmpty;
    // kind, then "\0t\0" text | "\0n\0" decimal number | "\0invalid", then "\0c\0" classifier.
    char number[16];
    nrc_policy_str tag, payload;
    if (value->has_text) {
        tag = {"\0t\0", 3};
        payload = value->text;
    } else if (value->has_number) {
        tag = {"\0n\0", 3};
        payload = {number, static_cast<size_t>(snprintf(number, sizeof number, "%u", value->number))};
    } else {
        tag = {"\0invalid", 8};
        payload = kEmpty;
    }
    nrc_policy_str classifier_tag = value->classifier.length ? nrc_policy_str{"\0c\0", 3} : kEmpty;
    const nrc_policy_str parts[] = {value->kind, tag, payload, classifier_tag, value->classifier};
    size_t total = 0;
    for (const nrc_policy_str &part : parts) {
        if (total > SIZE_MAX - 1 - part.length) {
            nrc_policy_internal(ctx, "policy value key overflow");
            return kEmpty;
        }
        total += part.length;
    }
    char *out = static_cast<char *>(nrc_policy_alloc(ctx, total + 1, 1));
    if (!out) return kEmpty;
    char *p = out;
    for (const nrc_policy_str &part : parts) {
        if (part.length) memcpy(p, part.bytes, part.length);
        p += part.length;
    }
    return {out, total};
}

bool nrc_policy_parse_ip(nrc_policy_ctx *ctx, nrc_policy_str text, nrc_policy_value *value, const char **family) {
    if (ctx->failed) return false;
    nvsg_abi9_net_addr addr;
    char rendered[80];
    if (memchr(text.bytes, '/', text.length)) {
        uint8_t bits = 0;
        if (nvsg_abi9_net_parse_prefix(text.bytes, text.length, &addr, &bits, nullptr) != 1) return false;
        // Canonical prefixes only: every address bit after the length is zero.
        unsigned total = addr.family == 4 ? 32 : 128;
        for (unsigned bit = bits; bit < total; ++bit)
            if (addr.address[bit / 8] & (0x80 >> (bit % 8))) return false;
        nrc_net_format_ip(&addr, rendered);
        size_t n = strlen(rendered);
        snprintf(rendered + n, sizeof rendered - n, "/%u", bits);
        *value = nrc_policy_text_value(ctx, addr.family == 4 ? "ipv4_cidr" : "ipv6_cidr", nrc_policy_bytes(rendered));
        *family = "ip_cidr";
    } else {
        if (nvsg_abi9_net_parse_addr(text.bytes, text.length, &addr, nullptr) != 1 || addr.zone_length) return false;
        nrc_net_format_ip(&addr, rendered);
        *value = nrc_policy_text_value(ctx, addr.family == 4 ? "ipv4_address" : "ipv6_address",
                                       nrc_policy_bytes(rendered));
        *family = "ip_address";
    }
    return !ctx->failed;
}

bool nrc_policy_parse_mac(nrc_policy_ctx *ctx, nrc_policy_str text, nrc_policy_value *value) {
    if (ctx->failed || text.length != 17) return false;
    char lower[18];
    for (size_t i = 0; i < 17; ++i) {
        char c = text.bytes[i];
        if (i % 3 == 2) {
            if (c != ':') return false;
        } else if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
        lower[i] = c;
    }
    lower[17] = '\0';
    *value = nrc_policy_text_value(ctx, "mac", {lower, 17});
    return !ctx->failed;
}

nrc_policy_str nrc_policy_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word, const nrc_policy_str *candidates,
                                     size_t count) {
    if (ctx->failed || count == 0 || !candidates) return {nullptr, 0};
    // Lower-cased copies live in a scratch arena released before returning.
    nrc_ir scratch{};
    nrc_diag local{};
    size_t word_len = 0;
    const char *word_lower = nrc_ir_lower_n(&scratch, word.bytes, word.length, &word_len, &local);
    Chars word_chars{};
    const char *why = "out of memory";
    bool ok = word_lower && split_chars(word_lower, word_len, &word_chars, &why);
    nrc_policy_str best{nullptr, 0};
    uint64_t best_distance = 0;
    for (size_t i = 0; ok && i < count; ++i) {
        size_t len = 0;
        const char *lowered = nrc_ir_lower_n(&scratch, candidates[i].bytes, candidates[i].length, &len, &local);
        Chars cand{};
        if (!lowered || !split_chars(lowered, len, &cand, &why)) {
            ok = false;
            break;
        }
        uint64_t distance = 0;
        ok = edit_distance(word_chars, cand, &distance);
        free(cand.starts);
        if (ok && (!best.bytes || distance < best_distance ||
                   (distance == best_distance && nrc_policy_compare(candidates[i], best) < 0))) {
            best = candidates[i];
            best_distance = distance;
        }
    }
    free(word_chars.starts);
    if (!ok) nrc_policy_internal(ctx, local.message ? local.message : why);
    nrc_diag_clear(&local);
    nrc_ir_clear(&scratch);
    return ok ? best : nrc_policy_str{nullptr, 0};
}

nrc_policy_str nrc_policy_map_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word) {
    return suggestion_in(ctx, &ctx->declared_maps, word);
}

nrc_policy_str nrc_policy_chain_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word) {
    return suggestion_in(ctx, &ctx->chain_map, word);
}

nrc_policy_str nrc_policy_shaper_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word) {
    return suggestion_in(ctx, &ctx->shaper_map, word);
}

nrc_policy_str nrc_policy_category_suggestion(nrc_policy_ctx *ctx, nrc_policy_str word) {
    return suggestion_in(ctx, &ctx->category_map, word);
}
