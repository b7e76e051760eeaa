// The kit's objects behind the C handles, shared by its source files.
#pragma once

#include <string>
#include <vector>

#include "format_model.h"
#include "parquet_kit.h"

struct carquet_schema {
    std::vector<nv_parquet::column_spec> columns;
};

namespace nv_parquet {

// Fills an optional error record.
void set_error(carquet_error *error, int32_t status, const std::string &message);
void clear_error(carquet_error *error);

inline bool is_fixed_width(int32_t type) {
    return type == CARQUET_TYPE_INT32 || type == CARQUET_TYPE_INT64 || type == CARQUET_TYPE_FLOAT ||
           type == CARQUET_TYPE_DOUBLE;
}
inline size_t fixed_width(int32_t type) {
    return (type == CARQUET_TYPE_INT32 || type == CARQUET_TYPE_FLOAT) ? 4 : 8;
}

}  // namespace nv_parquet
