#include "thrift_compact.h"

namespace nv_parquet {

namespace {
constexpr int max_depth = 64;
}

void compact_writer::field(int16_t id, compact_type type) {
    const int delta = id - last_;
    if (delta > 0 && delta <= 15) {
        out_.push_back(static_cast<uint8_t>((delta << 4) | type));
    } else {
        out_.push_back(type);
        varint(zigzag(id));
    }
    last_ = id;
}

void compact_writer::varint(uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
}

void compact_writer::list_header(compact_type elem, size_t size) {
    if (size < 15) {
        out_.push_back(static_cast<uint8_t>((size << 4) | elem));
    } else {
        out_.push_back(static_cast<uint8_t>(0xF0 | elem));
        varint(size);
    }
}

void compact_writer::binary(const std::string &s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

uint8_t compact_reader::byte() {
    if (p_ >= end_) throw corrupt_error("metadata ends early");
    return *p_++;
}

uint64_t compact_reader::varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t b = byte();
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
    throw corrupt_error("metadata holds an overlong number");
}

void compact_reader::struct_begin() {
    if (++depth_ > max_depth) throw corrupt_error("metadata nests too deeply");
    stack_.push_back(last_);
    last_ = 0;
}

bool compact_reader::next_field(int16_t &id, uint8_t &type) {
    const uint8_t b = byte();
    type = b & 0x0F;
    if (type == ct_stop) return false;
    const int delta = b >> 4;
    if (delta != 0) {
        id = static_cast<int16_t>(last_ + delta);
    } else {
        const int64_t v = zigzag_varint();
        if (v < INT16_MIN || v > INT16_MAX) throw corrupt_error("metadata field id out of range");
        id = static_cast<int16_t>(v);
    }
    if (type > ct_struct) throw corrupt_error("metadata field of unknown type");
    last_ = id;
    return true;
}

void compact_reader::expect(uint8_t type, uint8_t want) const {
    if (type != want) throw corrupt_error("metadata field has the wrong type");
}

int32_t compact_reader::read_i32(uint8_t type) {
    expect(type, ct_i32);
    const int64_t v = zigzag_varint();
    if (v < INT32_MIN || v > INT32_MAX) throw corrupt_error("metadata number out of range");
    return static_cast<int32_t>(v);
}

int64_t compact_reader::read_i64(uint8_t type) {
    expect(type, ct_i64);
    return zigzag_varint();
}

int8_t compact_reader::read_byte(uint8_t type) {
    expect(type, ct_byte);
    return static_cast<int8_t>(byte());
}

bool compact_reader::read_bool(uint8_t type) {
    if (type == ct_true) return true;
    if (type == ct_false) return false;
    throw corrupt_error("metadata field has the wrong type");
}

std::string compact_reader::read_binary(uint8_t type) {
    expect(type, ct_binary);
    const uint64_t n = varint();
    if (n > static_cast<uint64_t>(end_ - p_)) throw corrupt_error("metadata text runs past its end");
    std::string s(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    return s;
}

size_t compact_reader::read_list(uint8_t type, uint8_t expected_elem) {
    expect(type, ct_list);
    const uint8_t h = byte();
    uint64_t n = h >> 4;
    if (n == 15) n = varint();
    const uint8_t elem = h & 0x0F;
    // Each element takes at least one byte, so a count beyond the input is a lie.
    if (n > static_cast<uint64_t>(end_ - p_)) throw corrupt_error("metadata list longer than its input");
    if (n > 0 && elem != expected_elem) throw corrupt_error("metadata list has the wrong element type");
    return static_cast<size_t>(n);
}

void compact_reader::skip(uint8_t type) { skip_value(type, false); }

void compact_reader::skip_value(uint8_t type, bool in_list) {
    switch (type) {
    case ct_true:
    case ct_false:
        if (in_list) byte();
        return;
    case ct_byte: byte(); return;
    case ct_i16:
    case ct_i32:
    case ct_i64: varint(); return;
    case ct_double:
        if (end_ - p_ < 8) throw corrupt_error("metadata ends early");
        p_ += 8;
        return;
    case ct_binary: {
        const uint64_t n = varint();
        if (n > static_cast<uint64_t>(end_ - p_)) throw corrupt_error("metadata text runs past its end");
        p_ += n;
        return;
    }
    case ct_list:
    case ct_set: {
        const uint8_t h = byte();
        uint64_t n = h >> 4;
        if (n == 15) n = varint();
        if (n > static_cast<uint64_t>(end_ - p_)) throw corrupt_error("metadata list longer than its input");
        if (++depth_ > max_depth) throw corrupt_error("metadata nests too deeply");
        for (uint64_t i = 0; i < n; ++i) skip_value(h & 0x0F, true);
        --depth_;
        return;
    }
    case ct_map: {
        const uint64_t n = varint();
        if (n == 0) return;
        if (n > static_cast<uint64_t>(end_ - p_)) throw corrupt_error("metadata map longer than its input");
        const uint8_t kv = byte();
        if (++depth_ > max_depth) throw corrupt_error("metadata nests too deeply");
        for (uint64_t i = 0; i < n; ++i) {
            skip_value(kv >> 4, true);
            skip_value(kv & 0x0F, true);
        }
        --depth_;
        return;
    }
    case ct_struct: {
        struct_begin();
        int16_t id;
        uint8_t t;
        while (next_field(id, t)) skip_value(t, false);
        struct_end();
        return;
    }
    default: throw corrupt_error("metadata value of unknown type");
    }
}

}  // namespace nv_parquet
