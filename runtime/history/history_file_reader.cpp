/* Listing and reading of store files for the history queries. Files are opened relative to
 * the source directory without following links and checked against the table they should
 * hold, so a foreign or damaged file is reported unreadable rather than read wrongly. */
#include "history/history_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nv/nv_history.h"
#include "parquet_kit.h"

std::string hfile_ref::name() const {
    char buf[256];
    if (nv_parquet_format_file_name(kind, min, max, suffix.c_str(), buf, sizeof buf) < 0) return {};
    return buf;
}

namespace {

std::atomic<uint64_t> g_max_rows{NV_HISTORY_MAX_FILE_ROWS};

} /* namespace */

uint64_t hfile_max_rows() { return g_max_rows.load(std::memory_order_relaxed); }

void hfile_set_max_rows(uint64_t rows) { g_max_rows.store(rows, std::memory_order_relaxed); }

namespace {

struct list_ctx {
    uint32_t kind;
    uint64_t start, end;
    std::vector<hfile_ref> *out;
    bool failed;
};

int list_one(int, const char *day_name, uint64_t day_start, const char *file_name, uint64_t, void *user) {
    auto *ctx = static_cast<list_ctx *>(user);
    nv_parquet_file_name parsed;
    if (!nv_parquet_parse_file_name(file_name, &parsed) || parsed.kind != ctx->kind) return 0;
    if (!(parsed.max > ctx->start && parsed.min <= ctx->end)) return 0;
    try {
        hfile_ref ref;
        ref.kind = parsed.kind;
        ref.min = parsed.min;
        ref.max = parsed.max;
        ref.day = day_start;
        ref.suffix = parsed.suffix;
        ref.day_name = day_name;
        ctx->out->push_back(std::move(ref));
    } catch (...) {
        ctx->failed = true;
        return 1;
    }
    return 0;
}

constexpr int64_t kBatch = 4096;

} /* namespace */

int hfile_list(int source_fd, uint32_t kind, uint64_t start, uint64_t end, std::vector<hfile_ref> &out) {
    list_ctx ctx{kind, start, end, &out, false};
    int rc = nv_parquet_scan_source(source_fd, start, end, 0, list_one, &ctx);
    if (ctx.failed) {
        errno = ENOMEM;
        return -1;
    }
    return rc;
}

const nv_parquet_column *hfile_columns(uint32_t kind, size_t *count) {
    switch (kind) {
    case NV_PARQUET_KIND_FLOWS: *count = NV_PARQUET_FLOW_COLUMNS; return nv_parquet_flow_columns;
    case NV_PARQUET_KIND_USAGE: *count = NV_PARQUET_USAGE_COLUMNS; return nv_parquet_usage_columns;
    case NV_PARQUET_KIND_RESOURCES: *count = NV_PARQUET_RESOURCES_COLUMNS; return nv_parquet_resources_columns;
    default: *count = 0; return nullptr;
    }
}

hfile_reader::~hfile_reader() {
    if (day_fd_ >= 0) close(day_fd_);
}

