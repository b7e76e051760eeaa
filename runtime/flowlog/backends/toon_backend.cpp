/*
 * The "toon" back end: each record appended as a TOON object named `flow`, keys bare and text
 * values quoted only when a reader could take them for something else. Compact: one record per
 * line; expanded: one key per line and a "---" line after each record. File handling is that
 * of the CSV file without a header.
 */
#include <cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/utf8.h"
#include "flowlog/backends/builtin_backends.h"
#include "flowlog/backends/file_backend_config.h"
#include "flowlog/backends/file_stream.h"
#include "flowlog/backends/row_text.h"
#include "flowlog/backends/toon_text.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

constexpr uint32_t kRotateCountMax = 99;

struct toon_settings {
    file_backend_config file; /* flag: include_inspection */
    bool compact = true;
};

struct toon_state : file_stream {
    toon_settings settings;
    std::string row;
    rendered_record texts;
};

int parse(const cJSON *config, bool strict, toon_settings *out, char *errbuf, size_t errsize) {
    *out = toon_settings{};
    int rc = file_backend_parse(config, "include_inspection", true, strict, &out->file, errbuf, errsize);
    if (rc != 0) return rc;
    if (out->file.rotate_count > kRotateCountMax) out->file.rotate_count = kRotateCountMax;
    const cJSON *compact = cJSON_GetObjectItemCaseSensitive(config, "compact");
    if (compact != nullptr) {
        if (cJSON_IsBool(compact))
            out->compact = cJSON_IsTrue(compact);
        else if (strict) {
            if (errbuf != nullptr && errsize > 0) std::snprintf(errbuf, errsize, "compact: must be boolean");
            return NV_BACKEND_ECONFIG;
        }
    }
    return 0;
}

/* Members in order, in the compact or the expanded layout. */
struct toon_row {
    std::string &out;
    bool compact;
    bool first = true;

    void key(const char *name) {
        if (compact) {
            if (!first) out.push_back(',');
            out.append(name);
            out.push_back(':');
        } else {
            out.append("  ");
            out.append(name);
            out.append(": ");
        }
        first = false;
    }
    void end_member() {
        if (!compact) out.push_back('\n');
    }
    void text(const char *name, const char *value, size_t max, bool force = false) {
        key(name);
        toon_append_string(out, value, max, force);
        end_member();
    }
    void raw(const char *name, const char *value) {
        key(name);
        out.append(value);
        end_member();
    }
    void num(const char *name, uint64_t value) {
        key(name);
        row_append_u64(out, value);
        end_member();
    }
};

void build_row(std::string &out, const toon_settings &settings, const nv_flowlog_record &r, const nv_flowlog_names &n,
               const rendered_record &t) {
    out.clear();
    out.append(settings.compact ? "flow:{" : "flow:\n");
    toon_row m{out, settings.compact};
    m.text("flow_id", t.flow_id, sizeof t.flow_id);
    m.key("timestamp");
    out.push_back('"');
    out.append(t.timestamp);
    out.push_back('"');
    m.end_member();
    m.raw("type", nv_backend_log_type_str(r.type));
    m.raw("end_reason", nv_backend_end_reason_str(r.end_reason));
    m.num("ip_version", r.ip_version);
    m.text("src_ip", t.src, sizeof t.src);
    m.text("dst_ip", t.dst, sizeof t.dst);
    m.num("src_port", r.src_port);
    m.num("dst_port", r.dst_port);
    m.raw("proto", flowlog_proto_name(r.proto));
    m.text("base_app", n.base_app, sizeof n.base_app);
    m.text("app", n.app, sizeof n.app);
    m.text("app_category", n.app_category, sizeof n.app_category);
    m.text("matched_signature", r.matched_signature, sizeof r.matched_signature);
    m.num("action", r.action);
    m.text("classifiers", t.classifiers, sizeof t.classifiers, true);
    m.text("classifier_revision", n.classifier_revision, sizeof n.classifier_revision, true);
    m.num("flow_start_ts", r.flow_start_ts);
    m.num("flow_last_ts", r.flow_last_ts);
    m.num("log_ts", r.log_ts);
    m.num("aggregate_duration_ms", r.aggregate_duration_ms);
    m.num("aggregate_bytes_in", r.aggregate_bytes_in);
    m.num("aggregate_bytes_out", r.aggregate_bytes_out);
    m.num("aggregate_bytes_total", r.aggregate_bytes_total);
    m.num("aggregate_pkts_in", r.aggregate_pkts_in);
    m.num("aggregate_pkts_out", r.aggregate_pkts_out);
    m.num("aggregate_pkts_total", r.aggregate_pkts_total);
    m.num("interval_start_ts", r.interval_start_ts);
    m.num("interval_end_ts", r.interval_end_ts);
    m.num("interval_duration_ms", r.interval_duration_ms);
    m.num("interval_bytes_in", r.interval_bytes_in);
    m.num("interval_bytes_out", r.interval_bytes_out);
    m.num("interval_bytes_total", r.interval_bytes_total);
    m.num("interval_pkts_in", r.interval_pkts_in);
    m.num("interval_pkts_out", r.interval_pkts_out);
    m.num("interval_pkts_total", r.interval_pkts_total);
    m.num("interval_bps_in", r.interval_bps_in);
    m.num("interval_bps_out", r.interval_bps_out);
    m.num("interval_bps_total", r.interval_bps_total);
    m.text("hostname", r.hostname, sizeof r.hostname);
    if (settings.file.flag) m.raw("inspection", t.group(NV_FLOWLOG_GROUP_INSPECTION));
    m.raw("behavior", t.group(NV_FLOWLOG_GROUP_BEHAVIOR));
    m.raw("analysis", t.group(NV_FLOWLOG_GROUP_ANALYSIS));
    m.raw("heuristics", t.group(NV_FLOWLOG_GROUP_HEURISTICS));
    m.raw("geo", t.group(NV_FLOWLOG_GROUP_GEO));
    if (std::strcmp(t.group(NV_FLOWLOG_GROUP_PROCESS), "{}") != 0) m.raw("process", t.group(NV_FLOWLOG_GROUP_PROCESS));
    m.text("subscriber_id", t.mac, sizeof t.mac);
    m.text("subscriber_name", r.subscriber_name, sizeof r.subscriber_name);
    if (settings.compact) {
        m.key("device");
        out.append("{detected:");
        toon_append_string(out, r.device_detected, sizeof r.device_detected, false);
        out.push_back('}');
    } else {
        out.append("  device:\n    detected: ");
        toon_append_string(out, r.device_detected, sizeof r.device_detected, false);
        out.push_back('\n');
    }
    m.text("app_vendor", n.app_vendor, sizeof n.app_vendor);
    m.text("scores", t.scores, sizeof t.scores, true);
    out.append(settings.compact ? "}\n" : "---\n");
}

