/* The writer thread's file work: a batch split by UTC day into flows and usage files, and the
 * resources files. Every file is written under a temporary dot-name and renamed into place when
 * complete, usage before flows, so a reader that sees a flows file also sees its usage file. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/errno_map.h"
#include "base/utf8.h"
#include "nv/nv_errno.h"
#include "nv/nv_parquet_store.h"
#include "nv/nv_resources.h"
#include "parquet_kit.h"
#include "store/parquet_writer_internal.h"

namespace {

/* Why a file could not be written: the native errno (EIO for the kit) and a reason text. */
struct write_outcome {
    int error = 0;
    char reason[192] = {};
    uint64_t size = 0;
};

/* Hands the writer one column's values; returns false when the kit refused them. */
template <class Fill>
bool write_table(nv_parquet_writer *w, const char *path, int table, const nv_parquet_column *columns, size_t count,
                 uint32_t rows, Fill &&fill, write_outcome *out) {
    /* As fopen "wb" would, but never through a symbolic link planted at the temporary name. */
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) {
            const int e = errno;
            close(fd);
            errno = e;
        }
        out->error = errno;
        std::snprintf(out->reason, sizeof out->reason, "%s", std::strerror(errno));
        return false;
    }
    carquet_writer_options options;
    carquet_writer_options_init(&options);
    if (w->cfg.zstd) {
        options.compression = CARQUET_COMPRESSION_ZSTD;
        options.compression_level = int32_t(w->cfg.zstd_level);
    } else {
        options.compression = CARQUET_COMPRESSION_UNCOMPRESSED;
        options.compression_level = 0;
    }
    options.background_io = 0;
    carquet_error error{};
    carquet_writer *writer = carquet_writer_create(stream, w->schemas[table], &options, &error);
    auto fail_kit = [&](const char *reason) {
        out->error = EIO;
        std::snprintf(out->reason, sizeof out->reason, "%.*s", int(sizeof out->reason - 1),
                      reason && reason[0] ? reason : "Carquet error");
    };
    if (writer == nullptr) {
        fail_kit(error.message);
        std::fclose(stream);
        unlink(path);
        return false;
    }
    for (size_t c = 0; c < count; c++) {
        const void *values = nullptr;
        const int16_t *defs = nullptr;
        fill(int(c), columns[c].kind, &values, &defs);
        if (carquet_writer_write_batch(writer, int32_t(c), values, rows, defs, nullptr) < 0) {
            out->error = EIO;
            std::snprintf(out->reason, sizeof out->reason, "writing column %s", columns[c].name);
            carquet_writer_abort(writer);
            std::fclose(stream);
            unlink(path);
            return false;
        }
    }
    char version[16];
    std::snprintf(version, sizeof version, "%d", NV_PARQUET_SCHEMA_VERSION);
    if (carquet_writer_add_metadata(writer, NV_PARQUET_META_SCHEMA_VERSION, version) < 0 ||
        carquet_writer_add_metadata(writer, NV_PARQUET_META_SOURCE_ID, w->cfg.source_id) < 0) {
        fail_kit("adding file metadata");
        carquet_writer_abort(writer);
        std::fclose(stream);
        unlink(path);
        return false;
    }
    if (carquet_writer_close(writer) < 0) {
        fail_kit("closing the file");
        std::fclose(stream);
        unlink(path);
        return false;
    }
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        out->error = errno ? errno : EIO;
        std::snprintf(out->reason, sizeof out->reason, "writing the file: %s", std::strerror(out->error));
        std::fclose(stream);
        unlink(path);
        return false;
    }
    const long size = std::ftell(stream);
    errno = 0;
    if (std::fclose(stream) != 0) {
        out->error = errno ? errno : EIO;
        std::snprintf(out->reason, sizeof out->reason, "closing the file: %s", std::strerror(out->error));
        unlink(path);
        return false;
    }
    out->size = size > 0 ? uint64_t(size) : 0;
    return true;
}

