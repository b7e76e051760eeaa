// Page body compression: none or zstd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv_parquet {

class page_compressor {
public:
    page_compressor(int32_t codec, int level);
    ~page_compressor();
    page_compressor(const page_compressor &) = delete;
    page_compressor &operator=(const page_compressor &) = delete;

    // Replaces out with the compressed form of data; false on a codec failure.
    bool compress(const uint8_t *data, size_t size, std::vector<uint8_t> &out);

private:
    int32_t codec_;
    int level_;
    void *ctx_ = nullptr;
};

// Decompresses a page body into out, which must come to exactly expected bytes. Throws
// corrupt_error for bad data and unsupported_error for a codec this kit does not read. Each
// thread keeps one zstd context for all its pages: readers over many small files otherwise
// spend much of their time creating contexts.
void decompress_page(int32_t codec, const uint8_t *data, size_t size, size_t expected, std::vector<uint8_t> &out);

bool zstd_level_valid(int level);

}  // namespace nv_parquet
