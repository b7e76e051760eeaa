#include "page_compression.h"

#include <zstd.h>

#include <cstring>
#include <new>

#include "parquet_kit.h"
#include "thrift_compact.h"

namespace nv_parquet {

page_compressor::page_compressor(int32_t codec, int level) : codec_(codec), level_(level) {
    if (codec_ == CARQUET_COMPRESSION_ZSTD) ctx_ = ZSTD_createCCtx();
}

page_compressor::~page_compressor() {
    if (ctx_) ZSTD_freeCCtx(static_cast<ZSTD_CCtx *>(ctx_));
}

bool page_compressor::compress(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    if (codec_ == CARQUET_COMPRESSION_UNCOMPRESSED) {
        out.assign(data, data + size);
        return true;
    }
    if (!ctx_) return false;
    out.resize(ZSTD_compressBound(size));
    const size_t n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx *>(ctx_), out.data(), out.size(), data, size, level_);
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}

bool zstd_level_valid(int level) { return level == 0 || (level >= ZSTD_minCLevel() && level <= ZSTD_maxCLevel()); }

namespace {

struct thread_decompressor {
    ZSTD_DCtx *ctx = nullptr;
    ~thread_decompressor() { ZSTD_freeDCtx(ctx); }
    ZSTD_DCtx *get() {
        if (!ctx) ctx = ZSTD_createDCtx();
        if (!ctx) throw std::bad_alloc();
        return ctx;
    }
};

thread_local thread_decompressor t_decompressor;

}  // namespace

void decompress_page(int32_t codec, const uint8_t *data, size_t size, size_t expected, std::vector<uint8_t> &out) {
    switch (codec) {
    case CARQUET_COMPRESSION_UNCOMPRESSED:
        if (size != expected) throw corrupt_error("an uncompressed page's sizes disagree");
        out.assign(data, data + size);
        return;
    case CARQUET_COMPRESSION_ZSTD: {
        ZSTD_DCtx *ctx = t_decompressor.get();
        out.resize(expected);
        const size_t n = ZSTD_decompressDCtx(ctx, out.data(), expected, data, size);
        if (ZSTD_isError(n) || n != expected) throw corrupt_error("a zstd page does not decompress to its stated size");
        return;
    }
    case 1: throw unsupported_error("snappy compression is not supported");
    case 2: throw unsupported_error("gzip compression is not supported");
    case 3: throw unsupported_error("lzo compression is not supported");
    case 4: throw unsupported_error("brotli compression is not supported");
    case 5:
    case 7: throw unsupported_error("lz4 compression is not supported");
    default: throw unsupported_error("unknown compression codec");
    }
}

}  // namespace nv_parquet
