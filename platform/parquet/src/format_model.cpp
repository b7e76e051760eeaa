#include "format_model.h"

#include "parquet_kit.h"
#include "thrift_compact.h"

namespace nv_parquet {

namespace {

// Field ids of the footer records.
namespace fm { enum : int16_t { version = 1, schema = 2, num_rows = 3, row_groups = 4, kv = 5, created_by = 6 }; }
namespace se { enum : int16_t { type = 1, type_length = 2, repetition = 3, name = 4, num_children = 5, converted = 6, logical = 10 }; }
namespace lt { enum : int16_t { string = 1, timestamp = 8, integer = 10, json = 12 }; }
namespace rg { enum : int16_t { columns = 1, total_byte_size = 2, num_rows = 3, file_offset = 5, total_compressed_size = 6, ordinal = 7 }; }
namespace cc { enum : int16_t { file_path = 1, file_offset = 2, meta = 3, crypto = 8, encrypted_meta = 9 }; }
namespace cm {
enum : int16_t {
    type = 1, encodings = 2, path = 3, codec = 4, num_values = 5, uncompressed = 6, compressed = 7,
    data_page_offset = 9, index_page_offset = 10, dictionary_page_offset = 11
};
}

void encode_logical(compact_writer &w, int32_t logical) {
    switch (logical) {
    case CARQUET_LOGICAL_STRING:
        w.field_struct_begin(se::logical);
        w.field_struct_begin(lt::string); w.struct_end();
        w.struct_end();
        break;
    case CARQUET_LOGICAL_JSON:
        w.field_struct_begin(se::logical);
        w.field_struct_begin(lt::json); w.struct_end();
        w.struct_end();
        break;
    case CARQUET_LOGICAL_TIMESTAMP_MILLIS:
        w.field_struct_begin(se::logical);
        w.field_struct_begin(lt::timestamp);
        w.field_bool(1, true);          // adjusted to UTC
        w.field_struct_begin(2);        // unit
        w.field_struct_begin(1); w.struct_end();  // milliseconds
        w.struct_end();
        w.struct_end();
        w.struct_end();
        break;
    case CARQUET_LOGICAL_UINT64:
        w.field_struct_begin(se::logical);
        w.field_struct_begin(lt::integer);
        w.field_byte(1, 64);
        w.field_bool(2, false);
        w.struct_end();
        w.struct_end();
        break;
    default: break;
    }
}

int32_t converted_for(int32_t logical) {
    switch (logical) {
    case CARQUET_LOGICAL_STRING: return converted_utf8;
    case CARQUET_LOGICAL_JSON: return converted_json;
    case CARQUET_LOGICAL_TIMESTAMP_MILLIS: return converted_timestamp_millis;
    case CARQUET_LOGICAL_UINT64: return converted_uint64;
    default: return -1;
    }
}

void encode_column_chunk(compact_writer &w, const column_chunk_meta &c) {
    w.struct_begin();
    w.field_i64(cc::file_offset, c.data_page_offset);
    w.field_struct_begin(cc::meta);
    w.field_i32(cm::type, c.type);
    w.field_list_begin(cm::encodings, ct_i32, c.encodings.size());
    for (int32_t e : c.encodings) w.list_i32(e);
    w.field_list_begin(cm::path, ct_binary, c.path.size());
    for (const auto &p : c.path) w.binary(p);
    w.field_i32(cm::codec, c.codec);
    w.field_i64(cm::num_values, c.num_values);
    w.field_i64(cm::uncompressed, c.total_uncompressed_size);
    w.field_i64(cm::compressed, c.total_compressed_size);
    w.field_i64(cm::data_page_offset, c.data_page_offset);
    w.struct_end();
    w.struct_end();
}

// ---- decoding ----

struct schema_element {
    int32_t type = -1;
    int32_t repetition = -1;
    std::string name;
    int32_t num_children = 0;
    int32_t converted = -1;
    int32_t logical = CARQUET_LOGICAL_NONE;
    bool has_logical = false;
};

int32_t decode_logical(compact_reader &r) {
    int32_t result = CARQUET_LOGICAL_OTHER;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        if (t != ct_struct) { r.skip(t); continue; }
        if (id == lt::string) { result = CARQUET_LOGICAL_STRING; r.skip(t); }
        else if (id == lt::json) { result = CARQUET_LOGICAL_JSON; r.skip(t); }
        else if (id == lt::timestamp) {
            bool utc = false, millis = false;
            int16_t fid;
            uint8_t ft;
            r.struct_begin();
            while (r.next_field(fid, ft)) {
                if (fid == 1 && (ft == ct_true || ft == ct_false)) utc = r.read_bool(ft);
                else if (fid == 2 && ft == ct_struct) {
                    int16_t uid;
                    uint8_t ut;
                    r.struct_begin();
                    while (r.next_field(uid, ut)) {
                        if (uid == 1 && ut == ct_struct) millis = true;
                        r.skip(ut);
                    }
                    r.struct_end();
                } else r.skip(ft);
            }
            r.struct_end();
            result = (utc && millis) ? CARQUET_LOGICAL_TIMESTAMP_MILLIS : CARQUET_LOGICAL_OTHER;
        } else if (id == lt::integer) {
            int bits = 0;
            bool is_signed = true;
            int16_t fid;
            uint8_t ft;
            r.struct_begin();
            while (r.next_field(fid, ft)) {
                if (fid == 1 && ft == ct_byte) bits = r.read_byte(ft);
                else if (fid == 2 && (ft == ct_true || ft == ct_false)) is_signed = r.read_bool(ft);
                else r.skip(ft);
            }
            r.struct_end();
            result = (bits == 64 && !is_signed) ? CARQUET_LOGICAL_UINT64 : CARQUET_LOGICAL_OTHER;
        } else r.skip(t);
    }
    r.struct_end();
    return result;
}

schema_element decode_schema_element(compact_reader &r) {
    schema_element e;
    bool has_name = false;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        switch (id) {
        case se::type: e.type = r.read_i32(t); break;
        case se::repetition: e.repetition = r.read_i32(t); break;
        case se::name: e.name = r.read_binary(t); has_name = true; break;
        case se::num_children: e.num_children = r.read_i32(t); break;
        case se::converted: e.converted = r.read_i32(t); break;
        case se::logical:
            r.expect(t, ct_struct);
            e.logical = decode_logical(r);
            e.has_logical = true;
            break;
        default: r.skip(t);
        }
    }
    r.struct_end();
    if (!has_name) throw corrupt_error("a schema element has no name");
    return e;
}

