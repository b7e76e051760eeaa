#pragma once

/* The open file, flush counter, statistics and last failure that the line-oriented file back
 * ends (json, csv, toon) keep, and the flush, reopen, close and error steps they take alike. */

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "nv/nv_flowlog_backend.h"

struct file_stream {
    FILE *stream = nullptr;
    uint32_t since_flush = 0;
    nv_backend_stats stats{};
    nv_backend_error error{};
};

/* A failed flush leaves the buffered records unwritten (the C library drops its buffer): moves
 * the since_flush records, `counted` of them already counted as written, to the failures. */
void file_stream_drop_buffered(file_stream *f, uint32_t counted);

/* 0, or NV_BACKEND_EFLUSH with the failure recorded against path. */
int file_stream_flush(file_stream *f, const std::string &path);

/* Flushes and closes the stream (a failed flush is counted), then opens it again with open();
 * 0, or NV_BACKEND_FAIL with the failure recorded against path. */
template <typename Open>
int file_stream_reopen(file_stream *f, const std::string &path, Open open) {
    if (f->stream != nullptr) {
        if (std::fflush(f->stream) != 0) {
            f->stats.flush_failures++;
            file_stream_drop_buffered(f, f->since_flush);
        }
        std::fclose(f->stream);
        f->stream = nullptr;
    }
    f->since_flush = 0;
    f->stream = open();
    if (f->stream == nullptr) {
        nv_backend_file_fail(&f->error, errno, "reopen", path.c_str());
        return NV_BACKEND_FAIL;
    }
    f->stats.reopens++;
    return 0;
}

/* Counts a write that failed and gives the back end's answer for it. */
int file_stream_write_failed(file_stream *f);

/* Counts a record of `bytes` bytes just written and flushes every flush_every records (0: only
 * on request). A failed flush counts this record and the buffered ones as not written:
 * NV_BACKEND_EWRITE, else 0. */
int file_stream_record_written(file_stream *f, const std::string &path, uint64_t bytes, uint32_t flush_every);

/* Flushes and closes the stream, if open. */
void file_stream_close(file_stream *f);

int file_stream_last_error(const file_stream *f, int32_t *code, char *buf, size_t size, bool *reopen_advised);
