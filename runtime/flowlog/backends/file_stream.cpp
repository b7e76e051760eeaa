#include "flowlog/backends/file_stream.h"

#include <cerrno>

void file_stream_drop_buffered(file_stream *f, uint32_t counted) {
    f->stats.records_written -= counted;
    f->stats.write_failures += f->since_flush;
    f->since_flush = 0;
}

int file_stream_flush(file_stream *f, const std::string &path) {
    if (f->stream == nullptr) return NV_BACKEND_EFLUSH;
    if (std::fflush(f->stream) != 0) {
        nv_backend_file_fail(&f->error, errno, "flush", path.c_str());
        f->stats.flush_failures++;
        file_stream_drop_buffered(f, f->since_flush);
        return NV_BACKEND_EFLUSH;
    }
    f->stats.flushes++;
    f->since_flush = 0;
    return 0;
}

int file_stream_write_failed(file_stream *f) {
    f->stats.write_failures++;
    return NV_BACKEND_EWRITE;
}

int file_stream_record_written(file_stream *f, const std::string &path, uint64_t bytes, uint32_t flush_every) {
    f->since_flush++;
    if (flush_every != 0 && f->since_flush >= flush_every) {
        if (std::fflush(f->stream) != 0) {
            nv_backend_file_fail(&f->error, errno, "flush", path.c_str());
            f->stats.flush_failures++;
            file_stream_drop_buffered(f, f->since_flush - 1);
            return NV_BACKEND_EWRITE;
        }
        f->stats.flushes++;
        f->since_flush = 0;
    }
    f->stats.records_written++;
    f->stats.bytes_written += bytes;
    return 0;
}

void file_stream_close(file_stream *f) {
    if (f->stream == nullptr) return;
    std::fflush(f->stream);
    std::fclose(f->stream);
    f->stream = nullptr;
}

int file_stream_last_error(const file_stream *f, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    return nv_backend_file_last_error(&f->error, f->stream != nullptr, code, buf, size, reopen_advised);
}
