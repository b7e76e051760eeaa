/* "show uptime", "show flowlog-stats" and "reopen-flowlog". */
#include <atomic>
#include <cstdio>
#include <ctime>

#include "command_reply.h"
#include "nv/nv_flowlog.h"
#include "registry_state.h"
#include "uptime_text.h"

namespace {

std::atomic<int64_t> g_start_time{0};

/* Taken once, when the runtime library is loaded. */
__attribute__((constructor)) void commands_init() { g_start_time.store(static_cast<int64_t>(std::time(nullptr))); }

} /* namespace */

std::string uptime_human(uint64_t seconds) {
    char text[64];
    const unsigned long d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    if (seconds >= 86400)
        std::snprintf(text, sizeof text, "%lud %luh %lum %lus", d, h, m, s);
    else if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%luh %lum %lus", h, m, s);
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "%lum %lus", m, s);
    else
        std::snprintf(text, sizeof text, "%lus", s);
    return text;
}

int nv_tel_cmd_show_uptime(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    const time_t start = static_cast<time_t>(g_start_time.load());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const uint64_t uptime = now > start ? static_cast<uint64_t>(now - start) : 0;
    tm local{};
    localtime_r(&start, &local);
    char started[32];
    std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%S", &local);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    cJSON_AddNumberToObject(data, "uptime_seconds", static_cast<double>(uptime));
    cJSON_AddStringToObject(data, "uptime_human", uptime_human(uptime).c_str());
    cJSON_AddStringToObject(data, "start_time", started);
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_show_flowlog_stats(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    nv_flowlog_stats stats{};
    nv_flowlog_get_stats(nv_flowlog_get_instance(), &stats);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    cJSON_AddNumberToObject(data, "records_enqueued", static_cast<double>(stats.records_enqueued));
    cJSON_AddNumberToObject(data, "records_dropped", static_cast<double>(stats.records_dropped));
    cJSON_AddNumberToObject(data, "records_written", static_cast<double>(stats.records_written));
    cJSON_AddNumberToObject(data, "write_errors", static_cast<double>(stats.write_errors));
    cJSON_AddNumberToObject(data, "bytes_written", static_cast<double>(stats.bytes_written));
    if (stats.records_enqueued > 0)
        cJSON_AddNumberToObject(data, "drop_rate_pct",
                                static_cast<double>(stats.records_dropped) * 100.0 / static_cast<double>(stats.records_enqueued));
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}

int nv_tel_cmd_reopen_flowlog(nv_telemetry *registry, const char *params, char *reply, size_t capacity) {
    (void)registry;
    (void)params;
    nv_flowlog *logger = nv_flowlog_get_instance();
    if (logger == nullptr) return reply_error(reply, capacity, "FLOWLOG_UNAVAILABLE", "flow logger not running");
    nv_flowlog_reopen(logger);
    cJSON *data = cJSON_CreateObject();
    if (data == nullptr) return -1;
    cJSON_AddStringToObject(data, "message", "flow log backends reopened");
    return reply_ok(data, reply, capacity) < 0 ? -1 : 0;
}
