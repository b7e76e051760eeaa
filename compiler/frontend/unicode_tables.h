// Unicode 15.0 tables compiled into the program. unicode_tables.cpp is generated
// by unicode_tables_gen.py beside it; every table is sorted by first code point and
// its rows do not overlap, so lookups are binary searches.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nrc_unicode_range {
    uint32_t first;
    uint32_t last;
} nrc_unicode_range;

// Code point c maps to c + delta when first <= c <= last and (c - first) is a
// multiple of stride; a stride of 0 covers first alone.
typedef struct nrc_unicode_case {
    int32_t first;
    int32_t last;
    int32_t stride;
    int32_t delta;
} nrc_unicode_case;

enum {
    NRC_UNICODE_PRINT_ROWS = 711,
    NRC_UNICODE_SPACE_ROWS = 10,
    NRC_UNICODE_LOWER_ROWS = 178,
};

// Printed unescaped by quoting: categories L, M, N, P, S, and U+0020.
extern const nrc_unicode_range nrc_unicode_print[NRC_UNICODE_PRINT_ROWS];
// The White_Space property.
extern const nrc_unicode_range nrc_unicode_space[NRC_UNICODE_SPACE_ROWS];
// Simple lowercase mapping (UnicodeData field 13).
extern const nrc_unicode_case nrc_unicode_lower[NRC_UNICODE_LOWER_ROWS];

#ifdef __cplusplus
}

bool nrc_unicode_printable(uint32_t cp);
bool nrc_unicode_is_space(uint32_t cp);
uint32_t nrc_unicode_to_lower(uint32_t cp);
#endif
