/*
 * The "csv" back end: one comma-separated line per record under a fixed header line, with
 * size-based rotation and reopen. A file at the path that is not one of our CSV files is never
 * touched: only a file whose first line looks like a header of ours (an older build's) is moved
 * aside, so a mistyped path cannot carry off someone's configuration or data.
 */
#include <cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/log_line.h"
#include "base/utf8.h"
#include "flowlog/backends/builtin_backends.h"
#include "flowlog/backends/file_backend_config.h"
#include "flowlog/backends/file_stream.h"
#include "flowlog/backends/row_text.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

constexpr char kHeader[] =
    "timestamp,type,flow_id,ip_version,src_ip,dst_ip,src_port,dst_port,proto,base_app_id,base_app,app_id,app,"
    "app_category,matched_signature,action,classifiers,classifier_revision,flow_start_ts,flow_last_ts,log_ts,"
    "aggregate_duration_ms,aggregate_bytes_in,aggregate_bytes_out,aggregate_bytes_total,aggregate_pkts_in,"
    "aggregate_pkts_out,aggregate_pkts_total,interval_start_ts,interval_end_ts,interval_duration_ms,"
    "interval_bytes_in,interval_bytes_out,interval_bytes_total,interval_pkts_in,interval_pkts_out,"
    "interval_pkts_total,interval_bps_in,interval_bps_out,interval_bps_total,end_reason,hostname,inspection,"
    "behavior,analysis,heuristics,geo,process,subscriber_id,subscriber_name,device,app_vendor,scores\n";
constexpr size_t kHeaderBytes = sizeof kHeader - 1;
/* The longest first line read back; a header of ours always ends within it. */
constexpr size_t kFirstLineMax = 696;
constexpr char kHeaderStart[] = "timestamp,type,flow_id,";

struct csv_state : file_stream {
    file_backend_config config;
    std::string row;
    rendered_record texts;
};

enum class first_line { empty, ours, older, foreign };

/* What the file starts with: nothing, our header, a header of another build of ours (same
 * start, only lower-case names, digits, '_' and ',', a line feed within the first line's
 * bound), or anything else. -1 with errno set when it cannot be read. */
int classify_first_line(int fd, first_line *kind) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (st.st_size == 0) {
        *kind = first_line::empty;
        return 0;
    }
    char line[kFirstLineMax];
    size_t have = 0;
    while (have < sizeof line) {
        ssize_t n = pread(fd, line + have, sizeof line - have, static_cast<off_t>(have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    const void *newline = std::memchr(line, '\n', have);
    if (newline == nullptr) {
        *kind = first_line::foreign;
        return 0;
    }
    const size_t length = static_cast<size_t>(static_cast<const char *>(newline) - line) + 1;
    if (length == kHeaderBytes && std::memcmp(line, kHeader, kHeaderBytes) == 0) {
        *kind = first_line::ours;
        return 0;
    }
    *kind = first_line::foreign;
    if (length < sizeof kHeaderStart || std::memcmp(line, kHeaderStart, sizeof kHeaderStart - 1) != 0) return 0;
    for (size_t i = 0; i + 1 < length; i++) {
        const char c = line[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',')) return 0;
    }
    *kind = first_line::older;
    return 0;
}

/* Moves an older build's file aside under "<path>.<epoch>.old", else "<path>.<epoch>-<n>.old"
 * for the first free n from 1 to 99. An existing name is never replaced. */
bool move_aside(const std::string &path) {
    const long long now = static_cast<long long>(std::time(nullptr));
    char name[NV_BACKEND_ARCHIVE_NAME_MAX + 64];
    for (unsigned n = 0; n <= 99; n++) {
        if (n == 0)
            std::snprintf(name, sizeof name, "%s.%lld.old", path.c_str(), now);
        else
            std::snprintf(name, sizeof name, "%s.%lld-%u.old", path.c_str(), now, n);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name, RENAME_NOREPLACE) == 0) {
            NV_LOG_WARNING("csv", "'%s' header does not match this build; moved it to '%s'", path.c_str(), name);
            return true;
        }
        if (errno == EEXIST) continue;
        NV_LOG_ERR("csv", "'%s' header does not match this build; moving it to '%s' failed: %s", path.c_str(), name,
                   std::strerror(errno));
        return false;
    }
    NV_LOG_ERR("csv", "'%s' header does not match this build and no free name to move it to", path.c_str());
    return false;
}