/* Fills the writer's scratch arrays with one column of rows [begin, begin + rows). */
struct column_filler {
    nv_parquet_writer *w;
    const char *arena;
    void operator()(const uint64_t *slots, uint32_t rows, uint32_t kind, const void **values, const int16_t **defs) {
        auto *bytes = static_cast<carquet_byte_array *>(w->scratch_bytes);
        switch (kind) {
        case NV_PARQUET_KIND_INT32:
            for (uint32_t i = 0; i < rows; i++) w->scratch_i32[i] = int32_t(int64_t(slots[i]));
            *values = w->scratch_i32;
            break;
        case NV_PARQUET_KIND_NULLABLE_TIMESTAMP: {
            uint32_t present = 0;
            for (uint32_t i = 0; i < rows; i++) {
                w->scratch_defs[i] = slots[i] != 0;
                if (slots[i] != 0) w->scratch_i64[present++] = int64_t(slots[i]);
            }
            *values = w->scratch_i64;
            *defs = w->scratch_defs;
            break;
        }
        case NV_PARQUET_KIND_STRING:
        case NV_PARQUET_KIND_JSON:
            for (uint32_t i = 0; i < rows; i++)
                bytes[i] = {reinterpret_cast<const uint8_t *>(arena) + pq_text_offset(slots[i]),
                            int32_t(pq_text_length(slots[i]))};
            *values = bytes;
            break;
        case NV_PARQUET_KIND_NULLABLE_JSON: {
            uint32_t present = 0;
            for (uint32_t i = 0; i < rows; i++) {
                const uint32_t length = pq_text_length(slots[i]);
                w->scratch_defs[i] = length != 0;
                if (length != 0)
                    bytes[present++] = {reinterpret_cast<const uint8_t *>(arena) + pq_text_offset(slots[i]),
                                        int32_t(length)};
            }
            *values = bytes;
            *defs = w->scratch_defs;
            break;
        }
        default: /* 64-bit words go to the kit as they are */ *values = slots; break;
        }
    }
};

uint64_t fnv1a(uint64_t hash, const void *data, size_t length) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; i++) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool same_text(const char *arena, uint64_t a, uint64_t b) {
    return pq_text_length(a) == pq_text_length(b) &&
           std::memcmp(arena + pq_text_offset(a), arena + pq_text_offset(b), pq_text_length(a)) == 0;
}

/* Groups rows [begin, end) of the batch into w->groups; returns the group count. */
uint32_t build_usage_groups(nv_parquet_writer *w, pq_batch *b, uint32_t begin, uint32_t end) {
    static const int kKeyColumns[4] = {NV_PQ_FLOW_APP, NV_PQ_FLOW_APP_CATEGORY, NV_PQ_FLOW_SUBSCRIBER_ID,
                                       kPqHiddenSlot};
    std::memset(w->hash_slots, 0, w->hash_size * sizeof *w->hash_slots);
    uint32_t count = 0;
    const uint64_t *log_ts = b->column(NV_PQ_FLOW_LOG_TS);
    const uint64_t *type = b->column(NV_PQ_FLOW_TYPE);
    for (uint32_t r = begin; r < end; r++) {
        const uint64_t bucket = nv_parquet_usage_bucket(log_ts[r]);
        uint64_t keys[4];
        unsigned char le[8];
        for (int i = 0; i < 8; i++) le[i] = uint8_t(bucket >> (8 * i));
        uint64_t hash = fnv1a(0xcbf29ce484222325ull, le, 8);
        for (int k = 0; k < 4; k++) {
            keys[k] = b->column(kKeyColumns[k])[r];
            if (k > 0) hash ^= uint64_t(k);
            hash = fnv1a(hash, b->arena + pq_text_offset(keys[k]), pq_text_length(keys[k]));
        }
        size_t slot = uint32_t(hash) & (w->hash_size - 1);
        pq_usage_group *group = nullptr;
        while (w->hash_slots[slot] != 0) {
            pq_usage_group *candidate = &w->groups[w->hash_slots[slot] - 1];
            if (candidate->bucket == bucket && same_text(b->arena, candidate->keys[0], keys[0]) &&
                same_text(b->arena, candidate->keys[1], keys[1]) && same_text(b->arena, candidate->keys[2], keys[2]) &&
                same_text(b->arena, candidate->keys[3], keys[3])) {
                group = candidate;
                break;
            }
            slot = (slot + 1) & (w->hash_size - 1);
        }
        if (group == nullptr) {
            group = &w->groups[count++];
            *group = pq_usage_group{};
            group->bucket = bucket;
            std::memcpy(group->keys, keys, sizeof keys);
            w->hash_slots[slot] = count;
        }
        nv_parquet_usage_add_record(
            &group->counters, b->column(NV_PQ_FLOW_INTERVAL_BYTES_IN)[r], b->column(NV_PQ_FLOW_INTERVAL_BYTES_OUT)[r],
            b->column(NV_PQ_FLOW_INTERVAL_PKTS_IN)[r], b->column(NV_PQ_FLOW_INTERVAL_PKTS_OUT)[r],
            b->arena + pq_text_offset(type[r]), pq_text_length(type[r]));
    }
    return count;
}

