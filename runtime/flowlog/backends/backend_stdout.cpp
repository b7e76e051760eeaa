/*
 * The "stdout" back end, for debugging: one summary line per record, or a block of labelled
 * lines, optionally with the record type coloured. Text that came from the network (host
 * names, subscriber labels, names resolved from plug-ins) is printed with its control bytes
 * escaped, so a crafted name cannot send escape sequences to the operator's terminal.
 */
#include <cJSON.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/hex.h"
#include "flowlog/backends/builtin_backends.h"
#include "flowlog/record_text.h"
#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_json.h"
#include "nv/nv_flowlog_record.h"

namespace {

struct stdout_settings {
    uint8_t verbose = 0;
    uint8_t color = 1;
};

int problem(char *errbuf, size_t errsize, const char *key, const char *what) {
    if (errbuf != nullptr && errsize > 0) std::snprintf(errbuf, errsize, "%s: %s", key, what);
    return NV_BACKEND_ECONFIG;
}

/* An absent configuration gives the defaults; validation also checks the member types. */
int parse(const cJSON *config, bool strict, stdout_settings *out, char *errbuf, size_t errsize) {
    if (config == nullptr) return 0;
    if (!cJSON_IsObject(config)) return problem(errbuf, errsize, "config", "must be an object");
    const cJSON *format = cJSON_GetObjectItemCaseSensitive(config, "format");
    if (format != nullptr) {
        if (cJSON_IsString(format) && format->valuestring != nullptr)
            out->verbose = std::strcmp(format->valuestring, "verbose") == 0 ? 1 : 0;
        else if (strict)
            return problem(errbuf, errsize, "format", "must be a string");
    }
    const cJSON *color = cJSON_GetObjectItemCaseSensitive(config, "color");
    if (color != nullptr) {
        if (cJSON_IsBool(color))
            out->color = cJSON_IsTrue(color) ? 1 : 0;
        else if (strict)
            return problem(errbuf, errsize, "color", "must be boolean");
    }
    return 0;
}

int stdout_validate(const cJSON *config, char *errbuf, size_t errsize) {
    stdout_settings parsed;
    return parse(config, true, &parsed, errbuf, errsize);
}

/* Room for a field of `bytes` bytes with every byte escaped as \xHH. */
constexpr size_t escaped_size(size_t bytes) { return 4 * bytes + 1; }

/* Copies text (at most max bytes of it) with bytes below 0x20 and 0x7F written as \xHH. */
const char *terminal_safe(const char *text, size_t max, char *out) {
    size_t o = 0;
    for (size_t i = 0; i < max && text[i] != '\0'; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out[o++] = '\\';
            out[o++] = 'x';
            o = static_cast<size_t>(put_hex_byte(out + o, c) - out);
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    out[o] = '\0';
    return out;
}

/* Everything a printed record shows, rendered once. */
struct printed_record {
    char groups[NV_FLOWLOG_GROUP_COUNT][NV_FLOWLOG_GROUP_BYTES];
    /* JSON escapes control bytes but keeps DEL; a group holding one is printed from here. */
    char safe_groups[NV_FLOWLOG_GROUP_COUNT][escaped_size(NV_FLOWLOG_GROUP_BYTES)];
    const char *group_text[NV_FLOWLOG_GROUP_COUNT];
    char classifiers[4096];
    char scores[4096];
    char mac[kFlowlogMacBytes];
    char src[kFlowlogAddressBytes];
    char dst[kFlowlogAddressBytes];
    char time[16];
    char hostname[escaped_size(NV_FLOWLOG_HOSTNAME_BYTES)];
    char signature[escaped_size(NV_FLOWLOG_SIGNATURE_BYTES)];
    char base_app[escaped_size(NV_FLOWLOG_APP_NAME_BYTES)];
    char app[escaped_size(NV_FLOWLOG_APP_NAME_BYTES)];
    char category[escaped_size(NV_FLOWLOG_APP_TEXT_BYTES)];
    char vendor[escaped_size(NV_FLOWLOG_APP_TEXT_BYTES)];
    char revision[escaped_size(NV_FLOWLOG_REVISION_BYTES)];
    char subscriber[escaped_size(NV_FLOWLOG_LABEL_BYTES)];
    char device[escaped_size(NV_FLOWLOG_LABEL_BYTES)];
    const char *color_on;
    const char *color_off;

    const char *group(int index) const { return group_text[index - 1]; }
};

/* The rendered record lives in the state (about 30 KiB) rather than on the printing
 * thread's stack; only one thread uses a back end at a time. */
struct stdout_state {
    stdout_settings settings;
    nv_backend_stats stats{};
    printed_record scratch;
};

int stdout_init(const cJSON *config, void **state) {
    auto *s = new (std::nothrow) stdout_state();
    if (s == nullptr) return NV_BACKEND_FAIL;
    char message[NV_BACKEND_ERRBUF_BYTES];
    if (parse(config, false, &s->settings, message, sizeof message) != 0) {
        std::fprintf(stderr, "stdout backend: %s\n", message);
        delete s;
        return NV_BACKEND_ECONFIG;
    }
    *state = s;
    return 0;
}

bool is_empty_object(const char *json) { return std::strcmp(json, "{}") == 0; }

void render(const nv_flowlog_record *r, const nv_flowlog_names *n, const stdout_state *s, printed_record *p) {
    int lengths[NV_FLOWLOG_GROUP_COUNT];
    if (nv_flowlog_record_groups_json(r, &p->groups[0][0], lengths) != 0)
        for (auto &g : p->groups) std::snprintf(g, sizeof g, "{}");
    for (int i = 0; i < NV_FLOWLOG_GROUP_COUNT; i++) {
        if (lengths[i] < 0) std::snprintf(p->groups[i], sizeof p->groups[i], "{}");
        p->group_text[i] = std::strchr(p->groups[i], 0x7F) != nullptr
                               ? terminal_safe(p->groups[i], sizeof p->groups[i], p->safe_groups[i])
                               : p->groups[i];
    }
    if (nv_backend_classifiers_pairs(n, p->classifiers, sizeof p->classifiers) < 0) p->classifiers[0] = '\0';
    if (nv_backend_scores_pairs(n, p->scores, sizeof p->scores) < 0) p->scores[0] = '\0';
    flowlog_format_mac(r->subscriber_mac, p->mac);
    flowlog_format_addresses(r, p->src, p->dst);

    const time_t seconds = static_cast<time_t>(r->log_ts / 1000);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) local = tm{};
    std::snprintf(p->time, sizeof p->time, "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<unsigned>(r->log_ts % 1000));

    terminal_safe(r->hostname, sizeof r->hostname, p->hostname);
    terminal_safe(r->matched_signature, sizeof r->matched_signature, p->signature);
    terminal_safe(n->base_app, sizeof n->base_app, p->base_app);
    terminal_safe(n->app, sizeof n->app, p->app);
    terminal_safe(n->app_category, sizeof n->app_category, p->category);
    terminal_safe(n->app_vendor, sizeof n->app_vendor, p->vendor);
    terminal_safe(n->classifier_revision, sizeof n->classifier_revision, p->revision);
    terminal_safe(r->subscriber_name, sizeof r->subscriber_name, p->subscriber);
    terminal_safe(r->device_detected, sizeof r->device_detected, p->device);

    p->color_on = p->color_off = "";
    if (s->settings.color) {
        switch (r->type) {
        case NV_FLOWLOG_NEW: p->color_on = "\x1b[32m"; break;
        case NV_FLOWLOG_UPDATE: p->color_on = "\x1b[33m"; break;
        case NV_FLOWLOG_END: p->color_on = "\x1b[31m"; break;
        default: break;
        }
        if (p->color_on[0] != '\0') p->color_off = "\x1b[0m";
    }
}

bool mac_is_zero(const uint8_t mac[6]) {
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}

void print_summary(FILE *out, const nv_flowlog_record *r, const printed_record *p) {
    std::fprintf(out,
                 "%s[%s]%s %s %08x %s app_category=%s matched_signature=%s classifiers=%s classifier_revision=%s "
                 "%s:%u->%s:%u %s %" PRIu64 "B/%" PRIu64 "B",
                 p->color_on, nv_backend_log_type_str(r->type), p->color_off, p->time, r->flow_id, p->app, p->category,
                 p->signature, p->classifiers, p->revision, p->src, r->src_port, p->dst, r->dst_port,
                 flowlog_proto_name(r->proto), r->interval_bytes_total, r->aggregate_bytes_total);
    if (p->hostname[0] != '\0') std::fprintf(out, " host=%s", p->hostname);
    if (r->interval_duration_ms != 0) std::fprintf(out, " bps=%" PRIu64, r->interval_bps_total);
    if (p->subscriber[0] != '\0')
        std::fprintf(out, " [%s %s]", p->mac, p->subscriber);
    else if (!mac_is_zero(r->subscriber_mac))
        std::fprintf(out, " [%s]", p->mac);
    const char *behavior = p->group(NV_FLOWLOG_GROUP_BEHAVIOR);
    const char *analysis = p->group(NV_FLOWLOG_GROUP_ANALYSIS);
    const char *heuristics = p->group(NV_FLOWLOG_GROUP_HEURISTICS);
    if (!is_empty_object(behavior) || !is_empty_object(analysis) || !is_empty_object(heuristics))
        std::fprintf(out, " behavior=%s analysis=%s heuristics=%s", behavior, analysis, heuristics);
    if (!is_empty_object(p->group(NV_FLOWLOG_GROUP_GEO))) std::fprintf(out, " geo=%s", p->group(NV_FLOWLOG_GROUP_GEO));
    if (!is_empty_object(p->group(NV_FLOWLOG_GROUP_PROCESS)))
        std::fprintf(out, " process=%s", p->group(NV_FLOWLOG_GROUP_PROCESS));
    if (r->type == NV_FLOWLOG_END && r->end_reason != 0)
        std::fprintf(out, " (%s)", nv_backend_end_reason_str(r->end_reason));
    std::fprintf(out, " app_vendor=%s scores=%s\n", p->vendor, p->scores);
}

void print_verbose(FILE *out, const nv_flowlog_record *r, const printed_record *p) {
    std::fprintf(out, "\n%s[%s]%s %s flow_id=%08x\n", p->color_on, nv_backend_log_type_str(r->type), p->color_off,
                 p->time, r->flow_id);
    std::fprintf(out, "  5-tuple: %s:%u -> %s:%u proto=%s (ipv%u)\n", p->src, r->src_port, p->dst, r->dst_port,
                 flowlog_proto_name(r->proto), r->ip_version);
    std::fprintf(out, "  base_app: %s (id=%u)\n", p->base_app, r->base_app_id);
    std::fprintf(out, "  app: %s (id=%u) action=%u\n", p->app, r->app_id, r->action);
    std::fprintf(out, "  app_category: %s\n", p->category);
    std::fprintf(out, "  matched_signature: %s\n", p->signature);
    std::fprintf(out, "  classifiers: %s\n", p->classifiers);
    std::fprintf(out, "  classifier_revision: %s\n", p->revision);
    std::fprintf(
        out,
        "  aggregate_bytes: in=%" PRIu64 " out=%" PRIu64 " total=%" PRIu64 " blocked=%" PRIu64 " shaped=%" PRIu64 "\n",
        r->aggregate_bytes_in, r->aggregate_bytes_out, r->aggregate_bytes_total, r->bytes_blocked, r->bytes_shaped);
    std::fprintf(out, "  interval_bytes: in=%" PRIu64 " out=%" PRIu64 " total=%" PRIu64 " throughput=%" PRIu64 " bps\n",
                 r->interval_bytes_in, r->interval_bytes_out, r->interval_bytes_total, r->interval_bps_total);
    std::fprintf(out, "  aggregate_pkts: in=%u out=%u total=%u\n", r->aggregate_pkts_in, r->aggregate_pkts_out,
                 r->aggregate_pkts_total);
    std::fprintf(out, "  interval_pkts: in=%u out=%u total=%u\n", r->interval_pkts_in, r->interval_pkts_out,
                 r->interval_pkts_total);
    std::fprintf(out, "  flow_ts: start=%" PRIu64 " last=%" PRIu64 " log=%" PRIu64 "\n", r->flow_start_ts,
                 r->flow_last_ts, r->log_ts);
    std::fprintf(out,
                 "  intervals: start=%" PRIu64 " end=%" PRIu64 " duration=%" PRIu64 " aggregate_duration=%" PRIu64 "\n",
                 r->interval_start_ts, r->interval_end_ts, r->interval_duration_ms, r->aggregate_duration_ms);
    if (r->type == NV_FLOWLOG_END) std::fprintf(out, "  end_reason: %s\n", nv_backend_end_reason_str(r->end_reason));
    if (p->hostname[0] != '\0') std::fprintf(out, "  hostname: %s\n", p->hostname);
    if (r->field_count > 0) std::fprintf(out, "  inspection: %s\n", p->group(NV_FLOWLOG_GROUP_INSPECTION));
    std::fprintf(out, "  behavior: %s\n", p->group(NV_FLOWLOG_GROUP_BEHAVIOR));
    std::fprintf(out, "  analysis: %s\n", p->group(NV_FLOWLOG_GROUP_ANALYSIS));
    std::fprintf(out, "  heuristics: %s\n", p->group(NV_FLOWLOG_GROUP_HEURISTICS));
    if (!is_empty_object(p->group(NV_FLOWLOG_GROUP_GEO)))
        std::fprintf(out, "  geo: %s\n", p->group(NV_FLOWLOG_GROUP_GEO));
    if (!is_empty_object(p->group(NV_FLOWLOG_GROUP_PROCESS)))
        std::fprintf(out, "  process: %s\n", p->group(NV_FLOWLOG_GROUP_PROCESS));
    std::fprintf(out, "  subscriber: %s", p->mac);
    if (p->subscriber[0] != '\0') std::fprintf(out, " name=%s", p->subscriber);
    if (p->device[0] != '\0') std::fprintf(out, " device=%s", p->device);
    std::fprintf(out, "\n");
    std::fprintf(out, "  app_vendor: %s\n", p->vendor);
    std::fprintf(out, "  scores: %s\n", p->scores);
}

int stdout_write(const nv_flowlog_record *record, const nv_flowlog_names *names, void *state) {
    auto *s = static_cast<stdout_state *>(state);
    printed_record *scratch = &s->scratch;
    render(record, names, s, scratch);
    std::clearerr(stdout);
    if (s->settings.verbose)
        print_verbose(stdout, record, scratch);
    else
        print_summary(stdout, record, scratch);
    if (std::ferror(stdout)) {
        s->stats.write_failures++;
        return NV_BACKEND_EWRITE;
    }
    s->stats.records_written++;
    return 0;
}

int stdout_flush(void *state) {
    auto *s = static_cast<stdout_state *>(state);
    if (std::fflush(stdout) != 0) {
        s->stats.flush_failures++;
        return NV_BACKEND_EFLUSH;
    }
    s->stats.flushes++;
    return 0;
}

void stdout_destroy(void *state) { delete static_cast<stdout_state *>(state); }

void stdout_get_stats(void *state, nv_backend_stats *stats) { *stats = static_cast<stdout_state *>(state)->stats; }

} /* namespace */

const nv_backend_type nv_backend_type_stdout = {
    "stdout",        "Print to stdout (debugging)",
    stdout_validate, stdout_init,
    stdout_write,    stdout_destroy,
    stdout_flush,    stdout_get_stats,
    nullptr,         nullptr,
    nullptr,
};
