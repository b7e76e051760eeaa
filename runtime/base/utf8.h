#pragma once

/*
 * UTF-8 for the whole runtime: stepping, validation, decoding, encoding and repair.
 *
 * Text that reaches the flow log from the network (host names, published strings, subscriber
 * labels) can hold any bytes, but JSON lines and Parquet string columns promise UTF-8. Writers
 * of such formats repair the text on the way out: every maximal ill-formed subsequence becomes
 * one U+FFFD (the substitution Unicode recommends), and well-formed text passes byte for byte.
 */

#include <cstddef>
#include <cstdint>

inline constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";
inline constexpr size_t kUtf8ReplacementBytes = 3;

/* One step through a text: a well-formed character of `length` bytes, or `length` bytes that
 * form a maximal ill-formed subsequence and stand for one replacement character. */
struct utf8_step {
    uint8_t length;
    bool well_formed;
};

/* The step at text[0]; `remaining` is at least 1. */
inline utf8_step utf8_next(const unsigned char *text, size_t remaining) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return {1, true};
    size_t need;
    unsigned char low = 0x80, high = 0xBF; /* range of the second byte */
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            low = 0xA0; /* no overlong forms */
        else if (lead == 0xED)
            high = 0x9F; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            low = 0x90; /* no overlong forms */
        else if (lead == 0xF4)
            high = 0x8F; /* nothing above U+10FFFF */
    } else {
        return {1, false}; /* stray continuation byte, 0xC0, 0xC1 or 0xF5..0xFF */
    }
    size_t i = 1;
    for (; i < need && i < remaining; ++i) {
        const unsigned char c = text[i];
        const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!fits) break;
    }
    if (i == need) return {static_cast<uint8_t>(need), true};
    return {static_cast<uint8_t>(i), false};
}

/* Calls sink(bytes, length) for each well-formed run and each replacement character, in order;
 * the pieces joined are the repaired text. */
template <class Sink>
void utf8_repair_each(const char *text, size_t length, Sink &&sink) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t run = 0, i = 0;
    while (i < length) {
        const utf8_step step = utf8_next(bytes + i, length - i);
        if (step.well_formed) {
            i += step.length;
            continue;
        }
        if (i > run) sink(text + run, i - run);
        sink(kUtf8Replacement, kUtf8ReplacementBytes);
        i += step.length;
        run = i;
    }
    if (i > run) sink(text + run, i - run);
}

/* The code point of a well-formed character of `length` bytes (a well-formed utf8_next step). */
inline uint32_t utf8_decode(const unsigned char *text, size_t length) {
    if (length == 1) return text[0];
    uint32_t cp = text[0] & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (text[i] & 0x3Fu);
    return cp;
}

/* Writes the UTF-8 form of a code point (at most U+10FFFF) into out; returns its length. */
inline size_t utf8_encode(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

/* Whether the whole text is well-formed UTF-8. */
bool utf8_is_well_formed(const char *text, size_t length);

/* Bytes of the repaired text (without a terminator). */
size_t utf8_repaired_length(const char *text, size_t length);

/* Writes the repaired text into out (capacity bytes; terminated whenever capacity is not 0),
 * never splitting a character when it must be cut. Returns the length of the whole repaired
 * text, so a result of capacity or more means it was cut. */
size_t utf8_repair(const char *text, size_t length, char *out, size_t capacity);
