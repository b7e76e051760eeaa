// The file reader: checks the frame and footer on open; each column reader buffers one
// column chunk and decodes its pages one at a time.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "kit_internal.h"
#include "level_codec.h"
#include "page_compression.h"
#include "thrift_compact.h"

using namespace nv_parquet;

struct carquet_reader {
    FILE *stream = nullptr;
    bool owns_stream = false;
    int64_t file_size = 0;
    int64_t data_end = 0;  // where the footer starts
    carquet_reader_options options{};
    file_meta meta;
    carquet_schema schema;
};

struct carquet_column_reader {
    column_spec spec;
    int32_t codec = 0;
    std::vector<uint8_t> chunk;
    size_t pos = 0;
    int64_t chunk_values = 0;  // values the chunk claims
    int64_t values_seen = 0;   // values in the pages decoded so far
    int64_t max_page = 0;

    // the current page
    std::vector<uint8_t> page;
    std::vector<int16_t> defs;
    std::vector<carquet_byte_array> arrays;  // byte-array values of the page
    const uint8_t *fixed = nullptr;          // fixed-width values of the page
    int64_t page_rows = 0, row_pos = 0, value_pos = 0;
    std::string last_error;
    bool failed = false;

    bool load_page();
};

namespace {

int32_t status_of(const std::exception_ptr &e, std::string &message) {
    try {
        std::rethrow_exception(e);
    } catch (const unsupported_error &x) {
        message = x.what();
        return CARQUET_ERROR_UNSUPPORTED;
    } catch (const corrupt_error &x) {
        message = x.what();
        return CARQUET_ERROR_CORRUPT;
    } catch (const std::bad_alloc &) {
        message = "out of memory";
        return CARQUET_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception &x) {
        message = x.what();
        return CARQUET_ERROR_CORRUPT;
    }
}

void read_at(FILE *f, int64_t offset, void *buf, size_t size) {
    if (fseeko(f, offset, SEEK_SET) != 0) throw std::runtime_error(std::string("seeking: ") + std::strerror(errno));
    if (std::fread(buf, 1, size, f) != size) {
        if (std::ferror(f)) throw std::runtime_error(std::string("reading: ") + std::strerror(errno ? errno : EIO));
        throw corrupt_error("the file ends early");
    }
}

void open_checks(carquet_reader &r) {
    if (fseeko(r.stream, 0, SEEK_END) != 0) throw std::runtime_error(std::string("seeking: ") + std::strerror(errno));
    r.file_size = ftello(r.stream);
    if (r.file_size < 12) throw corrupt_error("the file is too short to be a Parquet file");
    uint8_t head[4], tail[8];
    read_at(r.stream, 0, head, 4);
    read_at(r.stream, r.file_size - 8, tail, 8);
    if (std::memcmp(tail + 4, "PARE", 4) == 0) throw unsupported_error("encrypted files are not supported");
    if (std::memcmp(head, "PAR1", 4) != 0 || std::memcmp(tail + 4, "PAR1", 4) != 0)
        throw corrupt_error("the file does not start and end with the Parquet magic");
    const uint32_t len = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<uint32_t>(tail[3]) << 24;
    if (static_cast<int64_t>(len) > r.file_size - 12) throw corrupt_error("the footer length exceeds the file");
    if (static_cast<int64_t>(len) > r.options.max_footer_size) throw unsupported_error("the footer is larger than allowed");
    r.data_end = r.file_size - 8 - len;
    std::vector<uint8_t> footer(len);
    read_at(r.stream, r.data_end, footer.data(), len);
    r.meta = decode_file_meta(footer.data(), footer.size());
    r.schema.columns = r.meta.columns;
}

carquet_reader *open(FILE *f, bool owns, const carquet_reader_options *options, carquet_error *error) {
    std::unique_ptr<carquet_reader> r;
    try {
        r = std::make_unique<carquet_reader>();
        r->stream = f;
        carquet_reader_options_init(&r->options);
        if (options) r->options = *options;
        open_checks(*r);
    } catch (const std::runtime_error &x) {
        const bool format = dynamic_cast<const corrupt_error *>(&x) || dynamic_cast<const unsupported_error *>(&x);
        std::string msg;
        const int32_t st = format ? status_of(std::current_exception(), msg) : CARQUET_ERROR_IO;
        set_error(error, st, format ? msg : x.what());
        if (owns) std::fclose(f);
        return nullptr;
    } catch (...) {
        std::string msg;
        set_error(error, status_of(std::current_exception(), msg), msg);
        if (owns) std::fclose(f);
        return nullptr;
    }
    r->owns_stream = owns;
    clear_error(error);
    return r.release();
}

const char *encoding_name(int32_t e) {
    switch (e) {
    case 2: return "dictionary (PLAIN_DICTIONARY)";
    case 8: return "dictionary (RLE_DICTIONARY)";
    case 5: return "DELTA_BINARY_PACKED";
    case 6: return "DELTA_LENGTH_BYTE_ARRAY";
    case 7: return "DELTA_BYTE_ARRAY";
    case 9: return "BYTE_STREAM_SPLIT";
    case 3: return "RLE";
    default: return "unknown";
    }
}

}  // namespace

