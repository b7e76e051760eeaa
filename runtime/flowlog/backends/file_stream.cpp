#include "flowlog/backends/file_stream.h"

#include <cerrno>

int file_stream_flush(file_stream *f, const std::string &path) {
    if (f->stream == nullptr) return NV_BACKEND_EFLUSH;
    if (std::fflush(f->stream) != 0) {
        nv_backend_file_fail(&f->error, errno, "flush", path.c_str());
        f->stats.flush_failures++;
        return NV_BACKEND_EFLUSH;
    }
    f->stats.flushes++;
    f->since_flush = 0;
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