int32_t logical_from_converted(int32_t converted) {
    switch (converted) {
    case -1: return CARQUET_LOGICAL_NONE;
    case converted_utf8: return CARQUET_LOGICAL_STRING;
    case converted_json: return CARQUET_LOGICAL_JSON;
    case converted_timestamp_millis: return CARQUET_LOGICAL_TIMESTAMP_MILLIS;
    case converted_uint64: return CARQUET_LOGICAL_UINT64;
    default: return CARQUET_LOGICAL_OTHER;
    }
}

column_chunk_meta decode_column_chunk(compact_reader &r) {
    column_chunk_meta c;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        if (id == cc::file_path && t == ct_binary) { c.external_file = true; r.skip(t); }
        else if (id == cc::crypto || id == cc::encrypted_meta) { c.encrypted = true; r.skip(t); }
        else if (id == cc::meta && t == ct_struct) {
            c.has_meta = true;
            int16_t mid;
            uint8_t mt;
            r.struct_begin();
            while (r.next_field(mid, mt)) {
                switch (mid) {
                case cm::type: c.type = r.read_i32(mt); break;
                case cm::encodings: {
                    const size_t n = r.read_list(mt, ct_i32);
                    for (size_t i = 0; i < n; ++i) c.encodings.push_back(r.read_i32(ct_i32));
                    break;
                }
                case cm::path: {
                    const size_t n = r.read_list(mt, ct_binary);
                    for (size_t i = 0; i < n; ++i) c.path.push_back(r.read_binary(ct_binary));
                    break;
                }
                case cm::codec: c.codec = r.read_i32(mt); break;
                case cm::num_values: c.num_values = r.read_i64(mt); break;
                case cm::uncompressed: c.total_uncompressed_size = r.read_i64(mt); break;
                case cm::compressed: c.total_compressed_size = r.read_i64(mt); break;
                case cm::data_page_offset: c.data_page_offset = r.read_i64(mt); break;
                case cm::index_page_offset: c.index_page_offset = r.read_i64(mt); break;
                case cm::dictionary_page_offset: c.dictionary_page_offset = r.read_i64(mt); break;
                default: r.skip(mt);
                }
            }
            r.struct_end();
        } else r.skip(t);
    }
    r.struct_end();
    return c;
}