int toon_validate(const cJSON *config, char *errbuf, size_t errsize) {
    toon_settings parsed;
    return parse(config, true, &parsed, errbuf, errsize);
}

int toon_init(const cJSON *config, void **state) {
    auto *s = new (std::nothrow) toon_state();
    if (s == nullptr) return NV_BACKEND_FAIL;
    char message[NV_BACKEND_ERRBUF_BYTES];
    if (parse(config, false, &s->settings, message, sizeof message) != 0) {
        std::fprintf(stderr, "TOON backend: %s\n", message);
        delete s;
        return NV_BACKEND_ECONFIG;
    }
    s->stream = std::fopen(s->settings.file.path.c_str(), "ae");
    if (s->stream == nullptr) {
        std::fprintf(stderr, "TOON backend: failed to open '%s': %s\n", s->settings.file.path.c_str(),
                     std::strerror(errno));
        delete s;
        return NV_BACKEND_FAIL;
    }
    s->row.reserve(64 * 1024);
    *state = s;
    return 0;
}

int toon_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<toon_state *>(state);
    if (s->stream == nullptr) return file_stream_write_failed(s);
    s->error.code = 0;
    const file_backend_config &file = s->settings.file;
    if (nv_backend_rotate_file(&s->stream, file.path.c_str(), file.rotate_size_mb, file.rotate_count, &s->error) < 0)
        return file_stream_write_failed(s);
    render_record_texts(record, names, &s->texts);
    build_row(s->row, s->settings, *record, *names, s->texts);
    if (std::fwrite(s->row.data(), 1, s->row.size(), s->stream) != s->row.size()) {
        nv_backend_file_fail(&s->error, errno, "write to", file.path.c_str());
        return file_stream_write_failed(s);
    }
    return file_stream_record_written(s, file.path, s->row.size(), file.flush_interval);
}

int toon_flush(void *state) {
    auto *s = static_cast<toon_state *>(state);
    return file_stream_flush(s, s->settings.file.path);
}

int toon_reopen(void *state) {
    auto *s = static_cast<toon_state *>(state);
    return file_stream_reopen(s, s->settings.file.path,
                              [s] { return std::fopen(s->settings.file.path.c_str(), "ae"); });
}

void toon_destroy(void *state) {
    auto *s = static_cast<toon_state *>(state);
    if (s == nullptr) return;
    file_stream_close(s);
    delete s;
}

void toon_get_stats(void *state, nv_backend_stats *stats) { *stats = static_cast<toon_state *>(state)->stats; }

int toon_last_error(void *state, int32_t *code, char *buf, size_t size, bool *reopen_advised) {
    return file_stream_last_error(static_cast<toon_state *>(state), code, buf, size, reopen_advised);
}

} /* namespace */

const nv_backend_type nv_backend_type_toon = {
    "toon",        "TOON (Token-Oriented Object Notation) file output",
    toon_validate, toon_init,
    toon_write,    toon_destroy,
    toon_flush,    toon_get_stats,
    toon_reopen,   toon_last_error,
    nullptr,
};