/* Sorts the batch's rows by UTC day (stable) unless they already are in day order. */
void sort_by_day(nv_parquet_writer *w, pq_batch *b) {
    const uint64_t *log_ts = b->column(NV_PQ_FLOW_LOG_TS);
    bool ordered = true;
    for (uint32_t r = 1; r < b->rows && ordered; r++)
        ordered = log_ts[r - 1] / NV_PARQUET_DAY_MS <= log_ts[r] / NV_PARQUET_DAY_MS;
    if (ordered) return;
    uint32_t *order = w->scratch_order;
    for (uint32_t r = 0; r < b->rows; r++) order[r] = r;
    std::stable_sort(order, order + b->rows, [&](uint32_t x, uint32_t y) {
        return log_ts[x] / NV_PARQUET_DAY_MS < log_ts[y] / NV_PARQUET_DAY_MS;
    });
    for (int c = 0; c < kPqSlots; c++) {
        uint64_t *column = b->column(c);
        for (uint32_t r = 0; r < b->rows; r++) w->scratch_column[r] = column[order[r]];
        std::memcpy(column, w->scratch_column, size_t(b->rows) * sizeof *column);
    }
}

/* "<writer id><counter in hex>" */
void next_suffix(nv_parquet_writer *w, char *suffix, size_t size) {
    std::snprintf(suffix, size, "%s%" PRIx64, w->writer_id, w->file_counter++);
}

/* Composes "<source dir>/<day dir>" and "<that>/<name>" and its temporary sibling. */
bool compose_paths(nv_parquet_writer *w, uint64_t day_ms, uint32_t kind, uint64_t min, uint64_t max, const char *suffix,
                   char *day_path, char *final_path, char *temp_path) {
    char day[32], name[160];
    if (nv_parquet_format_day_dir(day_ms, day, sizeof day) < 0) return false;
    if (nv_parquet_format_file_name(kind, min, max, suffix, name, sizeof name) < 0) return false;
    const int a = std::snprintf(day_path, NV_PARQUET_PATH_MAX + 1, "%s/%s", w->source_dir, day);
    const int b = std::snprintf(final_path, NV_PARQUET_PATH_MAX + 1, "%s/%s", day_path, name);
    const int c = std::snprintf(temp_path, NV_PARQUET_PATH_MAX + 1, "%s/.%s.tmp", day_path, name);
    return a > 0 && a <= NV_PARQUET_PATH_MAX && b > 0 && b <= NV_PARQUET_PATH_MAX && c > 0 && c <= NV_PARQUET_PATH_MAX;
}

void fail_run(nv_parquet_writer *w, const char *step, int error, const char *reason, uint32_t rows, bool resources) {
    char message[NV_BACKEND_ERROR_MESSAGE_BYTES];
    std::snprintf(message, sizeof message,
                  resources ? "%s in %s: %s (%u resources rows lost)" : "%s in %s: %s (%u records lost)", step,
                  w->source_dir, reason, rows);
    pq_record_failure(w, error, message, rows, resources);
}

