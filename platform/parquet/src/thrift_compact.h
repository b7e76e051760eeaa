// The compact binary protocol the footer and page headers are written in: a writer that
// emits fields in increasing id order, and a bounds-checked reader for untrusted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nv_parquet {

// Thrown for malformed or truncated input; caught at the kit's C boundary.
struct corrupt_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct unsupported_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum compact_type : uint8_t {
    ct_stop = 0,
    ct_true = 1,
    ct_false = 2,
    ct_byte = 3,
    ct_i16 = 4,
    ct_i32 = 5,
    ct_i64 = 6,
    ct_double = 7,
    ct_binary = 8,
    ct_list = 9,
    ct_set = 10,
    ct_map = 11,
    ct_struct = 12,
};

class compact_writer {
public:
    explicit compact_writer(std::vector<uint8_t> &out) : out_(out) {}

    void struct_begin() { stack_.push_back(last_); last_ = 0; }
    void struct_end() { out_.push_back(ct_stop); last_ = stack_.back(); stack_.pop_back(); }

    void field_i32(int16_t id, int32_t v) { field(id, ct_i32); varint(zigzag(v)); }
    void field_i16(int16_t id, int16_t v) { field(id, ct_i16); varint(zigzag(v)); }
    void field_i64(int16_t id, int64_t v) { field(id, ct_i64); varint(zigzag(v)); }
    void field_byte(int16_t id, int8_t v) { field(id, ct_byte); out_.push_back(static_cast<uint8_t>(v)); }
    void field_bool(int16_t id, bool v) { field(id, v ? ct_true : ct_false); }
    void field_binary(int16_t id, const std::string &s) { field(id, ct_binary); binary(s); }
    void field_struct_begin(int16_t id) { field(id, ct_struct); struct_begin(); }
    void field_list_begin(int16_t id, compact_type elem, size_t size) { field(id, ct_list); list_header(elem, size); }

    void list_header(compact_type elem, size_t size);
    void binary(const std::string &s);
    void list_i32(int32_t v) { varint(zigzag(v)); }

private:
    void field(int16_t id, compact_type type);
    void varint(uint64_t v);
    static uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

    std::vector<uint8_t> &out_;
    std::vector<int16_t> stack_;
    int16_t last_ = 0;
};

class compact_reader {
public:
    compact_reader(const uint8_t *data, size_t size) : p_(data), end_(data + size), begin_(data) {}

    // Reads the next field header of the current struct; false at its stop byte.
    bool next_field(int16_t &id, uint8_t &type);
    void struct_begin();
    void struct_end() { --depth_; last_ = stack_.back(); stack_.pop_back(); }

    int32_t read_i32(uint8_t type);
    int64_t read_i64(uint8_t type);
    int8_t read_byte(uint8_t type);
    bool read_bool(uint8_t type);
    std::string read_binary(uint8_t type);
    // Reads a list header; checks the element type and that the count can fit in the input.
    size_t read_list(uint8_t type, uint8_t expected_elem);
    void skip(uint8_t type);
    void expect(uint8_t type, uint8_t want) const;

    size_t consumed() const { return static_cast<size_t>(p_ - begin_); }

private:
    uint64_t varint();
    int64_t zigzag_varint() { uint64_t v = varint(); return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }
    uint8_t byte();
    void skip_value(uint8_t type, bool in_list);

    const uint8_t *p_;
    const uint8_t *end_;
    const uint8_t *begin_;
    std::vector<int16_t> stack_;
    int16_t last_ = 0;
    int depth_ = 0;
};

}  // namespace nv_parquet