int hfile_reader::day_fd(const hfile_ref &file) {
    if (day_fd_ >= 0 && day_name_ == file.day_name) return day_fd_;
    if (day_fd_ >= 0) close(day_fd_);
    day_fd_ = -1;
    day_name_.clear();
    int fd = openat(source_fd_, file.day_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    day_fd_ = fd;
    day_name_ = file.day_name;
    return fd;
}

namespace {

/* Closes the reader and the stream whatever happens. */
struct open_file {
    FILE *stream = nullptr;
    carquet_reader *reader = nullptr;
    ~open_file() {
        if (reader) carquet_reader_close(reader);
        if (stream) fclose(stream);
    }
};

bool needs_group(const std::vector<uint32_t> *needed, uint64_t first, uint64_t count) {
    if (!needed) return true;
    auto it = std::lower_bound(needed->begin(), needed->end(), uint32_t(first));
    return it != needed->end() && *it < first + count;
}

int read_column_group(carquet_reader *reader, int32_t rg, int32_t file_col, uint64_t first, uint64_t count,
                      const nv_parquet_kind_layout_t &layout, hfile_table::column &col, std::string &text) {
    carquet_error err{};
    carquet_column_reader *cr = carquet_reader_get_column(reader, rg, file_col, &err);
    if (!cr) return EIO;
    std::vector<int16_t> defs(kBatch);
    std::vector<int64_t> v64;
    std::vector<int32_t> v32;
    std::vector<carquet_byte_array> vba;
    if (layout.byte_array)
        vba.resize(kBatch);
    else if (layout.physical == CARQUET_TYPE_INT32)
        v32.resize(kBatch);
    else
        v64.resize(kBatch);
    uint64_t row = first;
    int rc = 0;
    while (row < first + count) {
        int64_t want = std::min<int64_t>(kBatch, int64_t(first + count - row));
        int64_t got_values = 0;
        void *buf = layout.byte_array                       ? static_cast<void *>(vba.data())
                    : layout.physical == CARQUET_TYPE_INT32 ? static_cast<void *>(v32.data())
                                                            : static_cast<void *>(v64.data());
        int64_t n =
            carquet_column_read_batch(cr, buf, want, layout.nullable ? defs.data() : nullptr, nullptr, &got_values);
        if (n <= 0) {
            rc = EIO;
            break;
        }
        int64_t vi = 0;
        for (int64_t i = 0; i < n; ++i, ++row) {
            bool present = !layout.nullable || defs[i] == 1;
            if (layout.nullable) col.present[row] = present;
            if (!present) continue;
            if (vi >= got_values) {
                rc = EIO;
                break;
            }
            if (layout.byte_array) {
                const carquet_byte_array &b = vba[vi++];
                if (b.length < 0 || text.size() + size_t(b.length) + 1 > UINT32_MAX) {
                    rc = EIO;
                    break;
                }
                if (text.capacity() < text.size() + size_t(b.length) + 1) {
                    size_t cap = std::max<size_t>(text.capacity(), 65536);
                    while (cap < text.size() + size_t(b.length) + 1) cap *= 2;
                    text.reserve(cap);
                }
                col.offset[row] = uint32_t(text.size());
                col.length[row] = uint32_t(b.length);
                if (b.length) text.append(reinterpret_cast<const char *>(b.data), size_t(b.length));
                text.push_back('\0');
            } else if (layout.physical == CARQUET_TYPE_INT32) {
                col.values[row] = v32[vi++];
            } else {
                col.values[row] = v64[vi++];
            }
        }
        if (rc) break;
    }
    carquet_column_reader_free(cr);
    return rc;
}

} /* namespace */

int hfile_reader::read(const hfile_ref &file, const std::vector<int> &wanted, hfile_table &out,
                       const std::vector<uint32_t> *needed_rows, uint32_t as_kind) {
    const uint32_t kind = as_kind ? as_kind : file.kind;
    size_t ncols = 0;
    const nv_parquet_column *cols = hfile_columns(kind, &ncols);
    out.rows = 0;
    out.columns.clear();
    out.text.clear();
    if (!cols) return EINVAL;
    try {
        hfile_ref named = file;
        named.kind = kind;
        const std::string name = named.name();
        if (name.empty()) return EINVAL;
        int dfd = day_fd(file);
        if (dfd < 0) return errno == ENOENT ? ENOENT : (errno ? errno : EIO);
        int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno ? errno : EIO;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return EIO;
        }
        open_file of;
        of.stream = fdopen(fd, "rb");
        if (!of.stream) {
            int e = errno;
            close(fd);
            return e ? e : EIO;
        }
        carquet_reader_options options;
        carquet_reader_options_init(&options);
        carquet_error err{};
        of.reader = carquet_reader_open_stream(of.stream, &options, &err);
        if (!of.reader) return err.status == CARQUET_ERROR_OUT_OF_MEMORY ? ENOMEM : EIO;

        const int64_t rows = carquet_reader_num_rows(of.reader);
        if (rows < 0 || uint64_t(rows) > hfile_max_rows()) return EIO;
        const carquet_schema *schema = carquet_reader_schema(of.reader);
        const int32_t file_cols = carquet_schema_num_columns(schema);

        std::vector<int32_t> file_index(ncols, -1);
        for (size_t c = 0; c < ncols; ++c) {
            int32_t at = -1;
            const char *n = carquet_schema_column_name(schema, int32_t(c));
            if (int32_t(c) < file_cols && n && std::strcmp(n, cols[c].name) == 0)
                at = int32_t(c);
            else
                at = carquet_schema_find_column(schema, cols[c].name);
            if (at < 0) return EIO;
            const nv_parquet_kind_layout_t layout = nv_parquet_kind_layout(cols[c].kind);
            if (carquet_schema_column_type(schema, at) != layout.physical) return EIO;
            if (carquet_schema_max_repetition_level(schema, at) > 0) return EIO;
            if (carquet_schema_max_definition_level(schema, at) != (layout.nullable ? 1 : 0)) return EIO;
            file_index[c] = at;
        }

        out.rows = uint64_t(rows);
        out.columns.resize(ncols);
        for (int c : wanted) {
            if (c < 0 || size_t(c) >= ncols) continue;
            hfile_table::column &col = out.columns[c];
            if (col.wanted) continue;
            const nv_parquet_kind_layout_t layout = nv_parquet_kind_layout(cols[c].kind);
            col.wanted = true;
            col.text = layout.byte_array;
            col.nullable = layout.nullable;
            if (col.text) {
                col.offset.assign(out.rows, 0);
                col.length.assign(out.rows, 0);
            } else {
                col.values.assign(out.rows, 0);
            }
            if (col.nullable) col.present.assign(out.rows, 0);
        }

        const int32_t groups = carquet_reader_num_row_groups(of.reader);
        uint64_t first = 0;
        for (int32_t rg = 0; rg < groups; ++rg) {
            carquet_row_group_metadata meta{};
            if (carquet_reader_row_group_metadata(of.reader, rg, &meta) != 0 || meta.num_rows < 0) return EIO;
            const uint64_t count = uint64_t(meta.num_rows);
            if (first + count > out.rows) return EIO;
            if (needs_group(needed_rows, first, count)) {
                for (size_t c = 0; c < ncols; ++c) {
                    if (!out.columns[c].wanted) continue;
                    int rc = read_column_group(of.reader, rg, file_index[c], first, count,
                                               nv_parquet_kind_layout(cols[c].kind), out.columns[c], out.text);
                    if (rc) return rc;
                }
            }
            first += count;
        }
        if (first != out.rows) return EIO;
        return 0;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}
