#include "frontend/norm_step.h"

#include <cstring>

namespace nrc::semantics {

namespace {

template <typename T>
T *copy_array(nrc_semantics *state, const T *items, uint64_t count, bool *ok) {
    if (count == 0 || !items) return nullptr;
    auto *out = static_cast<T *>(nrc_semantics_alloc(state, count, sizeof(T)));
    if (!out) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(out, items, count * sizeof(T));
    return out;
}

}  // namespace

bool step_direction(nrc_semantics *state, const char *direction, const char **out) {
    size_t n = direction ? std::strlen(direction) : 0;
    auto *lower = static_cast<char *>(nrc_semantics_alloc(state, n + 1, 1));
    if (!lower) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = direction[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    if (std::strcmp(lower, "any") == 0 || std::strcmp(lower, "bidirectional") == 0)
        *out = "";
    else if (std::strcmp(lower, "client") == 0 || std::strcmp(lower, "c2s") == 0)
        *out = "client_to_server";
    else if (std::strcmp(lower, "server") == 0 || std::strcmp(lower, "s2c") == 0)
        *out = "server_to_client";
    else
        *out = lower;
    return true;
}

bool step(nrc_semantics *state, const nrc_step *lowered, nrc_norm_step *out) {
    *out = nrc_norm_step{};
    bool ok = step_direction(state, lowered->direction, &out->direction);
    out->confirm_with = lowered->confirm_with;
    if (ok) out->packet_len = copy_array(state, lowered->packet_length, 1, &ok);
    if (ok) out->payload_len = copy_array(state, lowered->payload_length, 1, &ok);
    nrc_norm_test *tests = nullptr;
    if (ok && lowered->test_count) {
        tests = static_cast<nrc_norm_test *>(nrc_semantics_alloc(state, lowered->test_count, sizeof(nrc_norm_test)));
        ok = tests != nullptr;
    }
    for (uint64_t i = 0; ok && i < lowered->test_count; ++i) {
        const nrc_step_test &t = lowered->tests[i];
        nrc_norm_test &n = tests[i];
        n.location = t.location;
        n.name = t.name;
        n.offset = t.offset;
        n.text = t.text;
        n.ascii = t.ascii;
        n.byte_count = t.byte_count;
        n.bytes = copy_array(state, t.bytes, t.byte_count, &ok);
        if (ok && t.name && std::strcmp(t.name, "byte_exact") == 0) n.byte = copy_array(state, &t.byte, 1, &ok);
        if (ok && t.name && std::strcmp(t.name, "byte_range") == 0) {
            n.low = copy_array(state, &t.low, 1, &ok);
            n.high = ok ? copy_array(state, &t.high, 1, &ok) : nullptr;
        }
    }
    out->tests = tests;
    out->test_count = ok ? lowered->test_count : 0;
    if (ok) {
        out->captures = copy_array(state, lowered->captures, lowered->capture_count, &ok);
        out->capture_count = lowered->capture_count;
    }
    if (ok) {
        out->require_capture_equal = copy_array(state, lowered->capture_equals, lowered->capture_equal_count, &ok);
        out->require_capture_equal_count = lowered->capture_equal_count;
    }
    return ok;
}

}  // namespace nrc::semantics
