/*
 * The crash handler. Only async-signal-safe work happens here: numbers are formatted by hand,
 * files are opened relative to the database folder held open since start, and everything
 * allocated (the report head, the backtrace machinery) was prepared beforehand.
 */
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crash/crash_state.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackBytes = 64 * 1024;

std::atomic<int> g_database_fd{-1};
std::atomic<bool> g_handling{false};
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
void *g_alt_stack = nullptr;

/* A small buffer the handler fills by hand. */
struct out_buffer {
    char data[256];
    size_t length = 0;

    void text(const char *s) {
        while (*s != '\0' && length < sizeof data) data[length++] = *s++;
    }
    void decimal(uint64_t v) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0 && length < sizeof data) data[length++] = digits[--n];
    }
    void hex(uint64_t v) {
        static const char kHex[] = "0123456789abcdef";
        text("0x");
        char digits[16];
        int n = 0;
        do {
            digits[n++] = kHex[v & 0xf];
            v >>= 4;
        } while (v != 0);
        while (n > 0 && length < sizeof data) data[length++] = digits[--n];
    }
    void flush(int fd) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = write(fd, data + done, length - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        length = 0;
    }
};

void write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void copy_maps(int database_fd, const char *name) {
    const int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const int out = openat(database_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0) write_all(out, buffer, static_cast<size_t>(n));
        close(out);
    }
    close(in);
}

void write_report(int signal, const siginfo_t *info) {
    const int database_fd = g_database_fd.load();
    const std::string *head = crash_current_head();
    if (database_fd < 0 || head == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);

    /* "<seconds>-<nanoseconds>-<pid>": unique per crash, no two processes share it. */
    out_buffer stem;
    stem.decimal(static_cast<uint64_t>(now.tv_sec));
    stem.text("-");
    stem.decimal(static_cast<uint64_t>(now.tv_nsec));
    stem.text("-");
    stem.decimal(static_cast<uint64_t>(getpid()));
    stem.data[stem.length] = '\0';
    char temporary[300], final_name[300], maps_name[300];
    out_buffer names;
    names.text(".");
    names.text(stem.data);
    names.text(".tmp");
    memcpy(temporary, names.data, names.length);
    temporary[names.length] = '\0';
    names.length = 0;
    names.text(stem.data);
    names.text(".json");
    memcpy(final_name, names.data, names.length);
    final_name[names.length] = '\0';
    names.length = 0;
    names.text(stem.data);
    names.text(".maps");
    memcpy(maps_name, names.data, names.length);
    maps_name[names.length] = '\0';

    const int fd = openat(database_fd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, head->data(), head->size());
    out_buffer b;
    b.text("\"signal\":");
    b.decimal(static_cast<uint64_t>(signal));
    b.text(",\"code\":");
    if (info->si_code < 0) {
        b.text("-");
        b.decimal(static_cast<uint64_t>(-static_cast<int64_t>(info->si_code)));
    } else {
        b.decimal(static_cast<uint64_t>(info->si_code));
    }
    b.text(",\"address\":\"");
    b.hex(reinterpret_cast<uintptr_t>(info->si_addr));
    b.text("\",\"thread_id\":");
    b.decimal(static_cast<uint64_t>(syscall(SYS_gettid)));
    b.text(",\"time\":");
    b.decimal(static_cast<uint64_t>(now.tv_sec));
    b.text(",\"maps\":\"");
    b.text(maps_name);
    b.text("\",\"frames\":[");
    b.flush(fd);
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; i++) {
        if (i > 0) b.text(",");
        b.text("\"");
        b.hex(reinterpret_cast<uintptr_t>(frames[i]));
        b.text("\"");
        b.flush(fd);
    }
    b.text("]}\n");
    b.flush(fd);
    close(fd);
    copy_maps(database_fd, maps_name);
    renameat(database_fd, temporary, database_fd, final_name);
}

void on_crash(int signal, siginfo_t *info, void *) {
    if (!g_handling.exchange(true)) write_report(signal, info);
    /* The action was reset to the default on entry: raising again ends the process by it. */
    raise(signal);
}

} /* namespace */

bool crash_install_handlers(int database_fd) {
    /* The first backtrace loads the unwinder, which allocates; do it here, not in a crash. */
    void *prime[2];
    backtrace(prime, 2);
    g_database_fd.store(database_fd);
    if (g_alt_stack == nullptr) {
        g_alt_stack = malloc(kAltStackBytes);
        if (g_alt_stack != nullptr) {
            stack_t stack{};
            stack.ss_sp = g_alt_stack;
            stack.ss_size = kAltStackBytes;
            sigaltstack(&stack, nullptr);
        }
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int i = 0; i < kSignalCount; i++) {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) return false;
    }
    g_installed = true;
    return true;
}

void crash_remove_handlers() {
    if (g_installed) {
        for (int i = 0; i < kSignalCount; i++) sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed = false;
    }
    g_database_fd.store(-1);
}
