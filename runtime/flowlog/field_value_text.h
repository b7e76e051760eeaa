#pragma once

/* Reading a record's published field values safely (offsets are checked against the used
 * value bytes) and writing them as JSON values. */

#include <cstddef>
#include <cstdint>

#include "base/jsonw.h"
#include "nv/nv_flowlog_record.h"

/* The bytes of a string or bytes entry, or null when its offset and length leave the used
 * value area. */
const uint8_t *flowlog_field_bytes(const nv_flowlog_record *record, const nv_flowlog_field *field);

uint32_t flowlog_field_u32(const nv_flowlog_field *field); /* types 3, 4, 5 by width */
uint64_t flowlog_field_u64(const nv_flowlog_field *field);
int32_t flowlog_field_i32(const nv_flowlog_field *field);
float flowlog_field_float(const nv_flowlog_field *field);

/* A float as "%.*g" at the precision, or the quoted "NaN", "-Infinity", "Infinity". */
void flowlog_append_float(jsonw *w, float value, int precision);
