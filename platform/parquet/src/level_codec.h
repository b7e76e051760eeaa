// The RLE/bit-packed hybrid encoding of definition levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv_parquet {

// Appends the encoding of n levels of the given bit width (1..8) to out.
void encode_levels(const int16_t *levels, size_t n, int bit_width, std::vector<uint8_t> &out);

// Decodes exactly n levels from data into out; each must be at most max_level.
// Throws corrupt_error when the input is short, malformed or out of range.
void decode_levels(const uint8_t *data, size_t size, size_t n, int bit_width, int16_t max_level,
                   int16_t *out);

}  // namespace nv_parquet
