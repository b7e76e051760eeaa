#pragma once

#include <new>

/* Runs body and turns an allocation failure into fallback, so no exception leaves a
 * C entry point of the runtime. */
template <typename Result, typename Body>
Result call_without_throwing(Result fallback, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}
