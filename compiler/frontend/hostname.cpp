#include <cstring>

#include "frontend/text_helpers.h"

namespace {

const char *quoted(nrc_semantics *state, const char *text, size_t length) {
    const char *q = nrc_ir_quote_n(state->arena, text, length, state->diag);
    return q ? q : "\"\"";
}

}  // namespace

extern "C" int nrc_semantics_hostname(nrc_semantics *state, const char *file, uint64_t position,
                                      const char *text, const char **out) {
    if (out) *out = nullptr;
    const auto line = static_cast<uint32_t>(position);
    const auto column = static_cast<uint32_t>(position >> 32);
    if (!text) text = "";

    nrc_span span{};
    nrc_semantics_trim_space(text, std::strlen(text), &span);
    if (span.length > kNrcLowerMax)
        return nrc_semantics_error(state, nullptr, 0, 0, "E_INTERNAL", "out of memory");
    auto *name = static_cast<char *>(nrc_semantics_alloc(state, 3 * span.length + 1, 1));
    if (!name) return 0;
    size_t length = nrc_lower_into(span.start, span.length, name);

    if (length > 0 && name[length - 1] == '.') name[--length] = '\0';
    if (length == 0) return nrc_semantics_error(state, file, line, column, nullptr, "hostname cannot be empty");
    if (std::strpbrk(name, " \t\r\n"))
        return nrc_semantics_error(state, file, line, column, nullptr, "hostname %s contains whitespace",
                                   quoted(state, name, length));
    if (name[0] == '.' || std::strstr(name, ".."))
        return nrc_semantics_error(state, file, line, column, nullptr, "hostname %s is malformed",
                                   quoted(state, name, length));
    if (out) *out = name;
    return 1;
}