bool write_header(FILE *stream) {
    return std::fwrite(kHeader, 1, kHeaderBytes, stream) == kHeaderBytes && std::fflush(stream) == 0;
}

/* Opens the path for appending and makes sure it starts with our header (when the header is
 * on). Null on failure, after printing why; errno describes the failure. */
FILE *open_csv(const file_backend_config &config) {
    const char *path = config.path.c_str();
    for (int attempt = 0; attempt < 2; attempt++) {
        FILE *stream = std::fopen(path, config.flag ? "a+e" : "ae");
        if (stream == nullptr) {
            const int saved = errno;
            std::fprintf(stderr, "CSV backend: failed to open '%s': %s\n", path, std::strerror(saved));
            errno = saved;
            return nullptr;
        }
        if (!config.flag) return stream;
        first_line kind;
        if (classify_first_line(fileno(stream), &kind) != 0) {
            const int saved = errno;
            std::fprintf(stderr, "CSV backend: failed to read '%s': %s\n", path, std::strerror(saved));
            std::fclose(stream);
            errno = saved;
            return nullptr;
        }
        switch (kind) {
        case first_line::ours: return stream;
        case first_line::empty:
            if (write_header(stream)) return stream;
            {
                const int saved = errno;
                std::fclose(stream);
                errno = saved;
            }
            return nullptr;
        case first_line::foreign:
            std::fclose(stream);
            NV_LOG_ERR("csv", "'%s' is not a CSV flow log of this system; leaving it untouched", path);
            errno = EEXIST;
            return nullptr;
        case first_line::older:
            std::fclose(stream);
            if (!move_aside(config.path)) {
                errno = EEXIST;
                return nullptr;
            }
            break;
        }
    }
    errno = EEXIST;
    return nullptr;
}

void append_raw(std::string &row, const char *text) { row.append(text); }

/* A text column: quoted (quotes doubled) when it holds a line feed, carriage return, double
 * quote or comma; empty stays an empty field. */
void append_text(std::string &row, const char *text, size_t max_length) {
    const size_t length = strnlen(text, max_length);
    bool quote = false;
    for (size_t i = 0; i < length && !quote; i++) {
        const char c = text[i];
        quote = c == '\n' || c == '\r' || c == '"' || c == ',';
    }
    if (!quote) {
        row_append_repaired(row, text, length);
        return;
    }
    row.push_back('"');
    utf8_repair_each(text, length, [&](const char *piece, size_t piece_length) {
        for (const char *quote_at; (quote_at = static_cast<const char *>(std::memchr(piece, '"', piece_length)));) {
            const size_t upto = static_cast<size_t>(quote_at - piece) + 1;
            row.append(piece, upto);
            row.push_back('"');
            piece += upto;
            piece_length -= upto;
        }
        row.append(piece, piece_length);
    });
    row.push_back('"');
}

void build_row(std::string &row, const nv_flowlog_record &r, const nv_flowlog_names &n, const rendered_record &t) {
    row.clear();
    auto sep = [&] { row.push_back(','); };
    auto num = [&](uint64_t v) {
        row_append_u64(row, v);
        sep();
    };
    auto text = [&](const char *value, size_t max) {
        append_text(row, value, max);
        sep();
    };
    auto raw = [&](const char *value) {
        append_raw(row, value);
        sep();
    };
    raw(t.timestamp);
    raw(nv_backend_log_type_str(r.type));
    raw(t.flow_id);
    num(r.ip_version);
    raw(t.src);
    raw(t.dst);
    num(r.src_port);
    num(r.dst_port);
    raw(flowlog_proto_name(r.proto));
    num(r.base_app_id);
    text(n.base_app, sizeof n.base_app);
    num(r.app_id);
    text(n.app, sizeof n.app);
    text(n.app_category, sizeof n.app_category);
    text(r.matched_signature, sizeof r.matched_signature);
    num(r.action);
    text(t.classifiers, sizeof t.classifiers);
    text(n.classifier_revision, sizeof n.classifier_revision);
    for (uint64_t v : {r.flow_start_ts,
                       r.flow_last_ts,
                       r.log_ts,
                       r.aggregate_duration_ms,
                       r.aggregate_bytes_in,
                       r.aggregate_bytes_out,
                       r.aggregate_bytes_total,
                       uint64_t{r.aggregate_pkts_in},
                       uint64_t{r.aggregate_pkts_out},
                       uint64_t{r.aggregate_pkts_total},
                       r.interval_start_ts,
                       r.interval_end_ts,
                       r.interval_duration_ms,
                       r.interval_bytes_in,
                       r.interval_bytes_out,
                       r.interval_bytes_total,
                       uint64_t{r.interval_pkts_in},
                       uint64_t{r.interval_pkts_out},
                       uint64_t{r.interval_pkts_total},
                       r.interval_bps_in,
                       r.interval_bps_out,
                       r.interval_bps_total})
        num(v);
    raw(nv_backend_end_reason_str(r.end_reason));
    text(r.hostname, sizeof r.hostname);
    for (int group = 1; group <= NV_FLOWLOG_GROUP_COUNT; group++) text(t.group(group), NV_FLOWLOG_GROUP_BYTES);
    raw(t.mac);
    text(r.subscriber_name, sizeof r.subscriber_name);
    text(r.device_detected, sizeof r.device_detected);
    text(n.app_vendor, sizeof n.app_vendor);
    append_text(row, t.scores, sizeof t.scores);
    row.push_back('\n');
}