void write_day_run(nv_parquet_writer *w, pq_batch *b, uint32_t begin, uint32_t end) {
    const uint32_t rows = end - begin;
    const uint64_t *log_ts = b->column(NV_PQ_FLOW_LOG_TS);
    uint64_t min = log_ts[begin], max = log_ts[begin];
    for (uint32_t r = begin; r < end; r++) {
        min = std::min(min, log_ts[r]);
        max = std::max(max, log_ts[r]);
    }
    char suffix[NV_PARQUET_SUFFIX_MAX + 1];
    next_suffix(w, suffix, sizeof suffix);
    char day_path[NV_PARQUET_PATH_MAX + 1], flows_path[NV_PARQUET_PATH_MAX + 1], flows_tmp[NV_PARQUET_PATH_MAX + 1];
    char usage_path[NV_PARQUET_PATH_MAX + 1], usage_tmp[NV_PARQUET_PATH_MAX + 1];
    if (!compose_paths(w, min, NV_PARQUET_KIND_FLOWS, min, max, suffix, day_path, flows_path, flows_tmp) ||
        !compose_paths(w, min, NV_PARQUET_KIND_USAGE, min, max, suffix, day_path, usage_path, usage_tmp)) {
        fail_run(w, "creating the day directory", EINVAL, std::strerror(EINVAL), rows, false);
        return;
    }
    if (nv_parquet_make_dirs(day_path) != 0) {
        const int e = errno;
        fail_run(w, "creating the day directory", e, std::strerror(e), rows, false);
        return;
    }
    write_outcome flows, usage;
    column_filler filler{w, b->arena};
    auto flows_fill = [&](int c, uint32_t kind, const void **values, const int16_t **defs) {
        filler(b->column(c) + begin, rows, kind, values, defs);
    };
    if (!write_table(w, flows_tmp, 0, nv_parquet_flow_columns, NV_PARQUET_FLOW_COLUMNS, rows, flows_fill, &flows)) {
        fail_run(w, "writing the flows file", flows.error, flows.reason, rows, false);
        return;
    }
    const uint32_t groups = build_usage_groups(w, b, begin, end);
    auto usage_fill = [&](int c, uint32_t kind, const void **values, const int16_t **defs) {
        uint64_t *column = w->scratch_column;
        for (uint32_t g = 0; g < groups; g++) {
            const pq_usage_group &group = w->groups[g];
            switch (c) {
            case NV_PQ_USAGE_BUCKET_START: column[g] = group.bucket; break;
            case NV_PQ_USAGE_APP:
            case NV_PQ_USAGE_APP_CATEGORY:
            case NV_PQ_USAGE_SUBSCRIBER_ID:
            case NV_PQ_USAGE_PROCESS_APPLICATION_ID: column[g] = group.keys[c - NV_PQ_USAGE_APP]; break;
            case NV_PQ_USAGE_BYTES_IN: column[g] = group.counters.bytes_in; break;
            case NV_PQ_USAGE_BYTES_OUT: column[g] = group.counters.bytes_out; break;
            case NV_PQ_USAGE_PKTS_IN: column[g] = group.counters.pkts_in; break;
            case NV_PQ_USAGE_PKTS_OUT: column[g] = group.counters.pkts_out; break;
            case NV_PQ_USAGE_FLOWS_STARTED: column[g] = uint64_t(group.counters.flows_started); break;
            default: column[g] = uint64_t(group.counters.records); break;
            }
        }
        filler(column, groups, kind, values, defs);
    };
    if (!write_table(w, usage_tmp, 1, nv_parquet_usage_columns, NV_PARQUET_USAGE_COLUMNS, groups, usage_fill, &usage)) {
        unlink(flows_tmp);
        fail_run(w, "writing the usage file", usage.error, usage.reason, rows, false);
        return;
    }
    if (rename(usage_tmp, usage_path) != 0) {
        const int e = errno;
        unlink(usage_tmp);
        unlink(flows_tmp);
        fail_run(w, "renaming the files into place", e, std::strerror(e), rows, false);
        return;
    }
    if (rename(flows_tmp, flows_path) != 0) {
        const int e = errno;
        unlink(flows_tmp);
        unlink(usage_path);
        fail_run(w, "renaming the files into place", e, std::strerror(e), rows, false);
        return;
    }
    std::lock_guard<std::mutex> lock(w->mutex);
    w->bytes_written += flows.size + usage.size;
    w->pairs_written++;
}

