#include "frontend/anchors.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using sv = std::string_view;

bool holds_error(const nrc_diag *diag) { return diag && (diag->message || diag->code); }

int fail(nrc_diag *diag, const char *message) {
    if (diag && !holds_error(diag)) nrc_diag_set(diag, "<input>", 1, 1, "E_INTERNAL", message);
    return 0;
}

bool is_hex_text(const char *text) {
    if (!text) return false;
    size_t n = std::strlen(text);
    if (n == 0 || n % 2 != 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

// Longer wins; at equal length the byte-wise smaller text wins.
void offer(sv candidate, sv *best) {
    if (candidate.size() > best->size() || (candidate.size() == best->size() && candidate < *best))
        *best = candidate;
}

// A byte value's two hex digits, copied into the arena so the best text stays valid
// across tests; null when the arena is exhausted.
const char *byte_text(nrc_ir *arena, int64_t value) {
    auto *text = static_cast<char *>(nrc_ir_alloc(arena, 3, 1));
    if (text) std::snprintf(text, 3, "%02x", static_cast<unsigned>(value));
    return text;
}

// Only values a packet byte can take name an anchor byte; a negative value would
// otherwise print as eight or sixteen hex digits and pose as a longer anchor.
bool is_byte(int64_t value) { return value >= 0 && value <= 255; }

}  // namespace

extern "C" int nrc_ir_anchors(nrc_ir *arena, const nrc_norm_step *steps, size_t count, int64_t min_len,
                              nrc_anchor **out, bool *any_strong, nrc_diag *diag) {
    if (holds_error(diag)) return 0;
    if (!arena || !out || !any_strong || (count != 0 && !steps))
        return fail(diag, "invalid anchor extraction arguments");
    if (count >= (size_t{1} << 59)) return fail(diag, "out of memory");
    *out = nullptr;
    *any_strong = false;
    const int64_t minimum = min_len < 1 ? 4 : min_len;

    auto *anchors = static_cast<nrc_anchor *>(nrc_ir_alloc(arena, count ? count : 1, sizeof(nrc_anchor)));
    if (!anchors) return fail(diag, "out of memory");

    bool strong_seen = false;
    for (size_t s = 0; s < count; ++s) {
        const nrc_norm_step &step = steps[s];
        if (step.test_count != 0 && !step.tests) return fail(diag, "invalid anchor test array");
        sv best;
        for (size_t t = 0; t < step.test_count; ++t) {
            const nrc_norm_test &test = step.tests[t];
            sv op = test.name ? test.name : "";
            if (op == "bytes_at" || op == "equals_hex" || op == "suffix_hex") {
                if (is_hex_text(test.text)) offer(test.text, &best);
            } else if (op == "byte_exact") {
                if (test.byte && is_byte(*test.byte)) {
                    const char *text = byte_text(arena, *test.byte);
                    if (!text) return fail(diag, "out of memory");
                    offer(sv(text, 2), &best);
                }
            } else if (op == "byte_in") {
                if (test.byte_count == 0 || test.byte_count > 4) continue;
                if (!test.bytes) return fail(diag, "invalid anchor byte_in values");
                for (size_t v = 0; v < test.byte_count; ++v) {
                    if (!is_byte(test.bytes[v])) continue;
                    const char *text = byte_text(arena, test.bytes[v]);
                    if (!text) return fail(diag, "out of memory");
                    offer(sv(text, 2), &best);
                }
            }
        }

        auto *text = static_cast<char *>(nrc_ir_alloc(arena, best.size() + 1, 1));
        if (!text) return fail(diag, "out of memory");
        for (size_t i = 0; i < best.size(); ++i) {
            char c = best[i];
            text[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        }
        const int64_t bytes = static_cast<int64_t>(best.size() / 2);
        anchors[s].index = s;
        anchors[s].anchor = text;
        anchors[s].role = s == 0 ? "SEED" : "ADVANCE";
        anchors[s].strength = bytes >= minimum ? "strong" : best.empty() ? "none" : "weak";
        if (bytes >= minimum) strong_seen = true;
    }
    *out = anchors;
    *any_strong = strong_seen;
    return 1;
}
