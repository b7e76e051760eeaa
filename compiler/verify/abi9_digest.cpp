#include "verify/abi9_digest.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <openssl/sha.h>

extern "C" void nvsg_abi9_sha256(const void *bytes, size_t length, uint8_t digest[32]) {
    static const unsigned char empty = 0;
    SHA256(length ? static_cast<const unsigned char *>(bytes) : &empty, length, digest);
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar, over the whole text.
bool json_number(const char *t, size_t n) {
    size_t i = 0;
    if (i < n && t[i] == '-') ++i;
    if (i >= n || !digit(t[i])) return false;
    if (t[i] == '0')
        ++i;
    else
        while (i < n && digit(t[i])) ++i;
    if (i < n && t[i] == '.') {
        ++i;
        if (i >= n || !digit(t[i])) return false;
        while (i < n && digit(t[i])) ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= n || !digit(t[i])) return false;
        while (i < n && digit(t[i])) ++i;
    }
    return i == n;
}

locale_t c_locale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

}  // namespace

extern "C" int nvsg_abi9_json_number_parse(const char *text, size_t length, double *value) {
    if (!text || !value) return NVSG_JSON_NUMBER_ABSENT;
    if (!json_number(text, length)) return NVSG_JSON_NUMBER_SYNTAX;
    // glibc's strtod_l rounds correctly; the "C" locale keeps '.' the decimal point.
    // It needs a terminated copy: the text may be a slice of a longer document.
    char small[128];
    char *copy = length < sizeof small ? small : static_cast<char *>(std::malloc(length + 1));
    if (!copy) return NVSG_JSON_NUMBER_ABSENT;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    double v = strtod_l(copy, nullptr, c_locale());
    if (copy != small) std::free(copy);
    if (std::isinf(v)) return NVSG_JSON_NUMBER_RANGE;
    *value = v;
    return NVSG_JSON_NUMBER_OK;
}
