#include "nvpolicy/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/sys_error.h"

extern char** environ;

namespace nv::nvpolicy {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Stream {
  Fd fd;
  std::string* held;
  size_t max;
};

int millis_until(Clock::time_point end) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  if (left < 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

base::Error spawn(const std::string& path, const std::vector<std::string>& args, int out_w, int err_w, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w, 2);
  // Descriptors the caller holds without O_CLOEXEC (engine sockets among them) stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::errorf("fork/exec %s: %w", {path, base::sys_error(rc)});
  return {};
}

}  // namespace

ChildRun run_child(const std::string& path, const std::vector<std::string>& args, const ChildLimits& limits) {
  ChildRun run;
  int out_p[2], err_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) {
    run.Err = base::sys_error(errno);
    return run;
  }
  Stream out{Fd(out_p[0]), &run.Stdout, limits.MaxStdout};
  Fd out_w(out_p[1]);
  if (::pipe2(err_p, O_CLOEXEC) != 0) {
    run.Err = base::sys_error(errno);
    return run;
  }
  Stream err{Fd(err_p[0]), &run.Stderr, limits.MaxStderr};
  Fd err_w(err_p[1]);
  for (Stream* s : {&out, &err}) ::fcntl(s->fd.get(), F_SETFL, ::fcntl(s->fd.get(), F_GETFL) | O_NONBLOCK);

  pid_t pid = -1;
  if (base::Error e = spawn(path, args, out_w.get(), err_w.get(), pid)) {
    run.Err = e;
    return run;
  }
  out_w.reset();
  err_w.reset();
  auto kill_group = [pid] { ::kill(-pid, SIGKILL); };

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    run.Err = base::sys_error(errno);
    kill_group();
    ::waitpid(pid, nullptr, 0);
    return run;
  }

  const Clock::time_point deadline = Clock::now() + limits.Timeout;
  std::optional<Clock::time_point> grace_end;
  char buf[65536];
  for (;;) {
    if (grace_end && out.fd.get() < 0 && err.fd.get() < 0) break;
    Clock::time_point now = Clock::now();
    if (!grace_end && !run.TimedOut && now >= deadline) {
      run.TimedOut = true;
      kill_group();
    }
    if (grace_end && now >= *grace_end) {
      run.StreamsOpen = true;
      break;
    }
    int wait_ms = grace_end ? millis_until(*grace_end) : run.TimedOut ? -1 : millis_until(deadline);
    pollfd fds[3];
    nfds_t n = 0;
    Stream* polled[2] = {nullptr, nullptr};
    for (Stream* s : {&out, &err})
      if (s->fd.get() >= 0) {
        polled[n] = s;
        fds[n++] = {s->fd.get(), POLLIN, 0};
      }
    nfds_t pid_slot = n;
    if (!grace_end) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (::poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      run.Err = base::sys_error(errno);
      kill_group();
      break;
    }
    for (nfds_t i = 0; i < pid_slot; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Stream& s = *polled[i];
      ssize_t got = ::read(s.fd.get(), buf, sizeof buf);
      if (got > 0) {
        if (run.Overflow) continue;
        if (s.held->size() + static_cast<size_t>(got) > s.max) {
          run.Overflow = true;
          kill_group();
          continue;
        }
        s.held->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        s.fd.reset();
      }
    }
    if (pid_slot < n && (fds[pid_slot].revents & POLLIN)) {
      siginfo_t info{};
      // The exited leader stays a zombie until the end, so its group id cannot be reused.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0)
        grace_end = Clock::now() + limits.StreamGrace;
    }
  }

  // Whatever the child left behind in its group ends with the run.
  kill_group();
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
    if (errno != EINTR) {
      if (!run.Err) run.Err = base::sys_error(errno);
      return run;
    }
  }
  if (info.si_code == CLD_EXITED) {
    run.Exited = true;
    run.ExitCode = info.si_status;
    if (info.si_status != 0 && !run.Err) run.Err = base::errorf("exit status %d", {info.si_status});
  } else if (!run.Err) {
    const char* descr = sigdescr_np(info.si_status);
    std::string name = descr ? descr : "unknown signal";
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    run.Err = base::errorf("signal: %s", {name});
  }
  return run;
}

}  // namespace nv::nvpolicy
