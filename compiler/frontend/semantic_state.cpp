#include "frontend/semantic_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" bool nrc_semantics_error(nrc_semantics *state, const char *file, uint32_t line,
                                    uint32_t column, const char *code, const char *format, ...) {
    if (!state || !state->diag || nrc_diag_has_error(state->diag)) return false;
    va_list args;
    va_start(args, format);
    char *message = nullptr;
    int n = vasprintf(&message, format, args);
    va_end(args);
    if (n < 0) {
        nrc_diag_set(state->diag, nullptr, 0, 0, "E_INTERNAL", "out of memory");
        return false;
    }
    nrc_diag_set_n(state->diag, file, line, column, code, message, static_cast<size_t>(n));
    std::free(message);
    return false;
}

extern "C" void *nrc_semantics_alloc(nrc_semantics *state, size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    void *p = nrc_ir_alloc(state->arena, count, size);
    if (!p) nrc_semantics_error(state, nullptr, 0, 0, "E_INTERNAL", "out of memory");
    return p;
}