int csv_validate(const cJSON *config, char *errbuf, size_t errsize) {
    file_backend_config parsed;
    return file_backend_parse(config, "header", true, true, &parsed, errbuf, errsize);
}

int csv_init(const cJSON *config, void **state) {
    auto *s = new (std::nothrow) csv_state();
    if (s == nullptr) return NV_BACKEND_FAIL;
    char message[NV_BACKEND_ERRBUF_BYTES];
    if (file_backend_parse(config, "header", true, false, &s->config, message, sizeof message) != 0) {
        std::fprintf(stderr, "CSV backend: %s\n", message);
        delete s;
        return NV_BACKEND_ECONFIG;
    }
    s->stream = open_csv(s->config);
    if (s->stream == nullptr) {
        delete s;
        return NV_BACKEND_FAIL;
    }
    s->row.reserve(64 * 1024);
    *state = s;
    return 0;
}

int csv_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<csv_state *>(state);
    if (s->stream == nullptr) return file_stream_write_failed(s);
    s->error.code = 0;
    const char *path = s->config.path.c_str();
    const int rotated =
        nv_backend_rotate_file(&s->stream, path, s->config.rotate_size_mb, s->config.rotate_count, &s->error);
    if (rotated < 0) return file_stream_write_failed(s);
    if (rotated == 1 && s->config.flag) {
        struct stat st;
        if (fstat(fileno(s->stream), &st) != 0 || (st.st_size == 0 && !write_header(s->stream))) {
            nv_backend_file_fail(&s->error, errno, "write the header to", path);
            std::fclose(s->stream);
            s->stream = nullptr;
            return file_stream_write_failed(s);
        }
    }
    render_record_texts(record, names, &s->texts);
    build_row(s->row, *record, *names, s->texts);
    if (std::fwrite(s->row.data(), 1, s->row.size(), s->stream) != s->row.size()) {
        nv_backend_file_fail(&s->error, errno, "write to", path);
        return file_stream_write_failed(s);
    }
    return file_stream_record_written(s, s->config.path, s->row.size(), s->config.flush_interval);
}

int csv_flush(void *state) {
    auto *s = static_cast<csv_state *>(state);
    return file_stream_flush(s, s->config.path);
}

int csv_reopen(void *state) {
    auto *s = static_cast<csv_state *>(state);
    return file_stream_reopen(s, s->config.path, [s] { return open_csv(s->config); });
}

void csv_destroy(void *state) {
    auto *s = static_cast<csv_state *>(state);
    if (s == nullptr) return;
    file_stream_close(s);
    delete s;
}

void csv_get_stats(void *state, nv_backend_stats *stats) { *stats = static_cast<csv_state *>(state)->stats; }

int csv_last_error(void *state, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    return file_stream_last_error(static_cast<csv_state *>(state), code, buf, size, reopen_advised);
}

} /* namespace */

const nv_backend_type nv_backend_type_csv = {
    "csv",     "CSV file output", csv_validate, csv_init,       csv_write, csv_destroy,
    csv_flush, csv_get_stats,     csv_reopen,   csv_last_error, nullptr,
};