bool carquet_column_reader::load_page() {
    if (pos >= chunk.size()) {
        if (values_seen != chunk_values) throw corrupt_error("the column chunk holds fewer values than its metadata says");
        return false;
    }
    size_t used = 0;
    const page_header h = decode_page_header(chunk.data() + pos, chunk.size() - pos, &used);
    pos += used;
    if (h.type == page_dictionary) throw unsupported_error("dictionary pages are not supported");
    if (h.type == page_data_v2) throw unsupported_error("data page v2 is not supported");
    if (h.type != page_data) throw unsupported_error("page type " + std::to_string(h.type) + " is not supported");
    if (!h.has_data_header || h.num_values < 0 || h.compressed_size < 0 || h.uncompressed_size < 0)
        throw corrupt_error("a data page header is incomplete");
    if (static_cast<size_t>(h.compressed_size) > chunk.size() - pos) throw corrupt_error("a page runs past its column chunk");
    if (h.uncompressed_size > max_page || h.compressed_size > max_page) throw unsupported_error("a page is larger than allowed");
    if (h.encoding != encoding_plain)
        throw unsupported_error(std::string(encoding_name(h.encoding)) + " encoding is not supported");
    const bool optional = spec.repetition == CARQUET_OPTIONAL;
    if (optional && h.def_encoding != encoding_rle) throw unsupported_error("definition levels not in RLE encoding are not supported");
    if (h.num_values > chunk_values - values_seen) throw corrupt_error("the pages hold more values than the column chunk");

    decompress_page(codec, chunk.data() + pos, static_cast<size_t>(h.compressed_size),
                    static_cast<size_t>(h.uncompressed_size), page);
    pos += static_cast<size_t>(h.compressed_size);

    const size_t n = static_cast<size_t>(h.num_values);
    size_t off = 0, present = n;
    defs.assign(n, 1);
    if (optional) {
        if (page.size() < 4) throw corrupt_error("a page's definition levels are cut off");
        const uint32_t len = page[0] | page[1] << 8 | page[2] << 16 | static_cast<uint32_t>(page[3]) << 24;
        if (len > page.size() - 4) throw corrupt_error("a page's definition levels are cut off");
        if (n > 0) decode_levels(page.data() + 4, len, n, 1, 1, defs.data());
        off = 4 + len;
        present = 0;
        for (int16_t d : defs) present += static_cast<size_t>(d);
    }
    const size_t avail = page.size() - off;
    arrays.clear();
    fixed = nullptr;
    if (spec.type == CARQUET_TYPE_BYTE_ARRAY) {
        arrays.reserve(present);
        size_t p = off;
        for (size_t i = 0; i < present; ++i) {
            if (page.size() - p < 4) throw corrupt_error("a page's values are cut off");
            const uint32_t len = page[p] | page[p + 1] << 8 | page[p + 2] << 16 | static_cast<uint32_t>(page[p + 3]) << 24;
            p += 4;
            if (len > page.size() - p || len > INT32_MAX) throw corrupt_error("a page's values are cut off");
            arrays.push_back({page.data() + p, static_cast<int32_t>(len)});
            p += len;
        }
    } else {
        if (avail / fixed_width(spec.type) < present) throw corrupt_error("a page's values are cut off");
        fixed = page.data() + off;
    }
    values_seen += h.num_values;
    page_rows = static_cast<int64_t>(n);
    row_pos = 0;
    value_pos = 0;
    return true;
}

