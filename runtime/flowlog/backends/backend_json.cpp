/*
 * The "json" back end: every record appended to a file as one JSON object, one compact object
 * per line (JSON Lines) or an indented object per record. The file rotates by size and is
 * reopened on request (log rotation by an outside tool, or after a storage failure).
 */
#include <cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "flowlog/backends/builtin_backends.h"
#include "flowlog/backends/file_backend_config.h"
#include "flowlog/backends/file_stream.h"
#include "flowlog/record_json.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

struct json_state : file_stream {
    file_backend_config config;
};

FILE *open_append(const std::string &path) { return std::fopen(path.c_str(), "ae"); }

int json_validate(const cJSON *config, char *errbuf, size_t errsize) {
    file_backend_config parsed;
    return file_backend_parse(config, "pretty", false, true, &parsed, errbuf, errsize);
}

int json_init(const cJSON *config, void **state) {
    auto *s = new (std::nothrow) json_state();
    if (s == nullptr) return NV_BACKEND_FAIL;
    char message[NV_BACKEND_ERRBUF_BYTES];
    if (file_backend_parse(config, "pretty", false, false, &s->config, message, sizeof message) != 0) {
        std::fprintf(stderr, "JSON backend: %s\n", message);
        delete s;
        return NV_BACKEND_ECONFIG;
    }
    s->stream = open_append(s->config.path);
    if (s->stream == nullptr) {
        std::fprintf(stderr, "JSON backend: failed to open '%s': %s\n", s->config.path.c_str(), std::strerror(errno));
        delete s;
        return NV_BACKEND_FAIL;
    }
    *state = s;
    return 0;
}

int json_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<json_state *>(state);
    if (s->stream == nullptr) return file_stream_write_failed(s);
    s->error.code = 0;
    if (nv_backend_rotate_file(&s->stream, s->config.path.c_str(), s->config.rotate_size_mb, s->config.rotate_count,
                               &s->error) < 0)
        return file_stream_write_failed(s);
    errno = 0;
    long bytes = flowlog_write_record_json(s->stream, record, names, s->config.flag);
    if (bytes < 0) {
        nv_backend_file_fail(&s->error, errno, "write to", s->config.path.c_str());
        return file_stream_write_failed(s);
    }
    /* A flush interval of 0 flushes every record. */
    const uint32_t flush_every = s->config.flush_interval == 0 ? 1 : s->config.flush_interval;
    return file_stream_record_written(s, s->config.path, static_cast<uint64_t>(bytes), flush_every);
}

int json_flush(void *state) {
    auto *s = static_cast<json_state *>(state);
    return file_stream_flush(s, s->config.path);
}

int json_reopen(void *state) {
    auto *s = static_cast<json_state *>(state);
    return file_stream_reopen(s, s->config.path, [s] { return open_append(s->config.path); });
}

void json_destroy(void *state) {
    auto *s = static_cast<json_state *>(state);
    if (s == nullptr) return;
    file_stream_close(s);
    delete s;
}

void json_get_stats(void *state, nv_backend_stats *stats) { *stats = static_cast<json_state *>(state)->stats; }

int json_last_error(void *state, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    return file_stream_last_error(static_cast<json_state *>(state), code, buf, size, reopen_advised);
}

} /* namespace */

const nv_backend_type nv_backend_type_json = {
    "json",     "JSON Lines file output", json_validate, json_init,       json_write, json_destroy,
    json_flush, json_get_stats,           json_reopen,   json_last_error, nullptr,
};
