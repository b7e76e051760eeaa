// The file writer: column values are encoded into pages as they arrive and held per row
// group; a row group is written when it ends, the footer on close.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "kit_internal.h"
#include "level_codec.h"
#include "page_compression.h"
#include "thrift_compact.h"

namespace nv_parquet {
namespace {

constexpr int64_t default_page_size = 1 << 20;
constexpr int64_t max_page_size = 256LL << 20;
constexpr char magic[4] = {'P', 'A', 'R', '1'};

struct segment {
    std::vector<uint8_t> bytes;  // page headers and bodies, in order
    int64_t rows = 0;
    int64_t uncompressed = 0;
};

struct column_state {
    std::vector<segment> segments;  // one per row group of the pending rows
    int64_t rows = 0;               // pending rows written so far
    std::vector<int16_t> page_defs;
    std::vector<uint8_t> page_values;
    int64_t page_rows = 0;
    size_t page_segment = 0;
};

}  // namespace
}  // namespace nv_parquet

using namespace nv_parquet;

struct carquet_writer {
    FILE *stream = nullptr;
    bool owns_stream = false;
    std::string path;
    std::vector<column_spec> columns;
    carquet_writer_options options{};
    std::unique_ptr<page_compressor> compressor;
    std::vector<column_state> state;
    file_meta meta;
    int64_t position = 0;
    bool failed = false;
    std::string last_error;
    std::vector<uint8_t> body, compressed, header;

    int32_t fail(int32_t status, const std::string &message) {
        last_error = message;
        if (status != CARQUET_ERROR_INVALID_ARGUMENT) failed = true;
        return status;
    }

    int32_t put(const void *data, size_t size) {
        if (size == 0) return CARQUET_OK;
        if (std::fwrite(data, 1, size, stream) != size)
            return fail(CARQUET_ERROR_IO, std::string("writing the file: ") + std::strerror(errno ? errno : EIO));
        position += static_cast<int64_t>(size);
        return CARQUET_OK;
    }

    int32_t flush_page(column_state &c, const column_spec &spec);
    int32_t write_batch(int32_t column, const void *values, int64_t n, const int16_t *defs);
    int32_t end_row_group();
    int32_t finish();
};

int32_t carquet_writer::flush_page(column_state &c, const column_spec &spec) {
    if (c.page_rows == 0) return CARQUET_OK;
    body.clear();
    if (spec.repetition == CARQUET_OPTIONAL) {
        body.resize(4);
        encode_levels(c.page_defs.data(), c.page_defs.size(), 1, body);
        const uint32_t len = static_cast<uint32_t>(body.size() - 4);
        for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(len >> (8 * i));
    }
    body.insert(body.end(), c.page_values.begin(), c.page_values.end());
    if (body.size() > INT32_MAX) return fail(CARQUET_ERROR_UNSUPPORTED, "a page would exceed 2 GiB");
    if (!compressor->compress(body.data(), body.size(), compressed) || compressed.size() > INT32_MAX)
        return fail(CARQUET_ERROR_COMPRESSION, "compressing a page failed");

    page_header h;
    h.type = page_data;
    h.uncompressed_size = static_cast<int32_t>(body.size());
    h.compressed_size = static_cast<int32_t>(compressed.size());
    h.num_values = static_cast<int32_t>(c.page_rows);
    h.encoding = encoding_plain;
    h.def_encoding = encoding_rle;
    h.rep_encoding = encoding_rle;
    header.clear();
    encode_page_header(h, header);

    segment &s = c.segments[c.page_segment];
    s.bytes.insert(s.bytes.end(), header.begin(), header.end());
    s.bytes.insert(s.bytes.end(), compressed.begin(), compressed.end());
    s.uncompressed += static_cast<int64_t>(header.size() + body.size());
    s.rows += c.page_rows;
    c.page_defs.clear();
    c.page_values.clear();
    c.page_rows = 0;
    return CARQUET_OK;
}

