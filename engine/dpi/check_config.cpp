/*
 * The configuration check: every diagnostic the loader prints goes into a pipe, and only one
 * line comes out: the check's own message, the first ERR line, or a fixed text.
 */
#include "dpi/check_config.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api_engine_config.h"
#include "nv/nv_config.h"

namespace {

struct drain {
    int fd;
    std::string first_err;
    bool found;
};

/* "[stamp] ERR " at the start: the first ']' is followed by " ERR ". */
bool is_err_line(const std::string &line) {
    if (line.empty() || line[0] != '[') return false;
    const size_t close = line.find(']');
    return close != std::string::npos && line.compare(close + 1, 5, " ERR ") == 0;
}

std::string first_line(const std::string &text) { return text.substr(0, text.find_first_of("\r\n")); }

void *drain_main(void *arg) {
    auto *d = static_cast<drain *>(arg);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(d->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!d->found && is_err_line(line)) {
                d->first_err = first_line(line);
                d->found = true;
            }
        }
    }
    if (!d->found && is_err_line(pending)) {
        d->first_err = first_line(pending);
        d->found = true;
    }
    return nullptr;
}

bool restore_stderr(int saved) {
    while (dup2(saved, STDERR_FILENO) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void write_fd(int fd, const char *text) {
    const ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

} /* namespace */

int run_check_config(const char *path) {
    fflush(stderr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        fputs("--check-config: unable to capture config diagnostics\n", stderr);
        return 2;
    }
    const int saved = dup(STDERR_FILENO);
    if (saved < 0 || dup2(pipe_fds[1], STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        fputs("--check-config: unable to capture config diagnostics\n", stderr);
        return 2;
    }
    close(pipe_fds[1]);

    drain d{pipe_fds[0], {}, false};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, drain_main, &d) != 0) {
        if (!restore_stderr(saved)) {
            close(STDERR_FILENO);
            close(pipe_fds[0]);
            write_fd(saved, "--check-config: unable to restore stderr\n");
            return 2;
        }
        close(saved);
        close(pipe_fds[0]);
        fputs("--check-config: unable to capture config diagnostics\n", stderr);
        return 2;
    }

    char *message = nullptr;
    bool valid = false;
    cJSON *document = nv_config_load_json(path);
    if (document != nullptr) {
        valid = nv_api_engine_config_check(document, path, 1, &message) == 0;
        cJSON_Delete(document);
    }
    fflush(stderr);
    if (!restore_stderr(saved)) {
        close(STDERR_FILENO);
        pthread_join(thread, nullptr);
        close(pipe_fds[0]);
        write_fd(saved, "--check-config: unable to restore stderr\n");
        free(message);
        return 2;
    }
    close(saved);
    pthread_join(thread, nullptr);
    close(pipe_fds[0]);
    if (valid) {
        free(message);
        return 0;
    }
    std::string line = message != nullptr ? message : (d.found ? d.first_err : std::string("config: strict load failed"));
    free(message);
    line = first_line(line);
    fprintf(stderr, "%s\n", line.c_str());
    return 2;
}
