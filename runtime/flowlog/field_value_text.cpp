#include "flowlog/field_value_text.h"

#include <cmath>
#include <cstring>

const uint8_t *flowlog_field_bytes(const nv_flowlog_record *record, const nv_flowlog_field *field) {
    uint16_t offset = 0;
    std::memcpy(&offset, field->value, sizeof offset);
    const size_t used =
        record->field_bytes < NV_FLOWLOG_FIELD_VALUE_BYTES ? record->field_bytes : NV_FLOWLOG_FIELD_VALUE_BYTES;
    if (static_cast<size_t>(offset) + field->length > used) return nullptr;
    return record->field_values + offset;
}

uint32_t flowlog_field_u32(const nv_flowlog_field *field) {
    switch (field->type) {
    case NV_FLOWLOG_FIELD_U8: return field->value[0];
    case NV_FLOWLOG_FIELD_U16: {
        uint16_t v;
        std::memcpy(&v, field->value, sizeof v);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, field->value, sizeof v);
        return v;
    }
    }
}

uint64_t flowlog_field_u64(const nv_flowlog_field *field) {
    uint64_t v;
    std::memcpy(&v, field->value, sizeof v);
    return v;
}

int32_t flowlog_field_i32(const nv_flowlog_field *field) {
    int32_t v;
    std::memcpy(&v, field->value, sizeof v);
    return v;
}

float flowlog_field_float(const nv_flowlog_field *field) {
    float v;
    std::memcpy(&v, field->value, sizeof v);
    return v;
}

void flowlog_append_float(jsonw *w, float value, int precision) {
    if (std::isnan(value)) {
        jsonw_append_raw(w, "\"NaN\"");
    } else if (std::isinf(value)) {
        jsonw_append_raw(w, value < 0 ? "\"-Infinity\"" : "\"Infinity\"");
    } else {
        jsonw_appendf(w, "%.*g", precision, static_cast<double>(value));
    }
}