int32_t carquet_writer::write_batch(int32_t column, const void *values, int64_t n, const int16_t *defs) {
    const column_spec &spec = columns[column];
    column_state &c = state[column];
    const bool optional = spec.repetition == CARQUET_OPTIONAL;
    const bool fixed = is_fixed_width(spec.type);
    const size_t width = fixed ? fixed_width(spec.type) : 0;
    const auto *bytes = static_cast<const uint8_t *>(values);
    const auto *arrays = static_cast<const carquet_byte_array *>(values);

    // Check everything first so that a refused batch leaves the column as it was.
    int64_t present = n;
    if (optional) {
        present = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (defs[i] != 0 && defs[i] != 1)
                return fail(CARQUET_ERROR_INVALID_ARGUMENT, "definition levels must be 0 or 1 in " + spec.name);
            present += defs[i];
        }
    }
    if (present > 0 && !values) return fail(CARQUET_ERROR_INVALID_ARGUMENT, "no values given for " + spec.name);
    if (!fixed)
        for (int64_t i = 0; i < present; ++i)
            if (arrays[i].length < 0 || (arrays[i].length > 0 && !arrays[i].data))
                return fail(CARQUET_ERROR_INVALID_ARGUMENT, "a byte array of " + spec.name + " is invalid");

    const int64_t rg = options.row_group_size;
    const int64_t page_cap = options.page_size;
    int64_t i = 0, v = 0;
    while (i < n) {
        const size_t seg = rg > 0 ? static_cast<size_t>(c.rows / rg) : 0;
        if (c.page_rows > 0 && c.page_segment != seg) {
            if (int32_t st = flush_page(c, spec); st != CARQUET_OK) return st;
        }
        while (c.segments.size() <= seg) c.segments.emplace_back();
        c.page_segment = seg;

        int64_t k = n - i;
        if (rg > 0) k = std::min<int64_t>(k, (static_cast<int64_t>(seg) + 1) * rg - c.rows);
        if (fixed) {
            const int64_t fit = std::max<int64_t>(1, (page_cap - static_cast<int64_t>(c.page_values.size())) / static_cast<int64_t>(width));
            k = std::min(k, fit);
            int64_t p = k;
            if (optional) {
                p = 0;
                for (int64_t j = 0; j < k; ++j) p += defs[i + j];
                c.page_defs.insert(c.page_defs.end(), defs + i, defs + i + k);
            }
            c.page_values.insert(c.page_values.end(), bytes + v * width, bytes + (v + p) * width);
            v += p;
        } else {
            int64_t j = 0;
            while (j < k && static_cast<int64_t>(c.page_values.size()) < page_cap) {
                const bool here = !optional || defs[i + j] == 1;
                if (optional) c.page_defs.push_back(defs[i + j]);
                if (here) {
                    const carquet_byte_array &a = arrays[v++];
                    const uint32_t len = static_cast<uint32_t>(a.length);
                    const uint8_t lb[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                                           static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 24)};
                    c.page_values.insert(c.page_values.end(), lb, lb + 4);
                    if (len) c.page_values.insert(c.page_values.end(), a.data, a.data + len);
                }
                ++j;
            }
            k = j;
        }
        c.page_rows += k;
        c.rows += k;
        i += k;
        if (static_cast<int64_t>(c.page_values.size()) >= page_cap) {
            if (int32_t st = flush_page(c, spec); st != CARQUET_OK) return st;
        }
    }
    return CARQUET_OK;
}

int32_t carquet_writer::end_row_group() {
    if (columns.empty()) return CARQUET_OK;
    const int64_t rows = state[0].rows;
    for (size_t i = 1; i < columns.size(); ++i)
        if (state[i].rows != rows)
            return fail(CARQUET_ERROR_STATE, "column " + columns[i].name + " holds " + std::to_string(state[i].rows) +
                                                 " rows where column " + columns[0].name + " holds " +
                                                 std::to_string(rows));
    if (rows == 0) return CARQUET_OK;
    for (size_t i = 0; i < columns.size(); ++i)
        if (int32_t st = flush_page(state[i], columns[i]); st != CARQUET_OK) return st;

    const size_t groups = state[0].segments.size();
    for (size_t g = 0; g < groups; ++g) {
        row_group_meta group;
        group.file_offset = position;
        group.num_rows = state[0].segments[g].rows;
        for (size_t i = 0; i < columns.size(); ++i) {
            const segment &s = state[i].segments[g];
            if (s.rows != group.num_rows) return fail(CARQUET_ERROR_STATE, "row groups of the columns disagree");
            column_chunk_meta chunk;
            chunk.type = columns[i].type;
            chunk.path = {columns[i].name};
            chunk.codec = options.compression;
            chunk.num_values = s.rows;
            chunk.total_uncompressed_size = s.uncompressed;
            chunk.total_compressed_size = static_cast<int64_t>(s.bytes.size());
            chunk.data_page_offset = position;
            chunk.encodings = {encoding_plain};
            if (columns[i].repetition == CARQUET_OPTIONAL) chunk.encodings.push_back(encoding_rle);
            if (int32_t st = put(s.bytes.data(), s.bytes.size()); st != CARQUET_OK) return st;
            group.total_byte_size += s.uncompressed;
            group.total_compressed_size += chunk.total_compressed_size;
            group.columns.push_back(std::move(chunk));
        }
        meta.num_rows += group.num_rows;
        meta.row_groups.push_back(std::move(group));
    }
    for (auto &c : state) c = column_state{};
    return CARQUET_OK;
}

