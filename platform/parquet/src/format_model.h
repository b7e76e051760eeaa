// The footer and page-header records this kit writes and reads, with their codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nv_parquet {

// Numbers fixed by the file format.
enum : int32_t {
    page_data = 0,
    page_index = 1,
    page_dictionary = 2,
    page_data_v2 = 3,
};
enum : int32_t {
    encoding_plain = 0,
    encoding_rle = 3,
};
enum : int32_t {
    converted_utf8 = 0,
    converted_timestamp_millis = 9,
    converted_uint64 = 14,
    converted_json = 19,
};

struct column_spec {
    std::string name;
    int32_t type = 0;        // carquet_physical_type
    int32_t logical = 0;     // carquet_logical_type
    int32_t repetition = 0;  // carquet_repetition
};

struct column_chunk_meta {
    int32_t type = -1;
    std::vector<std::string> path;
    int32_t codec = 0;
    int64_t num_values = 0;
    int64_t total_uncompressed_size = 0;
    int64_t total_compressed_size = 0;
    int64_t data_page_offset = -1;
    int64_t dictionary_page_offset = -1;  // -1 when absent
    int64_t index_page_offset = -1;
    std::vector<int32_t> encodings;
    bool external_file = false;  // file_path set: data lives in another file
    bool encrypted = false;
    bool has_meta = false;
};

struct row_group_meta {
    std::vector<column_chunk_meta> columns;
    int64_t num_rows = 0;
    int64_t total_byte_size = 0;
    int64_t total_compressed_size = 0;
    int64_t file_offset = 0;
};

struct key_value {
    std::string key;
    std::string value;
    bool has_value = false;
};

struct file_meta {
    int32_t version = 1;
    std::vector<column_spec> columns;  // the leaves under the root, in order
    int64_t num_rows = 0;
    std::vector<row_group_meta> row_groups;
    std::vector<key_value> kv;
    std::string created_by;
};

struct page_header {
    int32_t type = -1;
    int32_t uncompressed_size = -1;
    int32_t compressed_size = -1;
    bool has_data_header = false;
    int32_t num_values = -1;
    int32_t encoding = -1;
    int32_t def_encoding = -1;
    int32_t rep_encoding = -1;
};

void encode_file_meta(const file_meta &meta, std::vector<uint8_t> &out);
// Decodes and checks a footer: a flat schema of required/optional leaves and row groups that
// name one chunk per column. Throws corrupt_error or unsupported_error.
file_meta decode_file_meta(const uint8_t *data, size_t size);

void encode_page_header(const page_header &h, std::vector<uint8_t> &out);
// Decodes a page header; *consumed receives its length.
page_header decode_page_header(const uint8_t *data, size_t size, size_t *consumed);

}  // namespace nv_parquet
