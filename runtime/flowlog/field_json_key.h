#pragma once

/*
 * The JSON key text a field catalogue gives a published field, read in one of two
 * forms:
 *   bar form        "key|hex32|when_u8:<canonical name>=1,3"   ("key" may be "sub.member")
 *   underscore form "key__member__hex32__when_u8_<8 hex digits>_1_3"
 * The bar form is used when the text holds "|" or holds no "__".
 */

#include <cstddef>
#include <cstdint>

#include "base/fnv1a.h" /* a field's id is fnv1a32 of its canonical name */

struct field_json_key {
    char key[64];
    char sub[32]; /* sub-object name when has_sub */
    char member[32]; /* member name inside the sub-object */
    bool has_sub;
    bool hex32;
    bool has_when;
    uint32_t when_field; /* id of the uint8 field that decides whether the value shows */
    char when_list[128]; /* decimal values separated by "," */
};

/* Fills out; false when the key text is malformed (a limit exceeded, an empty part, a
 * bad when token, a second member segment). */
bool flowlog_parse_json_key(const char *spec, field_json_key *out);

/* Whether value occurs in a list of decimal numbers separated by ",". */
bool flowlog_when_list_has(const char *list, unsigned value);