extern "C" {

void carquet_reader_options_init(carquet_reader_options *options) {
    if (!options) return;
    options->max_footer_size = 64LL << 20;
    options->max_page_size = 512LL << 20;
}

carquet_reader *carquet_reader_open_file(const char *path, const carquet_reader_options *options, carquet_error *error) {
    if (!path) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "no path given");
        return nullptr;
    }
    FILE *f = std::fopen(path, "rbe");
    if (!f) {
        set_error(error, CARQUET_ERROR_IO, std::string("cannot open ") + path + ": " + std::strerror(errno));
        return nullptr;
    }
    return open(f, true, options, error);
}

carquet_reader *carquet_reader_open_stream(FILE *stream, const carquet_reader_options *options, carquet_error *error) {
    if (!stream) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "no stream given");
        return nullptr;
    }
    return open(stream, false, options, error);
}

void carquet_reader_close(carquet_reader *reader) {
    if (!reader) return;
    if (reader->owns_stream) std::fclose(reader->stream);
    delete reader;
}

const carquet_schema *carquet_reader_schema(const carquet_reader *reader) { return reader ? &reader->schema : nullptr; }

int64_t carquet_reader_num_rows(const carquet_reader *reader) {
    return reader ? reader->meta.num_rows : static_cast<int64_t>(CARQUET_ERROR_INVALID_ARGUMENT);
}

int32_t carquet_reader_num_row_groups(const carquet_reader *reader) {
    if (!reader) return CARQUET_ERROR_INVALID_ARGUMENT;
    return reader->meta.row_groups.size() > INT32_MAX ? static_cast<int32_t>(CARQUET_ERROR_UNSUPPORTED)
                                                      : static_cast<int32_t>(reader->meta.row_groups.size());
}

int32_t carquet_reader_row_group_metadata(const carquet_reader *reader, int32_t row_group, carquet_row_group_metadata *out) {
    if (!reader || !out || row_group < 0 || static_cast<size_t>(row_group) >= reader->meta.row_groups.size())
        return CARQUET_ERROR_INVALID_ARGUMENT;
    const row_group_meta &g = reader->meta.row_groups[row_group];
    out->num_rows = g.num_rows;
    out->total_byte_size = g.total_byte_size;
    out->total_compressed_size = g.total_compressed_size;
    out->num_columns = static_cast<int32_t>(g.columns.size());
    return CARQUET_OK;
}

int32_t carquet_reader_num_metadata(const carquet_reader *reader) {
    return reader ? static_cast<int32_t>(reader->meta.kv.size()) : CARQUET_ERROR_INVALID_ARGUMENT;
}

int32_t carquet_reader_metadata(const carquet_reader *reader, int32_t index, const char **key, const char **value) {
    if (!reader || !key || !value || index < 0 || static_cast<size_t>(index) >= reader->meta.kv.size())
        return CARQUET_ERROR_INVALID_ARGUMENT;
    const key_value &kv = reader->meta.kv[index];
    *key = kv.key.c_str();
    *value = kv.has_value ? kv.value.c_str() : nullptr;
    return CARQUET_OK;
}

const char *carquet_reader_find_metadata(const carquet_reader *reader, const char *key) {
    if (!reader || !key) return nullptr;
    for (const auto &kv : reader->meta.kv)
        if (kv.key == key) return kv.has_value ? kv.value.c_str() : nullptr;
    return nullptr;
}

