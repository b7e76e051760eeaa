/*
 * The byte stream libpcap reads capture files from. Going through our own read function
 * keeps control work running while a large file is read and lets a stop or Ctrl+C end a
 * read that is blocked on a pipe: the read polls the descriptor together with the cancel
 * pipe and fails with ECANCELED once capture is stopped.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "pcap_state.h"

int g_pcap_cancel_pipe[2] = {-1, -1};
std::atomic<bool> g_pcap_cancelled{false};
std::atomic<bool> g_pcap_stream_cancelled{false};

namespace {

constexpr size_t kStreamBufferBytes = 64 * 1024;
constexpr int kMaxCheckpointsPerRead = 4;

struct capture_stream {
    int fd;
    bool regular;
    char *buffer; /* regular files only */
    uint64_t start_ms;
};

bool stream_should_stop() { return !pcap_running() || g_pcap_cancelled.load(); }

ssize_t cancelled_read() {
    g_pcap_stream_cancelled.store(true);
    errno = ECANCELED;
    return -1;
}

/* Regular files never block: control work runs as checkpoints between reads. */
void regular_file_checkpoints(const capture_stream &stream) {
    for (int i = 0; i < kMaxCheckpointsPerRead; i++) {
        uint64_t now = pcap_now_ms();
        uint64_t since = std::max(stream.start_ms, g_pcap_last_checkpoint_ms.load());
        bool due = now - std::min(since, now) >= g_pcap_control_ms.load() || pcap_deadline_reached(now);
        if (!due) return;
        pcap_checkpoint(now, false);
    }
}

/* Waits for data on a pipe or terminal; false when the cancel pipe woke us. */
bool wait_readable(int fd) {
    for (;;) {
        if (stream_should_stop()) return false;
        pcap_run_due_controls();
        uint64_t now = pcap_now_ms();
        uint64_t timeout = pcap_ms_to_next_control(now);
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_pcap_cancel_pipe[0], POLLIN, 0}};
        int count = g_pcap_cancel_pipe[0] >= 0 ? 2 : 1;
        int rc = poll(fds, count, static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(timeout, 1), 60000)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return true; /* let read() report the failure */
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

ssize_t stream_read(void *cookie, char *buf, size_t size) {
    auto *stream = static_cast<capture_stream *>(cookie);
    size = std::min(size, kStreamBufferBytes);
    for (;;) {
        if (stream_should_stop()) return cancelled_read();
        if (stream->regular) {
            regular_file_checkpoints(*stream);
        } else {
            if (!wait_readable(stream->fd)) return cancelled_read();
            pcap_run_due_controls();
        }
        if (stream_should_stop()) return cancelled_read();
        ssize_t n = read(stream->fd, buf, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (!stream->regular && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return -1;
    }
}

int stream_close(void *cookie) {
    auto *stream = static_cast<capture_stream *>(cookie);
    int rc = close(stream->fd);
    free(stream->buffer);
    free(stream);
    return rc;
}

/* Moves a pipe end that landed on a standard descriptor above 2. */
int lift_above_stdio(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

} /* namespace */

FILE *pcap_stream_open(int fd, bool regular_file) {
    auto *stream = static_cast<capture_stream *>(calloc(1, sizeof(capture_stream)));
    if (stream == nullptr) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    stream->fd = fd;
    stream->regular = regular_file;
    stream->start_ms = pcap_now_ms();
    if (regular_file) {
        stream->buffer = static_cast<char *>(malloc(kStreamBufferBytes));
        if (stream->buffer == nullptr) {
            stream_close(stream);
            errno = ENOMEM;
            return nullptr;
        }
    }
    cookie_io_functions_t io{};
    io.read = stream_read;
    io.close = stream_close;
    FILE *file = fopencookie(stream, "r", io);
    if (file == nullptr) {
        int saved = errno;
        stream_close(stream);
        errno = saved;
        return nullptr;
    }
    if (regular_file)
        setvbuf(file, stream->buffer, _IOFBF, kStreamBufferBytes);
    else
        setvbuf(file, nullptr, _IOFBF, kStreamBufferBytes);
    return file;
}

int nv_pcap_cancel_init(void) {
    if (g_pcap_cancel_pipe[0] >= 0) return 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    for (int i = 0; i < 2; i++) {
        int lifted = lift_above_stdio(fds[i]);
        bool ok = lifted >= 0;
        if (ok) fds[i] = lifted;
        ok = ok && fcntl(fds[i], F_SETFL, O_NONBLOCK) == 0 && fcntl(fds[i], F_SETFD, FD_CLOEXEC) == 0;
        if (!ok) {
            int saved = errno;
            if (lifted < 0) fds[i] = -1;
            for (int fd : fds)
                if (fd >= 0) close(fd);
            errno = saved;
            return -1;
        }
    }
    g_pcap_cancel_pipe[0] = fds[0];
    g_pcap_cancel_pipe[1] = fds[1];
    return 0;
}

void nv_pcap_cancel(void) {
    /* Only stores and write(): safe in a signal handler. */
    int saved = errno;
    g_pcap_cancelled.store(true);
    pcap_set_running(false);
    if (g_pcap_cancel_pipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = write(g_pcap_cancel_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}
