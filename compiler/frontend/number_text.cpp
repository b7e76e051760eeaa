#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend/text_helpers.h"

namespace {

// Wide enough for any finite double at full precision: sign, 309 integer digits,
// the point and 1074 fraction digits.
constexpr int kPrecision = 1074;
constexpr size_t kBuffer = 1414;

const char *fail(nrc_diag *diag, const char *code, const char *message) {
    if (diag && !nrc_diag_has_error(diag)) nrc_diag_set(diag, "<input>", 1, 1, code, message);
    return nullptr;
}

// Replaces the locale's decimal point with '.', then drops trailing fraction zeros
// and a point left with nothing after it. Returns the new length.
size_t canonical_point(char *text, size_t length) {
    const char *point = std::localeconv()->decimal_point;
    size_t point_len = point ? std::strlen(point) : 0;
    char *at = point_len ? std::strstr(text, point) : nullptr;
    if (!at) return length;
    *at = '.';
    std::memmove(at + 1, at + point_len, length - static_cast<size_t>(at - text) - point_len + 1);
    length -= point_len - 1;
    while (length > 0 && text[length - 1] == '0') --length;
    if (length > 0 && text[length - 1] == '.') --length;
    text[length] = '\0';
    return length;
}

}  // namespace

extern "C" const char *nrc_ir_number_text(nrc_ir *arena, const nrc_expr *expr, nrc_diag *diag) {
    if (!expr || expr->kind != NRC_EXPR_LITERAL ||
        (expr->literal.kind != NRC_LITERAL_INTEGER && expr->literal.kind != NRC_LITERAL_FLOAT))
        return fail(diag, nullptr, "internal: cannot render KV numeric literal");
    if (expr->text) return expr->text;

    char buffer[kBuffer];
    size_t length;
    if (expr->literal.kind == NRC_LITERAL_INTEGER) {
        length = static_cast<size_t>(
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(expr->literal.integer)));
    } else {
        double value = expr->literal.number;
        if (!std::isfinite(value)) return fail(diag, nullptr, "internal: non-finite validated KV literal");
        // The exact decimal value of the double, not the shortest round trip.
        int n = std::snprintf(buffer, sizeof buffer, "%.*f", kPrecision, value);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
            return fail(diag, nullptr, "internal: cannot render KV numeric literal");
        length = canonical_point(buffer, static_cast<size_t>(n));
    }
    auto *out = static_cast<char *>(nrc_ir_alloc(arena, length + 1, 1));
    if (!out) return fail(diag, "E_INTERNAL", "out of memory");
    std::memcpy(out, buffer, length + 1);
    return out;
}

extern "C" const char *nrc_semantics_number_text(nrc_semantics *state, const nrc_expr *expr) {
    return nrc_ir_number_text(state->arena, expr, state->diag);
}