int32_t carquet_writer::finish() {
    if (failed) return fail(CARQUET_ERROR_STATE, last_error.empty() ? "the writer failed earlier" : last_error);
    if (int32_t st = end_row_group(); st != CARQUET_OK) return st;
    std::vector<uint8_t> footer;
    encode_file_meta(meta, footer);
    if (footer.size() > UINT32_MAX) return fail(CARQUET_ERROR_STATE, "the footer is too large");
    const uint32_t len = static_cast<uint32_t>(footer.size());
    const uint8_t tail[8] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len >> 16),
                             static_cast<uint8_t>(len >> 24), 'P', 'A', 'R', '1'};
    if (int32_t st = put(footer.data(), footer.size()); st != CARQUET_OK) return st;
    if (int32_t st = put(tail, sizeof tail); st != CARQUET_OK) return st;
    if (std::fflush(stream) != 0)
        return fail(CARQUET_ERROR_IO, std::string("writing the file: ") + std::strerror(errno ? errno : EIO));
    return CARQUET_OK;
}

namespace {

carquet_writer *create(FILE *stream, bool owns, const char *path, const carquet_schema *schema,
                       const carquet_writer_options *options, carquet_error *error) {
    carquet_writer_options o;
    carquet_writer_options_init(&o);
    if (options) o = *options;
    if (!schema || schema->columns.empty()) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "the schema has no columns");
        return nullptr;
    }
    if (o.compression != CARQUET_COMPRESSION_UNCOMPRESSED && o.compression != CARQUET_COMPRESSION_ZSTD) {
        set_error(error, CARQUET_ERROR_UNSUPPORTED, "only zstd or no compression can be written");
        return nullptr;
    }
    if (o.compression == CARQUET_COMPRESSION_ZSTD && !zstd_level_valid(o.compression_level)) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "zstd level " + std::to_string(o.compression_level) + " is out of range");
        return nullptr;
    }
    if (o.background_io != 0) {
        set_error(error, CARQUET_ERROR_UNSUPPORTED, "background writing is not offered");
        return nullptr;
    }
    if (o.row_group_size < 0 || o.page_size < 0 || o.page_size > max_page_size) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "row group or page size out of range");
        return nullptr;
    }
    if (o.page_size == 0) o.page_size = default_page_size;
    if (!stream) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "no stream to write to");
        return nullptr;
    }
    try {
        auto w = std::make_unique<carquet_writer>();
        w->stream = stream;
        w->owns_stream = owns;
        if (path) w->path = path;
        w->columns = schema->columns;
        w->options = o;
        w->compressor = std::make_unique<page_compressor>(o.compression, o.compression_level);
        w->state.resize(w->columns.size());
        w->meta.columns = w->columns;
        w->meta.created_by = "norvane-parquet version 1.0.0";
        if (w->put(magic, sizeof magic) != CARQUET_OK) {
            set_error(error, CARQUET_ERROR_IO, w->last_error);
            w->owns_stream = false;  // the caller closes what it passed in; a created file is handled there
            return nullptr;
        }
        clear_error(error);
        return w.release();
    } catch (const std::bad_alloc &) {
        set_error(error, CARQUET_ERROR_OUT_OF_MEMORY, "out of memory");
        return nullptr;
    }
}

}  // namespace

