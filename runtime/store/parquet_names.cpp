/* Names of the Parquet store: source and day directories, lock file and data files. Every
 * formatter refuses what its parser would refuse, so a name we write always reads back. */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nv/nv_parquet_store.h"

namespace {

constexpr const char *kSourcePrefix = "source=";
constexpr const char *kDayPrefix = "day=";
constexpr const char *kExtension = ".parquet";
constexpr const char *kKindPrefix[] = {nullptr, "flows-", "usage-", "resources-"};

bool id_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool suffix_valid(const char *s, size_t len) {
    if (len < 1 || len > NV_PARQUET_SUFFIX_MAX) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

/* snprintf-style result turned into ours: truncation is a failure. */
int fitted(int n, size_t size) { return n < 0 || static_cast<size_t>(n) >= size ? -1 : n; }

/* Proleptic Gregorian calendar on March-based years and 400-year eras of 146097 days. */
void civil_from_days(uint64_t days, long long *year, unsigned *month, unsigned *day) {
    uint64_t z = days + 719468;
    uint64_t era = z / 146097;
    uint64_t doe = z - era * 146097;
    uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    uint64_t mp = (5 * doy + 2) / 153;
    unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<long long>(yoe + era * 400) + (m <= 2 ? 1 : 0);
    *month = m;
    *day = d;
}

long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    long long era = y / 400; /* y >= 1969 here, so no negative division */
    long long yoe = y - era * 400;
    long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

/* Up to max_digits decimal digits (at least one); advances p. */
bool read_digits(const char *&p, int max_digits, unsigned *out) {
    unsigned v = 0;
    int n = 0;
    while (n < max_digits && *p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
        ++n;
    }
    *out = v;
    return n > 0;
}

/* A time in a file name: digits only, no leading zero unless it is "0", at most 2^64-1. */
bool read_time(const char *&p, const char *end, uint64_t *out) {
    const char *start = p;
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
        ++p;
    }
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || (n > 1 && *start == '0')) return false;
    *out = v;
    return true;
}

} /* namespace */

extern "C" {

NV_API int nv_parquet_source_id_valid(const char *id) {
    if (id == nullptr) return 0;
    size_t len = strnlen(id, NV_PARQUET_SOURCE_ID_MAX + 1);
    if (len < 1 || len > NV_PARQUET_SOURCE_ID_MAX) return 0;
    if (std::strcmp(id, ".") == 0 || std::strcmp(id, "..") == 0) return 0;
    for (size_t i = 0; i < len; ++i)
        if (!id_byte(static_cast<unsigned char>(id[i]))) return 0;
    return 1;
}

NV_API int nv_parquet_format_source_dir(const char *id, char *buf, size_t size) {
    if (!nv_parquet_source_id_valid(id) || buf == nullptr) return -1;
    return fitted(std::snprintf(buf, size, "%s%s", kSourcePrefix, id), size);
}

NV_API int nv_parquet_parse_source_dir(const char *name, char *id, size_t size) {
    if (name == nullptr || id == nullptr) return 0;
    size_t plen = std::strlen(kSourcePrefix);
    if (std::strncmp(name, kSourcePrefix, plen) != 0) return 0;
    const char *rest = name + plen;
    if (!nv_parquet_source_id_valid(rest)) return 0;
    size_t len = std::strlen(rest);
    if (len >= size) return 0;
    std::memcpy(id, rest, len + 1);
    return 1;
}

NV_API int nv_parquet_format_lock_name(const char *id, char *buf, size_t size) {
    if (!nv_parquet_source_id_valid(id) || buf == nullptr) return -1;
    return fitted(std::snprintf(buf, size, ".%s%s.lock", kSourcePrefix, id), size);
}

NV_API int nv_parquet_format_day_dir(uint64_t unix_ms, char *buf, size_t size) {
    if (buf == nullptr) return -1;
    long long y;
    unsigned m, d;
    civil_from_days(unix_ms / NV_PARQUET_DAY_MS, &y, &m, &d);
    /* A fifth year digit would make a directory no walk ever parses, so its files could be
     * neither read nor expired. */
    if (y > 9999) return -1;
    return fitted(std::snprintf(buf, size, "%s%04lld-%02u-%02u", kDayPrefix, y, m, d), size);
}

NV_API int nv_parquet_parse_day_dir(const char *name, uint64_t *day_start_ms) {
    if (name == nullptr || day_start_ms == nullptr) return 0;
    size_t plen = std::strlen(kDayPrefix);
    if (std::strncmp(name, kDayPrefix, plen) != 0) return 0;
    const char *p = name + plen;
    unsigned y, m, d;
    if (!read_digits(p, 4, &y) || *p++ != '-') return 0;
    if (!read_digits(p, 2, &m) || *p++ != '-') return 0;
    if (!read_digits(p, 2, &d) || *p != '\0') return 0;
    if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
    long long days = days_from_civil(y, m, d);
    if (days < 0) return 0;
    uint64_t ms = static_cast<uint64_t>(days) * NV_PARQUET_DAY_MS;
    /* Only the canonical spelling of a real date is accepted: 2024-02-30 and 2024-2-05 are not. */
    char again[32];
    if (nv_parquet_format_day_dir(ms, again, sizeof again) < 0 || std::strcmp(again, name) != 0) return 0;
    *day_start_ms = ms;
    return 1;
}

NV_API int nv_parquet_format_file_name(uint32_t kind, uint64_t min, uint64_t max, const char *suffix, char *buf,
                                       size_t size) {
    if (kind < NV_PARQUET_KIND_FLOWS || kind > NV_PARQUET_KIND_RESOURCES || min > max || suffix == nullptr ||
        buf == nullptr)
        return -1;
    if (!suffix_valid(suffix, strnlen(suffix, NV_PARQUET_SUFFIX_MAX + 1))) return -1;
    return fitted(std::snprintf(buf, size, "%s%llu-%llu-%s%s", kKindPrefix[kind], static_cast<unsigned long long>(min),
                                static_cast<unsigned long long>(max), suffix, kExtension),
                  size);
}

NV_API int nv_parquet_parse_file_name(const char *name, nv_parquet_file_name *out) {
    if (name == nullptr || out == nullptr) return 0;
    uint32_t kind = 0;
    size_t plen = 0;
    for (uint32_t k = NV_PARQUET_KIND_FLOWS; k <= NV_PARQUET_KIND_RESOURCES; ++k) {
        size_t l = std::strlen(kKindPrefix[k]);
        if (std::strncmp(name, kKindPrefix[k], l) == 0) {
            kind = k;
            plen = l;
            break;
        }
    }
    if (kind == 0) return 0;
    size_t len = std::strlen(name);
    size_t elen = std::strlen(kExtension);
    if (len <= plen + elen || std::strcmp(name + len - elen, kExtension) != 0) return 0;
    const char *p = name + plen;
    const char *end = name + len - elen;
    uint64_t min, max;
    if (!read_time(p, end, &min) || p >= end || *p++ != '-') return 0;
    if (!read_time(p, end, &max) || p >= end || *p++ != '-') return 0;
    if (max < min) return 0;
    size_t slen = static_cast<size_t>(end - p);
    if (!suffix_valid(p, slen)) return 0;
    out->kind = kind;
    out->min = min;
    out->max = max;
    std::memcpy(out->suffix, p, slen);
    out->suffix[slen] = '\0';
    return 1;
}

} /* extern "C" */
