// Schemas: flat lists of typed columns.
#include <cstring>
#include <new>

#include "kit_internal.h"

namespace nv_parquet {

void set_error(carquet_error *error, int32_t status, const std::string &message) {
    if (!error) return;
    error->status = status;
    std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
}

void clear_error(carquet_error *error) {
    if (!error) return;
    error->status = CARQUET_OK;
    error->message[0] = '\0';
}

namespace {

bool logical_fits(int32_t type, int32_t logical) {
    switch (logical) {
    case CARQUET_LOGICAL_NONE: return true;
    case CARQUET_LOGICAL_STRING:
    case CARQUET_LOGICAL_JSON: return type == CARQUET_TYPE_BYTE_ARRAY;
    case CARQUET_LOGICAL_TIMESTAMP_MILLIS:
    case CARQUET_LOGICAL_UINT64: return type == CARQUET_TYPE_INT64;
    default: return false;
    }
}

const nv_parquet::column_spec *column_at(const carquet_schema *s, int32_t column) {
    if (!s || column < 0 || static_cast<size_t>(column) >= s->columns.size()) return nullptr;
    return &s->columns[column];
}

}  // namespace
}  // namespace nv_parquet

using namespace nv_parquet;

extern "C" {

carquet_schema *carquet_schema_create(carquet_error *error) {
    auto *s = new (std::nothrow) carquet_schema;
    if (!s) set_error(error, CARQUET_ERROR_OUT_OF_MEMORY, "out of memory");
    else clear_error(error);
    return s;
}

void carquet_schema_free(carquet_schema *schema) { delete schema; }

int32_t carquet_schema_add_column(carquet_schema *schema, const char *name, carquet_physical_type type,
                                  carquet_logical_type logical, carquet_repetition repetition,
                                  int32_t type_length, int32_t parent) {
    if (!schema || !name || name[0] == '\0' || parent != CARQUET_SCHEMA_ROOT || type_length != 0)
        return CARQUET_ERROR_INVALID_ARGUMENT;
    if (!is_fixed_width(type) && type != CARQUET_TYPE_BYTE_ARRAY) return CARQUET_ERROR_UNSUPPORTED;
    if (repetition != CARQUET_REQUIRED && repetition != CARQUET_OPTIONAL) return CARQUET_ERROR_UNSUPPORTED;
    if (!logical_fits(type, logical)) return CARQUET_ERROR_INVALID_ARGUMENT;
    if (schema->columns.size() >= INT32_MAX / 2) return CARQUET_ERROR_INVALID_ARGUMENT;
    try {
        schema->columns.push_back({name, type, logical, repetition});
    } catch (const std::bad_alloc &) {
        return CARQUET_ERROR_OUT_OF_MEMORY;
    }
    return static_cast<int32_t>(schema->columns.size() - 1);
}

int32_t carquet_schema_num_columns(const carquet_schema *schema) {
    return schema ? static_cast<int32_t>(schema->columns.size()) : CARQUET_ERROR_INVALID_ARGUMENT;
}

int32_t carquet_schema_find_column(const carquet_schema *schema, const char *name) {
    if (!schema || !name) return -1;
    for (size_t i = 0; i < schema->columns.size(); ++i)
        if (schema->columns[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

const char *carquet_schema_column_name(const carquet_schema *schema, int32_t column) {
    const auto *c = column_at(schema, column);
    return c ? c->name.c_str() : nullptr;
}

int32_t carquet_schema_column_type(const carquet_schema *schema, int32_t column) {
    const auto *c = column_at(schema, column);
    return c ? c->type : -1;
}

int32_t carquet_schema_column_logical_type(const carquet_schema *schema, int32_t column) {
    const auto *c = column_at(schema, column);
    return c ? c->logical : -1;
}

int32_t carquet_schema_column_repetition(const carquet_schema *schema, int32_t column) {
    const auto *c = column_at(schema, column);
    return c ? c->repetition : -1;
}

int32_t carquet_schema_max_definition_level(const carquet_schema *schema, int32_t column) {
    const auto *c = column_at(schema, column);
    return c ? (c->repetition == CARQUET_REQUIRED ? 0 : 1) : -1;
}

int32_t carquet_schema_max_repetition_level(const carquet_schema *schema, int32_t column) {
    const auto *c = column_at(schema, column);
    return c ? (c->repetition == CARQUET_REPEATED ? 1 : 0) : -1;
}

const char *carquet_status_name(int32_t status) {
    switch (status) {
    case CARQUET_OK: return "ok";
    case CARQUET_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case CARQUET_ERROR_OUT_OF_MEMORY: return "out of memory";
    case CARQUET_ERROR_IO: return "I/O error";
    case CARQUET_ERROR_CORRUPT: return "corrupt file";
    case CARQUET_ERROR_UNSUPPORTED: return "unsupported feature";
    case CARQUET_ERROR_STATE: return "invalid state";
    case CARQUET_ERROR_COMPRESSION: return "compression error";
    default: return "unknown status";
    }
}

}  // extern "C"