carquet_column_reader *carquet_reader_get_column(carquet_reader *reader, int32_t row_group, int32_t column,
                                                 carquet_error *error) {
    if (!reader || row_group < 0 || static_cast<size_t>(row_group) >= reader->meta.row_groups.size() || column < 0 ||
        static_cast<size_t>(column) >= reader->meta.columns.size()) {
        set_error(error, CARQUET_ERROR_INVALID_ARGUMENT, "no such row group or column");
        return nullptr;
    }
    try {
        const row_group_meta &g = reader->meta.row_groups[row_group];
        const column_chunk_meta &c = g.columns[column];
        const column_spec &spec = reader->meta.columns[column];
        if (c.encrypted) throw unsupported_error("encrypted columns are not supported");
        if (c.external_file) throw unsupported_error("column data in another file is not supported");
        if (!c.has_meta) throw corrupt_error("a column chunk has no metadata");
        if (spec.type == CARQUET_TYPE_BOOLEAN || spec.type == CARQUET_TYPE_INT96 ||
            spec.type == CARQUET_TYPE_FIXED_LEN_BYTE_ARRAY)
            throw unsupported_error("column " + spec.name + " has a physical type this reader does not read");
        if (c.type != spec.type) throw corrupt_error("column " + spec.name + "'s chunk type differs from the schema");
        if (c.path.size() != 1 || c.path[0] != spec.name)
            throw corrupt_error("column " + spec.name + "'s chunk names another column");
        if (c.dictionary_page_offset >= 0) throw unsupported_error("dictionary pages are not supported");
        if (c.codec != CARQUET_COMPRESSION_UNCOMPRESSED && c.codec != CARQUET_COMPRESSION_ZSTD) {
            std::vector<uint8_t> none;
            decompress_page(c.codec, nullptr, 0, 0, none);  // throws the codec's message
        }
        if (c.num_values != g.num_rows) throw corrupt_error("column " + spec.name + " holds a value count unlike its row group");
        if (c.data_page_offset < 4 || c.total_compressed_size < 0 || c.data_page_offset > reader->data_end ||
            c.total_compressed_size > reader->data_end - c.data_page_offset)
            throw corrupt_error("column " + spec.name + "'s chunk lies outside the file's data");
        if (c.total_compressed_size > (INT64_C(1) << 40)) throw unsupported_error("a column chunk is larger than allowed");

        auto col = std::make_unique<carquet_column_reader>();
        col->spec = spec;
        col->codec = c.codec;
        col->chunk_values = c.num_values;
        col->max_page = reader->options.max_page_size;
        col->chunk.resize(static_cast<size_t>(c.total_compressed_size));
        read_at(reader->stream, c.data_page_offset, col->chunk.data(), col->chunk.size());
        clear_error(error);
        return col.release();
    } catch (const std::runtime_error &x) {
        const bool format = dynamic_cast<const corrupt_error *>(&x) || dynamic_cast<const unsupported_error *>(&x);
        std::string msg;
        const int32_t st = format ? status_of(std::current_exception(), msg) : CARQUET_ERROR_IO;
        set_error(error, st, format ? msg : x.what());
    } catch (...) {
        std::string msg;
        set_error(error, status_of(std::current_exception(), msg), msg);
    }
    return nullptr;
}

int64_t carquet_column_read_batch(carquet_column_reader *column, void *values, int64_t max_levels, int16_t *def_levels,
                                  int16_t *rep_levels, int64_t *values_read) {
    if (values_read) *values_read = 0;
    if (!column || max_levels < 0 || !values) return CARQUET_ERROR_INVALID_ARGUMENT;
    const bool optional = column->spec.repetition == CARQUET_OPTIONAL;
    if (optional && !def_levels) {
        column->last_error = "optional column " + column->spec.name + " needs a definition level buffer";
        return CARQUET_ERROR_INVALID_ARGUMENT;
    }
    if (column->failed) return CARQUET_ERROR_STATE;
    try {
        if (column->row_pos >= column->page_rows) {
            do {
                if (!column->load_page()) return 0;
            } while (column->page_rows == 0);
        }
        const int64_t n = std::min(max_levels, column->page_rows - column->row_pos);
        int64_t present = n;
        if (optional) {
            present = 0;
            for (int64_t i = 0; i < n; ++i) {
                def_levels[i] = column->defs[static_cast<size_t>(column->row_pos + i)];
                present += def_levels[i];
            }
        } else if (def_levels) {
            for (int64_t i = 0; i < n; ++i) def_levels[i] = 0;
        }
        if (rep_levels)
            for (int64_t i = 0; i < n; ++i) rep_levels[i] = 0;
        if (present == 0) {
            // nothing to copy; an all-null page may have no value bytes at all
        } else if (column->spec.type == CARQUET_TYPE_BYTE_ARRAY) {
            std::memcpy(values, column->arrays.data() + column->value_pos, static_cast<size_t>(present) * sizeof(carquet_byte_array));
        } else {
            const size_t w = fixed_width(column->spec.type);
            std::memcpy(values, column->fixed + column->value_pos * w, static_cast<size_t>(present) * w);
        }
        column->row_pos += n;
        column->value_pos += present;
        if (values_read) *values_read = present;
        return n;
    } catch (...) {
        column->failed = true;
        std::string msg;
        const int32_t st = status_of(std::current_exception(), msg);
        column->last_error = msg;
        return st;
    }
}

const char *carquet_column_reader_last_error(const carquet_column_reader *column) {
    return column ? column->last_error.c_str() : "";
}

void carquet_column_reader_free(carquet_column_reader *column) { delete column; }

}  // extern "C"
