/*
 * The engine process's CPU share and memory, and the load of each CPU. Memory comes from
 * /proc/self/stat, CPU time from getrusage, per-CPU load from /proc/stat (read in one call).
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "stats/stats_state.h"

namespace {

struct cpu_ticks {
    uint64_t total;
    uint64_t idle;
};

struct load_state {
    bool process_valid;
    uint64_t process_cpu_us;
    uint64_t process_at_ms;
    bool cpus_valid;
    uint16_t cpu_count;
    cpu_ticks cpus[NV_STATS_CPUS];
};

std::mutex g_load_lock;
load_state g_load;

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

/* Reads at most size - 1 bytes of path in one call; -1 when it cannot be opened. */
ssize_t read_small_file(const char *path, char *buf, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, buf, size - 1);
    close(fd);
    buf[n > 0 ? n : 0] = '\0';
    return n;
}

/* A field's value: its leading decimal digits, saturating at all ones; 0 without digits. */
uint64_t field_value(const char *p, const char *end) {
    uint64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - digit) / 10u) return UINT64_MAX;
        v = v * 10u + digit;
    }
    return v;
}

} /* namespace */

int nv_parse_proc_stat_buf(const char *buffer, size_t length, uint64_t *utime, uint64_t *stime, uint64_t *vsize,
                           uint64_t *rss) {
    if (buffer == nullptr) return -1;
    const char *end = buffer + length;
    const char *close_paren = nullptr;
    for (const char *p = buffer; p < end; p++)
        if (*p == ')') close_paren = p;
    if (close_paren == nullptr || close_paren + 2 > end || close_paren[1] != ' ') return -1;
    uint64_t fields[22];
    const char *p = close_paren + 1;
    for (int i = 0; i < 22; i++) {
        while (p < end && *p == ' ') p++;
        if (p >= end || *p == '\n' || *p == '\0') return -1;
        fields[i] = field_value(p, end);
        while (p < end && *p != ' ' && *p != '\n' && *p != '\0') p++;
    }
    if (utime != nullptr) *utime = fields[11];
    if (stime != nullptr) *stime = fields[12];
    if (vsize != nullptr) *vsize = fields[20];
    if (rss != nullptr) *rss = fields[21];
    return 0;
}

int nv_stats_read_process_resources(uint32_t *cpu_pct_x100, uint64_t *rss_bytes, uint64_t *vsz_bytes) {
    char buf[1024];
    const ssize_t n = read_small_file("/proc/self/stat", buf, sizeof buf);
    uint64_t vsize = 0, rss_pages = 0;
    if (n > 0 && nv_parse_proc_stat_buf(buf, static_cast<size_t>(n), nullptr, nullptr, &vsize, &rss_pages) == 0) {
        if (rss_bytes != nullptr) *rss_bytes = rss_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        if (vsz_bytes != nullptr) *vsz_bytes = vsize;
    }
    if (cpu_pct_x100 != nullptr) *cpu_pct_x100 = 0;
    rusage usage{};
    const int rc = getrusage(RUSAGE_SELF, &usage);
    if (rc != 0) return rc;
    const uint64_t cpu_us = static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
                            static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const uint64_t now = monotonic_ms();
    std::lock_guard<std::mutex> hold(g_load_lock);
    if (g_load.process_valid && now > g_load.process_at_ms && cpu_us >= g_load.process_cpu_us && cpu_pct_x100)
        *cpu_pct_x100 = static_cast<uint32_t>((cpu_us - g_load.process_cpu_us) * 10u / (now - g_load.process_at_ms));
    g_load.process_valid = true;
    g_load.process_cpu_us = cpu_us;
    g_load.process_at_ms = now;
    return 0;
}

void stats_reset_load() {
    std::lock_guard<std::mutex> hold(g_load_lock);
    g_load = load_state{};
}

void stats_read_cpu_load(nv_stats_snapshot *s) {
    char buf[2048];
    if (read_small_file("/proc/stat", buf, sizeof buf) < 0) return;
    cpu_ticks now[NV_STATS_CPUS] = {};
    uint16_t count = 0;
    for (const char *line = buf; *line != '\0' && count < NV_STATS_CPUS;) {
        if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') {
            unsigned long v[8] = {};
            const char *values = std::strchr(line, ' ');
            const int got = values != nullptr ? std::sscanf(values, " %lu %lu %lu %lu %lu %lu %lu %lu", &v[0], &v[1],
                                                            &v[2], &v[3], &v[4], &v[5], &v[6], &v[7])
                                              : 0;
            if (got > 3) {
                for (unsigned long x : v) now[count].total += x;
                now[count].idle = v[3] + v[4];
            }
            count++;
        }
        const char *next = std::strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    std::lock_guard<std::mutex> hold(g_load_lock);
    if (g_load.cpus_valid && g_load.cpu_count == count) {
        for (uint16_t i = 0; i < count; i++) {
            const uint64_t d_total = now[i].total - g_load.cpus[i].total;
            const uint64_t d_idle = now[i].idle - g_load.cpus[i].idle;
            /* iowait may go backwards, so idle can appear to grow faster than the total. */
            const bool counted = now[i].total > g_load.cpus[i].total && now[i].idle >= g_load.cpus[i].idle &&
                                 d_idle <= d_total;
            s->cpu_busy_x100[i] = counted ? static_cast<uint32_t>((d_total - d_idle) * 10000u / d_total) : 0;
        }
        s->cpu_count = count;
    }
    std::memcpy(g_load.cpus, now, sizeof now);
    g_load.cpu_count = count;
    g_load.cpus_valid = true;
}