/* Stored only when short enough and well-formed; otherwise empty. */
uint64_t resource_text(char *arena, size_t *fill, const char *field, size_t width, size_t limit) {
    const size_t length = strnlen(field, width);
    const size_t offset = *fill;
    if (length > limit || !utf8_is_well_formed(field, length)) return pq_text_slot(uint32_t(offset), 0);
    std::memcpy(arena + offset, field, length);
    *fill += length;
    return pq_text_slot(uint32_t(offset), uint32_t(length));
}

void write_resource_day(nv_parquet_writer *w, const pq_resource_sample *s, uint32_t rows) {
    uint64_t min = s[0].bucket_start, max = s[0].bucket_start;
    for (uint32_t i = 0; i < rows; i++) {
        min = std::min(min, s[i].bucket_start);
        max = std::max(max, s[i].bucket_start);
    }
    char suffix[NV_PARQUET_SUFFIX_MAX + 1];
    next_suffix(w, suffix, sizeof suffix);
    char day_path[NV_PARQUET_PATH_MAX + 1], path[NV_PARQUET_PATH_MAX + 1], tmp[NV_PARQUET_PATH_MAX + 1];
    if (!compose_paths(w, min, NV_PARQUET_KIND_RESOURCES, min, max, suffix, day_path, path, tmp)) {
        fail_run(w, "creating the day directory", EINVAL, std::strerror(EINVAL), rows, true);
        return;
    }
    if (nv_parquet_make_dirs(day_path) != 0) {
        const int e = errno;
        fail_run(w, "creating the day directory", e, std::strerror(e), rows, true);
        return;
    }
    /* 221 text bytes per sample at most: the texts go to a small arena of their own. */
    static thread_local char arena[kPqResourcesMax * 221];
    size_t fill = 0;
    uint64_t texts[3][kPqResourcesMax];
    for (uint32_t i = 0; i < rows; i++) {
        texts[0][i] = resource_text(arena, &fill, s[i].application_id, sizeof s[i].application_id, 127);
        texts[1][i] = resource_text(arena, &fill, s[i].application_id_type, sizeof s[i].application_id_type, 31);
        texts[2][i] = resource_text(arena, &fill, s[i].process_name, sizeof s[i].process_name, 63);
    }
    column_filler filler{w, arena};
    auto fill_column = [&](int c, uint32_t kind, const void **values, const int16_t **defs) {
        if (c >= NV_PQ_RES_APPLICATION_ID && c <= NV_PQ_RES_PROCESS_NAME) {
            filler(texts[c - NV_PQ_RES_APPLICATION_ID], rows, kind, values, defs);
            return;
        }
        uint64_t *column = w->scratch_column;
        for (uint32_t i = 0; i < rows; i++) {
            const pq_resource_sample &r = s[i];
            switch (c) {
            case NV_PQ_RES_BUCKET_START: column[i] = r.bucket_start; break;
            case NV_PQ_RES_CPU_TIME_MS: column[i] = r.cpu_time_ms; break;
            case NV_PQ_RES_GPU_TIME_MS: column[i] = r.gpu_time_ms; break;
            case NV_PQ_RES_ENERGY_MJ: column[i] = r.energy_mj; break;
            case NV_PQ_RES_MEMORY_PEAK_BYTES: column[i] = r.memory_peak_bytes; break;
            case NV_PQ_RES_MEMORY_BYTE_SECONDS: column[i] = r.memory_byte_seconds; break;
            case NV_PQ_RES_DISK_READ_BYTES: column[i] = r.disk_read_bytes; break;
            case NV_PQ_RES_DISK_WRITE_BYTES: column[i] = r.disk_write_bytes; break;
            case NV_PQ_RES_SAMPLES: column[i] = r.samples; break;
            default: column[i] = r.processes; break;
            }
        }
        filler(column, rows, kind, values, defs);
    };
    write_outcome out;
    if (!write_table(w, tmp, 2, nv_parquet_resources_columns, NV_PARQUET_RESOURCES_COLUMNS, rows, fill_column, &out)) {
        fail_run(w, "writing the resources file", out.error, out.reason, rows, true);
        return;
    }
    if (rename(tmp, path) != 0) {
        const int e = errno;
        unlink(tmp);
        fail_run(w, "renaming the resources file into place", e, std::strerror(e), rows, true);
        return;
    }
    std::lock_guard<std::mutex> lock(w->mutex);
    w->bytes_written += out.size;
    w->resources_written += rows;
}

} /* namespace */

