#include "level_codec.h"

#include "thrift_compact.h"

namespace nv_parquet {

namespace {

void put_varint(std::vector<uint8_t> &out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void put_bit_packed(const int16_t *levels, size_t n, int bw, std::vector<uint8_t> &out) {
    const size_t groups = (n + 7) / 8;
    put_varint(out, (groups << 1) | 1);
    const size_t start = out.size();
    out.resize(start + groups * bw, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = static_cast<uint16_t>(levels[i]);
        const size_t bit = i * bw;
        for (int b = 0; b < bw; ++b)
            if (v & (1u << b)) out[start + (bit + b) / 8] |= static_cast<uint8_t>(1u << ((bit + b) % 8));
    }
}

void put_run(int16_t value, size_t count, int bw, std::vector<uint8_t> &out) {
    put_varint(out, count << 1);
    const int bytes = (bw + 7) / 8;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> (8 * i)));
}

}  // namespace

void encode_levels(const int16_t *levels, size_t n, int bw, std::vector<uint8_t> &out) {
    // Long runs become repeats; everything between them is bit-packed. A bit-packed stretch
    // must hold whole groups of 8 unless it ends the data, so it borrows from the next run.
    size_t packed_from = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && levels[i + run] == levels[i]) ++run;
        if (run >= 16) {
            const size_t pending = i - packed_from;
            const size_t pad = (8 - pending % 8) % 8;
            if (pending + pad > 0) put_bit_packed(levels + packed_from, pending + pad, bw, out);
            put_run(levels[i], run - pad, bw, out);
            i += run;
            packed_from = i;
        } else {
            i += run;
        }
    }
    if (packed_from < n) put_bit_packed(levels + packed_from, n - packed_from, bw, out);
}

void decode_levels(const uint8_t *data, size_t size, size_t n, int bw, int16_t max_level, int16_t *out) {
    size_t pos = 0, filled = 0;
    auto varint = [&]() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos >= size) throw corrupt_error("definition levels end early");
            const uint8_t b = data[pos++];
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        throw corrupt_error("definition levels hold an overlong number");
    };
    while (filled < n) {
        const uint64_t h = varint();
        if (h & 1) {
            const uint64_t groups = h >> 1;
            if (groups == 0 || groups > (size - pos) / bw) throw corrupt_error("definition levels end early");
            const size_t count = static_cast<size_t>(groups * 8);
            for (size_t k = 0; k < count && filled < n; ++k) {
                uint32_t v = 0;
                const size_t bit = k * bw;
                for (int b = 0; b < bw; ++b)
                    if (data[pos + (bit + b) / 8] & (1u << ((bit + b) % 8))) v |= 1u << b;
                if (v > static_cast<uint32_t>(max_level)) throw corrupt_error("a definition level is out of range");
                out[filled++] = static_cast<int16_t>(v);
            }
            pos += static_cast<size_t>(groups) * bw;
        } else {
            const uint64_t count = h >> 1;
            const int bytes = (bw + 7) / 8;
            if (count == 0 || size - pos < static_cast<size_t>(bytes)) throw corrupt_error("definition levels end early");
            uint32_t v = 0;
            for (int b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(data[pos++]) << (8 * b);
            if (v > static_cast<uint32_t>(max_level)) throw corrupt_error("a definition level is out of range");
            // A run may reach past the page's last value; the surplus means nothing.
            const uint64_t take = count < n - filled ? count : n - filled;
            for (uint64_t k = 0; k < take; ++k) out[filled++] = static_cast<int16_t>(v);
        }
    }
}

}  // namespace nv_parquet
