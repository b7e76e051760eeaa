/*
 * The bounded appender and the emitters plug-ins write their samples with. Nothing here fails
 * loudly: refused names are dropped with a warning once per process, and overflow only cuts the
 * text, which the renderer reports through its result.
 */
#include "metrics/prom_writer.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"

namespace {

std::atomic<bool> g_prometheus_metric_name_long_warned{false};
std::atomic<bool> g_prometheus_metric_collision_warned{false};
std::atomic<bool> g_prometheus_emitted_meta_full_warned{false};
std::atomic<bool> g_prometheus_metric_name_refused_warned{false};

bool first_time(std::atomic<bool> &flag) {
    bool expected = false;
    return flag.compare_exchange_strong(expected, true);
}

void copy_text(char *out, size_t size, const char *text) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n != 0) std::memcpy(out, text, n);
    out[n] = '\0';
}

bool name_char_ok(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') return true;
    return !first && c >= '0' && c <= '9';
}

/* The name check of every emitter: a refused name (other than null or empty) is reported once. */
bool checked_name(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (prom_metric_name_ok(name)) return true;
    if (first_time(g_prometheus_metric_name_refused_warned))
        NV_LOG_WARNING("prometheus", "dropping plugin metric '%.64s': not a valid metric name", name);
    return false;
}

/* Whether the HELP or TYPE line of name may be written now; records it when so. */
bool mark_meta(nv_prom_writer *w, const char *name, prom_meta_kind kind) {
    if (!checked_name(name)) return false;
    if (std::strlen(name) >= NV_PROM_META_NAME_BYTES) {
        if (first_time(g_prometheus_metric_name_long_warned))
            NV_LOG_WARNING("prometheus",
                           "no HELP or TYPE for plugin metric '%.64s...': names of %u bytes or more are emitted untyped",
                           name, static_cast<unsigned>(NV_PROM_META_NAME_BYTES));
        return false;
    }
    for (uint32_t i = 0; i < w->meta_count; i++) {
        prom_meta_entry &e = w->meta[i];
        if (e.kind != kind || std::strcmp(e.name, name) != 0) continue;
        e.count++;
        if (w->owner[0] != '\0' && e.owner[0] != '\0' && std::strcmp(w->owner, e.owner) != 0 &&
            first_time(g_prometheus_metric_collision_warned))
            NV_LOG_WARNING("prometheus", "plugin metric metadata collision for %s between %s and %s", name, e.owner,
                           w->owner);
        return false;
    }
    if (w->meta_count >= NV_PROM_META_ENTRIES) {
        if (first_time(g_prometheus_emitted_meta_full_warned))
            NV_LOG_WARNING("prometheus", "emitted-meta table full (%u entries); suppressing further plugin metric emissions",
                           static_cast<unsigned>(NV_PROM_META_ENTRIES));
        return false;
    }
    prom_meta_entry &e = w->meta[w->meta_count++];
    copy_text(e.name, sizeof e.name, name);
    copy_text(e.owner, sizeof e.owner, w->owner);
    e.kind = kind;
    e.count = 1;
    return true;
}

/* A ready-made label text: unchanged outside quotes; inside, escapes that are already whole
 * stay, and a lone backslash or a newline is escaped so the sample line stays one line. */
void append_label_text(nv_prom_writer *w, const char *text) {
    bool quoted = false;
    for (const char *p = text; *p != '\0'; p++) {
        const char c = *p;
        if (!quoted) {
            prom_append_char(w, c);
            if (c == '"') quoted = true;
            continue;
        }
        if (c == '\n') {
            prom_append_char(w, '\\');
            prom_append_char(w, 'n');
        } else if (c == '\\') {
            const char next = p[1];
            if (next == '"' || next == '\\' || next == 'n') {
                prom_append_char(w, '\\');
                prom_append_char(w, next);
                p++;
            } else {
                prom_append_char(w, '\\');
                prom_append_char(w, '\\');
            }
        } else {
            prom_append_char(w, c);
            if (c == '"') quoted = false;
        }
    }
}

void emit_text_sample(nv_prom_writer *w, const char *name, const char *labels, double value) {
    if (w == nullptr || !checked_name(name)) return;
    prom_append(w, "%s", name);
    if (labels != nullptr && labels[0] != '\0') {
        prom_append_char(w, '{');
        append_label_text(w, labels);
        prom_append_char(w, '}');
    }
    prom_append(w, " %.17g\n", value);
}