void pq_record_failure(nv_parquet_writer *w, int native_errno, const char *message, uint64_t lost_rows,
                       bool resources) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->failed_writes++;
    if (resources)
        w->resources_lost += lost_rows;
    else
        w->lost_in_failed += lost_rows;
    w->last_failure.code = nv_errno_from_native(native_errno ? native_errno : EIO);
    w->last_failure.storage = 0;
    std::snprintf(w->last_failure.message, sizeof w->last_failure.message, "%s", message);
}

void pq_record_row_loss(nv_parquet_writer *w, int native_errno, const char *message) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->last_failure.code = nv_errno_from_native(native_errno);
    w->last_failure.storage = 0;
    std::snprintf(w->last_failure.message, sizeof w->last_failure.message, "%s", message);
}

void pq_write_batch(nv_parquet_writer *w, pq_batch *b) {
    if (b->rows == 0) return;
    sort_by_day(w, b);
    const uint64_t *log_ts = b->column(NV_PQ_FLOW_LOG_TS);
    uint32_t begin = 0;
    while (begin < b->rows) {
        const uint64_t day = log_ts[begin] / NV_PARQUET_DAY_MS;
        uint32_t end = begin + 1;
        while (end < b->rows && log_ts[end] / NV_PARQUET_DAY_MS == day) end++;
        write_day_run(w, b, begin, end);
        begin = end;
    }
}

void pq_write_resources(nv_parquet_writer *w) {
    const size_t capacity = w->resources_capacity;
    if (capacity == 0) return;
    for (;;) {
        /* Samples come from the runtime's provider point; without a provider nothing is drained. */
        const size_t drained = nv_resources_drain_internal(w->resources, capacity);
        if (drained == 0) return;
        size_t kept = 0;
        uint64_t dropped = 0;
        for (size_t i = 0; i < drained; i++) {
            const uint64_t bucket = w->resources[i].bucket_start;
            if (bucket == 0 || bucket % NV_PARQUET_BUCKET_MS != 0) {
                dropped++;
                continue;
            }
            if (kept != i) w->resources[kept] = w->resources[i];
            kept++;
        }
        if (dropped) {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->resources_lost += dropped;
        }
        std::stable_sort(w->resources, w->resources + kept,
                         [](const pq_resource_sample &a, const pq_resource_sample &b) {
                             return a.bucket_start / NV_PARQUET_DAY_MS < b.bucket_start / NV_PARQUET_DAY_MS;
                         });
        size_t begin = 0;
        while (begin < kept) {
            const uint64_t day = w->resources[begin].bucket_start / NV_PARQUET_DAY_MS;
            size_t end = begin + 1;
            while (end < kept && w->resources[end].bucket_start / NV_PARQUET_DAY_MS == day) end++;
            write_resource_day(w, w->resources + begin, uint32_t(end - begin));
            begin = end;
        }
        if (drained < capacity) break;
    }
}