row_group_meta decode_row_group(compact_reader &r) {
    row_group_meta g;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        switch (id) {
        case rg::columns: {
            const size_t n = r.read_list(t, ct_struct);
            for (size_t i = 0; i < n; ++i) g.columns.push_back(decode_column_chunk(r));
            break;
        }
        case rg::total_byte_size: g.total_byte_size = r.read_i64(t); break;
        case rg::num_rows: g.num_rows = r.read_i64(t); break;
        case rg::file_offset: g.file_offset = r.read_i64(t); break;
        case rg::total_compressed_size: g.total_compressed_size = r.read_i64(t); break;
        default: r.skip(t);
        }
    }
    r.struct_end();
    return g;
}

key_value decode_kv(compact_reader &r) {
    key_value kv;
    bool has_key = false;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        if (id == 1) { kv.key = r.read_binary(t); has_key = true; }
        else if (id == 2) { kv.value = r.read_binary(t); kv.has_value = true; }
        else r.skip(t);
    }
    r.struct_end();
    if (!has_key) throw corrupt_error("a key/value pair has no key");
    return kv;
}

}  // namespace

void encode_file_meta(const file_meta &meta, std::vector<uint8_t> &out) {
    compact_writer w(out);
    w.struct_begin();
    w.field_i32(fm::version, meta.version);
    w.field_list_begin(fm::schema, ct_struct, meta.columns.size() + 1);
    w.struct_begin();
    w.field_binary(se::name, "schema");
    w.field_i32(se::num_children, static_cast<int32_t>(meta.columns.size()));
    w.struct_end();
    for (const auto &c : meta.columns) {
        w.struct_begin();
        w.field_i32(se::type, c.type);
        w.field_i32(se::repetition, c.repetition);
        w.field_binary(se::name, c.name);
        const int32_t conv = converted_for(c.logical);
        if (conv >= 0) w.field_i32(se::converted, conv);
        encode_logical(w, c.logical);
        w.struct_end();
    }
    w.field_i64(fm::num_rows, meta.num_rows);
    w.field_list_begin(fm::row_groups, ct_struct, meta.row_groups.size());
    for (size_t i = 0; i < meta.row_groups.size(); ++i) {
        const auto &g = meta.row_groups[i];
        w.struct_begin();
        w.field_list_begin(rg::columns, ct_struct, g.columns.size());
        for (const auto &c : g.columns) encode_column_chunk(w, c);
        w.field_i64(rg::total_byte_size, g.total_byte_size);
        w.field_i64(rg::num_rows, g.num_rows);
        w.field_i64(rg::file_offset, g.file_offset);
        w.field_i64(rg::total_compressed_size, g.total_compressed_size);
        if (i <= INT16_MAX) w.field_i16(rg::ordinal, static_cast<int16_t>(i));
        w.struct_end();
    }
    if (!meta.kv.empty()) {
        w.field_list_begin(fm::kv, ct_struct, meta.kv.size());
        for (const auto &kv : meta.kv) {
            w.struct_begin();
            w.field_binary(1, kv.key);
            if (kv.has_value) w.field_binary(2, kv.value);
            w.struct_end();
        }
    }
    w.field_binary(fm::created_by, meta.created_by);
    w.struct_end();
}