void emit_pair_sample(nv_prom_writer *w, const char *name, const nv_prom_label *labels, uint32_t count, double value) {
    if (w == nullptr || !checked_name(name)) return;
    prom_append(w, "%s", name);
    bool written = false;
    for (uint32_t i = 0; labels != nullptr && i < count; i++) {
        if (labels[i].name == nullptr || labels[i].name[0] == '\0') continue;
        prom_append_char(w, written ? ',' : '{');
        prom_append(w, "%s=\"", labels[i].name);
        prom_append_label_value(w, labels[i].value);
        prom_append_char(w, '"');
        written = true;
    }
    if (written) prom_append_char(w, '}');
    prom_append(w, " %.17g\n", value);
}

} /* namespace */

void prom_writer_init(nv_prom_writer *w, char *buffer, int32_t length, int32_t capacity, const char *owner) {
    w->buffer = buffer;
    w->length = length;
    w->capacity = capacity;
    prom_writer_set_owner(w, owner);
    prom_writer_clear_meta(w);
}

void prom_writer_set_owner(nv_prom_writer *w, const char *owner) { copy_text(w->owner, sizeof w->owner, owner); }

void prom_writer_clear_meta(nv_prom_writer *w) { w->meta_count = 0; }

bool prom_metric_name_ok(const char *name) {
    if (name == nullptr || name[0] == '\0' || !name_char_ok(name[0], true)) return false;
    for (const char *p = name + 1; *p != '\0'; p++)
        if (!name_char_ok(*p, false)) return false;
    return true;
}

void prom_append(nv_prom_writer *w, const char *fmt, ...) {
    if (w->length >= w->capacity - 1) return;
    const int32_t room = w->capacity - w->length;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(w->buffer + w->length, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n < 0) {
        w->buffer[w->length] = '\0';
        return;
    }
    w->length = n >= room ? w->capacity - 1 : w->length + n;
}

void prom_append_char(nv_prom_writer *w, char c) {
    if (w->length >= w->capacity - 1) return;
    w->buffer[w->length++] = c;
    w->buffer[w->length] = '\0';
}

void prom_append_label_value(nv_prom_writer *w, const char *value) {
    for (const char *p = value != nullptr ? value : ""; *p != '\0'; p++) {
        switch (*p) {
        case '\n': prom_append(w, "\\n"); break;
        case '"': prom_append(w, "\\\""); break;
        case '\\': prom_append(w, "\\\\"); break;
        default: prom_append_char(w, *p);
        }
    }
}

void nv_prom_emit_help(nv_prom_writer *w, const char *name, const char *help) {
    if (w == nullptr || !mark_meta(w, name, prom_meta_help)) return;
    prom_append(w, "# HELP %s ", name);
    for (const char *p = help != nullptr ? help : ""; *p != '\0'; p++) {
        if (*p == '\n') prom_append(w, "\\n");
        else if (*p == '\\') prom_append(w, "\\\\");
        else prom_append_char(w, *p);
    }
    prom_append_char(w, '\n');
}

void nv_prom_emit_type(nv_prom_writer *w, const char *name, const char *type) {
    if (w == nullptr || type == nullptr || type[0] == '\0') return;
    if (!mark_meta(w, name, prom_meta_type)) return;
    prom_append(w, "# TYPE %s %s\n", name, type);
}

void nv_prom_emit_gauge(nv_prom_writer *w, const char *name, const char *labels, double value) {
    emit_text_sample(w, name, labels, value);
}

void nv_prom_emit_counter(nv_prom_writer *w, const char *name, const char *labels, double value) {
    emit_text_sample(w, name, labels, value);
}

void nv_prom_emit_gauge_labels(nv_prom_writer *w, const char *name, const nv_prom_label *labels, uint32_t count,
                               double value) {
    emit_pair_sample(w, name, labels, count, value);
}

void nv_prom_emit_counter_labels(nv_prom_writer *w, const char *name, const nv_prom_label *labels, uint32_t count,
                                 double value) {
    emit_pair_sample(w, name, labels, count, value);
}
