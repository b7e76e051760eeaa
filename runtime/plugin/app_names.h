#pragma once

/* Text rules of application names, vendor strings and category slugs, and the string lookups
 * of a category view. Pure functions. */

#include <cstddef>
#include <cstdint>

#include "nv/nv_app_registry.h"

/* 1 to 47 bytes, no NUL, well-formed UTF-8 (other control characters allowed). */
bool valid_utf8_name(const char *bytes, size_t length);
/* Empty, or well-formed UTF-8 without bytes below 0x20 or 0x7F. */
bool valid_text(const char *bytes, size_t length);
/* At least one byte, no "/", no bytes below 0x20 or 0x7F, well-formed UTF-8. */
bool valid_category_slug(const char *bytes, size_t length);

/* The vendor string with that id: true with empty outputs for id 0, true with the span for a
 * usable id; false beyond the string count, without tables or for a span outside the bytes. */
bool vendor_string(const nv_app_category_view *view, uint32_t string_id, const char **bytes, size_t *length);
/* The string named by the slug index's string id; false for id 0 and as vendor_string. */
bool category_slug(const nv_app_category_view *view, uint32_t slug_index, const char **bytes, size_t *length);