file_meta decode_file_meta(const uint8_t *data, size_t size) {
    compact_reader r(data, size);
    file_meta meta;
    std::vector<schema_element> elements;
    bool has_schema = false, has_rows = false, has_groups = false;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        switch (id) {
        case fm::version: meta.version = r.read_i32(t); break;
        case fm::schema: {
            const size_t n = r.read_list(t, ct_struct);
            for (size_t i = 0; i < n; ++i) elements.push_back(decode_schema_element(r));
            has_schema = true;
            break;
        }
        case fm::num_rows: meta.num_rows = r.read_i64(t); has_rows = true; break;
        case fm::row_groups: {
            const size_t n = r.read_list(t, ct_struct);
            for (size_t i = 0; i < n; ++i) meta.row_groups.push_back(decode_row_group(r));
            has_groups = true;
            break;
        }
        case fm::kv: {
            const size_t n = r.read_list(t, ct_struct);
            for (size_t i = 0; i < n; ++i) meta.kv.push_back(decode_kv(r));
            break;
        }
        case fm::created_by: meta.created_by = r.read_binary(t); break;
        default: r.skip(t);
        }
    }
    r.struct_end();
    if (!has_schema || !has_rows || !has_groups) throw corrupt_error("the footer lacks a required field");
    if (elements.empty()) throw corrupt_error("the schema is empty");
    if (meta.num_rows < 0) throw corrupt_error("the footer gives a negative row count");

    // A flat table: the root's children are all leaves.
    const schema_element &root = elements[0];
    if (root.num_children < 0 || static_cast<size_t>(root.num_children) != elements.size() - 1)
        throw unsupported_error("nested columns are not supported");
    for (size_t i = 1; i < elements.size(); ++i) {
        const schema_element &e = elements[i];
        if (e.num_children != 0 || e.type < 0) throw unsupported_error("nested columns are not supported");
        if (e.type > CARQUET_TYPE_FIXED_LEN_BYTE_ARRAY) throw corrupt_error("a column has an unknown physical type");
        if (e.repetition == CARQUET_REPEATED) throw unsupported_error("repeated columns are not supported");
        if (e.repetition != CARQUET_REQUIRED && e.repetition != CARQUET_OPTIONAL)
            throw corrupt_error("a column has no valid repetition");
        column_spec c;
        c.name = e.name;
        c.type = e.type;
        c.repetition = e.repetition;
        c.logical = e.has_logical ? e.logical : logical_from_converted(e.converted);
        meta.columns.push_back(std::move(c));
    }

    int64_t total = 0;
    for (const auto &g : meta.row_groups) {
        if (g.num_rows < 0 || g.columns.size() != meta.columns.size())
            throw corrupt_error("a row group does not match the schema");
        if (g.num_rows > INT64_MAX - total) throw corrupt_error("row counts overflow");
        total += g.num_rows;
    }
    if (total != meta.num_rows) throw corrupt_error("the row groups do not add up to the file's row count");
    return meta;
}

void encode_page_header(const page_header &h, std::vector<uint8_t> &out) {
    compact_writer w(out);
    w.struct_begin();
    w.field_i32(1, h.type);
    w.field_i32(2, h.uncompressed_size);
    w.field_i32(3, h.compressed_size);
    w.field_struct_begin(5);
    w.field_i32(1, h.num_values);
    w.field_i32(2, h.encoding);
    w.field_i32(3, h.def_encoding);
    w.field_i32(4, h.rep_encoding);
    w.struct_end();
    w.struct_end();
}

page_header decode_page_header(const uint8_t *data, size_t size, size_t *consumed) {
    compact_reader r(data, size);
    page_header h;
    int16_t id;
    uint8_t t;
    r.struct_begin();
    while (r.next_field(id, t)) {
        switch (id) {
        case 1: h.type = r.read_i32(t); break;
        case 2: h.uncompressed_size = r.read_i32(t); break;
        case 3: h.compressed_size = r.read_i32(t); break;
        case 5: {
            r.expect(t, ct_struct);
            h.has_data_header = true;
            int16_t did;
            uint8_t dt;
            r.struct_begin();
            while (r.next_field(did, dt)) {
                switch (did) {
                case 1: h.num_values = r.read_i32(dt); break;
                case 2: h.encoding = r.read_i32(dt); break;
                case 3: h.def_encoding = r.read_i32(dt); break;
                case 4: h.rep_encoding = r.read_i32(dt); break;
                default: r.skip(dt);
                }
            }
            r.struct_end();
            break;
        }
        default: r.skip(t);
        }
    }
    r.struct_end();
    *consumed = r.consumed();
    return h;
}

}  // namespace nv_parquet