extern "C" {

void carquet_writer_options_init(carquet_writer_options *options) {
    if (!options) return;
    options->compression = CARQUET_COMPRESSION_UNCOMPRESSED;
    options->compression_level = 0;
    options->background_io = 0;
    options->row_group_size = 0;
    options->page_size = default_page_size;
}

carquet_writer *carquet_writer_create(FILE *stream, const carquet_schema *schema,
                                      const carquet_writer_options *options, carquet_error *error) {
    return create(stream, false, nullptr, schema, options, error);
}

carquet_writer *carquet_writer_create_file(const char *path, const carquet_schema *schema,
                                           const carquet_writer_options *options, carquet_error *error) {
    if (!path) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "no path given");
        return nullptr;
    }
    if (!schema || schema->columns.empty()) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "the schema has no columns");
        return nullptr;
    }
    FILE *f = std::fopen(path, "wbe");
    if (!f) {
        set_error(error, CARQUET_ERROR_IO, std::string("cannot create ") + path + ": " + std::strerror(errno));
        return nullptr;
    }
    carquet_writer *w = create(f, true, path, schema, options, error);
    if (!w) {
        std::fclose(f);
        unlink(path);
    }
    return w;
}

int32_t carquet_writer_write_batch(carquet_writer *writer, int32_t column, const void *values, int64_t num_levels,
                                   const int16_t *def_levels, const int16_t *rep_levels) {
    if (!writer) return CARQUET_ERROR_INVALID_ARGUMENT;
    if (writer->failed) return writer->fail(CARQUET_ERROR_STATE, "the writer failed earlier: " + writer->last_error);
    if (column < 0 || static_cast<size_t>(column) >= writer->columns.size())
        return writer->fail(CARQUET_ERROR_INVALID_ARGUMENT, "no column " + std::to_string(column));
    const column_spec &spec = writer->columns[column];
    if (num_levels < 0 || rep_levels)
        return writer->fail(CARQUET_ERROR_INVALID_ARGUMENT, "invalid batch for " + spec.name);
    if (spec.repetition == CARQUET_OPTIONAL && !def_levels && num_levels > 0)
        return writer->fail(CARQUET_ERROR_INVALID_ARGUMENT, "optional column " + spec.name + " needs definition levels");
    if (spec.repetition == CARQUET_REQUIRED && def_levels)
        return writer->fail(CARQUET_ERROR_INVALID_ARGUMENT, "required column " + spec.name + " takes no definition levels");
    try {
        return writer->write_batch(column, values, num_levels, def_levels);
    } catch (const std::bad_alloc &) {
        return writer->fail(CARQUET_ERROR_OUT_OF_MEMORY, "out of memory");
    }
}

int32_t carquet_writer_new_row_group(carquet_writer *writer) {
    if (!writer) return CARQUET_ERROR_INVALID_ARGUMENT;
    if (writer->failed) return writer->fail(CARQUET_ERROR_STATE, "the writer failed earlier: " + writer->last_error);
    try {
        return writer->end_row_group();
    } catch (const std::bad_alloc &) {
        return writer->fail(CARQUET_ERROR_OUT_OF_MEMORY, "out of memory");
    }
}

int32_t carquet_writer_add_metadata(carquet_writer *writer, const char *key, const char *value) {
    if (!writer) return CARQUET_ERROR_INVALID_ARGUMENT;
    if (!key) return writer->fail(CARQUET_ERROR_INVALID_ARGUMENT, "a metadata key is required");
    try {
        writer->meta.kv.push_back({key, value ? value : "", value != nullptr});
    } catch (const std::bad_alloc &) {
        return writer->fail(CARQUET_ERROR_OUT_OF_MEMORY, "out of memory");
    }
    return CARQUET_OK;
}

int32_t carquet_writer_close(carquet_writer *writer) {
    if (!writer) return CARQUET_ERROR_INVALID_ARGUMENT;
    int32_t st;
    try {
        st = writer->finish();
    } catch (const std::bad_alloc &) {
        st = writer->fail(CARQUET_ERROR_OUT_OF_MEMORY, "out of memory");
    }
    if (writer->owns_stream) {
        if (std::fclose(writer->stream) != 0 && st == CARQUET_OK) st = CARQUET_ERROR_IO;
        if (st != CARQUET_OK) unlink(writer->path.c_str());
    }
    delete writer;
    return st;
}

void carquet_writer_abort(carquet_writer *writer) {
    if (!writer) return;
    if (writer->owns_stream) {
        std::fclose(writer->stream);
        unlink(writer->path.c_str());
    }
    delete writer;
}

const char *carquet_writer_last_error(const carquet_writer *writer) {
    return writer ? writer->last_error.c_str() : "";
}

}  // extern "C"
