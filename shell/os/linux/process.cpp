// Child processes on Linux. Every run has a sentinel: a small process forked
// from the shell that makes itself a subreaper and starts the server as its
// own child. Whatever the server starts stays the sentinel's descendant, even
// after setsid() or the death of its parent (orphans are handed to the nearest
// subreaper), so the run ends as one tree. The sentinel ends that tree when
// the server exits, when the shell closes the run's control pipe (kill), when
// the job's lifeline closes, and when the shell dies, whose death closes both.
//
// The sentinel is forked from a threaded process and never calls exec: from
// the fork on it makes only async-signal-safe system calls on stack memory.
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "linux/errors.h"
#include "linux/ports.h"

namespace sorvek::os {

struct Job::Impl {
  std::mutex m;
  // Every sentinel of the job holds the read end; closing the write end (or
  // the shell's death) tells them all to end their runs.
  int lifeline[2] = {-1, -1};
  bool closed = false;

  ~Impl() {
    for (int fd : lifeline)
      if (fd >= 0) ::close(fd);
  }
};

Job::Job() = default;
Job::~Job() = default;

Status Job::create() {
  if (impl_) return {};
  auto impl = std::make_unique<Impl>();
  if (::pipe2(impl->lifeline, O_CLOEXEC) != 0)
    return systemError("cannot create the job's pipe");
  impl_ = std::move(impl);
  return {};
}

bool Job::valid() const {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->m);
  return !impl_->closed;
}

void Job::close() {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->closed = true;
  if (impl_->lifeline[1] >= 0) ::close(impl_->lifeline[1]);
  impl_->lifeline[1] = -1;
}

namespace {

// What the sentinel tells the shell, each in one write of PIPE_BUF or less.
struct StartReport {
  int32_t pid;    // the server's pid
  int32_t error;  // errno of a failed start, 0 once the server runs its program
};
struct EndReport {
  int32_t waitStatus;  // the server's status as waitpid gives it
  int32_t killed;      // 1 when the sentinel itself killed the server
};

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

int dupHigh(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// ---------------------------------------------------------------------------
// The sentinel's side: async-signal-safe calls only, nothing allocated.

bool writeFull(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Reads exactly size bytes; false at an early end.
bool readFull(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Closes the descriptors from first to last (~0u: to the end), or with
// onExec only marks them close-on-exec. Kernels before 5.9 (5.11 for the
// mark) lack close_range: then one call per descriptor up to the limit.
void closeRange(unsigned first, unsigned last, bool onExec) {
  if (::syscall(SYS_close_range, first, last, onExec ? 4u /* CLOSE_RANGE_CLOEXEC */ : 0u) == 0) return;
  struct rlimit rl {};
  const unsigned max = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < (1u << 20) ? unsigned(rl.rlim_cur) : 1u << 16;
  for (unsigned fd = first; fd <= last && fd < max; ++fd) {
    if (onExec)
      ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    else
      ::close(int(fd));
  }
}

// Closes every descriptor from 3 up except those in keep (sorted, no -1).
void closeAllBut(const int* keep, int count) {
  int from = 3;
  for (int i = 0; i <= count; ++i) {
    const int to = i < count ? keep[i] - 1 : -1;  // -1: up to the last one
    if (i < count && to < from) {
      if (keep[i] + 1 > from) from = keep[i] + 1;
      continue;
    }
    closeRange(unsigned(from), to < 0 ? ~0u : unsigned(to), false);
    if (i < count) from = keep[i] + 1;
  }
}

// Decimal digits of v at out; the number of characters.
int formatNumber(long v, char* out) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

long parseNumber(const char*& p, const char* end) {
  long v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return v;
}

// The parent pid in a /proc/N/stat text: the field after the ")" of the name.
long parentInStat(const char* text, ssize_t size) {
  const char* close = nullptr;
  for (ssize_t i = size - 1; i >= 0; --i)
    if (text[i] == ')') {
      close = text + i;
      break;
    }
  if (!close || close + 4 >= text + size) return -1;
  const char* p = close + 4;  // ") S " then the parent pid
  return parseNumber(p, text + size);
}

struct LinuxDirent {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The sentinel's children: up to max pids into out. One read of
// /proc/self/task/PID/children where the kernel has it, else a scan of
// every /proc/N/stat. May miss a child being born; callers look again.
int listChildren(pid_t self, pid_t* out, int max) {
  char path[64] = "/proc/self/task/";
  int at = 16;
  at += formatNumber(self, path + at);
  std::memcpy(path + at, "/children", 10);
  int n = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[8192];
    ssize_t got = 0;
    for (;;) {
      ssize_t r = ::read(fd, buf + got, sizeof buf - size_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
      if (got == ssize_t(sizeof buf)) break;
    }
    ::close(fd);
    const char* p = buf;
    const char* end = buf + got;
    while (p < end && n < max) {
      while (p < end && (*p < '0' || *p > '9')) ++p;
      if (p >= end) break;
      out[n++] = pid_t(parseNumber(p, end));
    }
    return n;
  }
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  alignas(8) char entries[8192];
  for (;;) {
    long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      auto* e = reinterpret_cast<LinuxDirent*>(entries + off);
      off += e->reclen;
      const char* name = e->name;
      if (*name < '0' || *name > '9') continue;
      char stat[64] = "/proc/";
      int k = 6;
      while (*name && k < 40) stat[k++] = *name++;
      std::memcpy(stat + k, "/stat", 6);
      int sfd = ::open(stat, O_RDONLY | O_CLOEXEC);
      if (sfd < 0) continue;
      char text[512];
      ssize_t r = ::read(sfd, text, sizeof text);
      ::close(sfd);
      if (r > 0 && parentInStat(text, r) == self && n < max) {
        const char* p = e->name;
        out[n++] = pid_t(parseNumber(p, p + 16));
      }
    }
  }
  ::close(dir);
  return n;
}

struct SentinelArgs {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* workDir;
  int in, out, err;  // the server's three standard handles
  int control;       // read end of the run's control pipe
  int lifeline;      // read end of the job's lifeline, or -1
  int report;        // write end of the reports to the shell
  pid_t shell;
};

// Runs in the server between fork and exec: async-signal-safe calls only.
[[noreturn]] void serverExec(const SentinelArgs& a, int execReport, pid_t sentinel) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != sentinel) ::_exit(127);  // the sentinel is already gone

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);

  if (::dup2(a.in, 0) < 0 || ::dup2(a.out, 1) < 0 || ::dup2(a.err, 2) < 0) {
    int e = errno;
    (void)writeFull(execReport, &e, sizeof e);
    ::_exit(127);
  }
  // Exactly the three standard descriptors cross into the server.
  closeRange(3, ~0u, true);
  if (::chdir(a.workDir) != 0) {
    int e = errno;
    (void)writeFull(execReport, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(a.program, a.argv, a.envp);
  int e = errno;
  (void)writeFull(execReport, &e, sizeof e);
  ::_exit(127);
}

// Collects every child that has ended; records the server's status.
// False once the sentinel has no child left at all.
bool reapChildren(pid_t server, int* serverStatus, bool* serverEnded) {
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(-1, &st, WNOHANG);
    if (r > 0) {
      if (r == server) {
        *serverStatus = st;
        *serverEnded = true;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return !(r < 0 && errno == ECHILD);
  }
}

void drainSignals(int sigfd) {
  signalfd_siginfo info[8];
  while (::read(sigfd, info, sizeof info) > 0) {
  }
}

// Kills the sentinel's children until it has none. Only children are
// killed, never deeper descendants by pid: a child's pid cannot be reused
// before the sentinel reaps it. The grandchildren of a killed child become
// children in turn, so every round takes one level of the tree.
void endTree(pid_t self, int sigfd, pid_t server, int* serverStatus, bool* serverEnded) {
  pid_t kids[1024];
  for (;;) {
    const int n = listChildren(self, kids, 1024);
    for (int i = 0; i < n; ++i) ::kill(kids[i], SIGKILL);
    if (!reapChildren(server, serverStatus, serverEnded)) return;
    pollfd p{sigfd, POLLIN, 0};
    ::poll(&p, 1, n > 0 ? 20 : 5);
    drainSignals(sigfd);
  }
}

// Everything after the fork runs in the sentinel, a copy of a process
// with threads: only async-signal-safe calls from here to the end.

// The sentinel holds no descriptor but those of the run.
void keepOnlyTheRuns(const SentinelArgs& a) {
  int keep[7] = {a.in, a.out, a.err, a.control, a.report, a.lifeline, -1};
  int count = a.lifeline >= 0 ? 6 : 5;
  for (int i = 1; i < count; ++i)  // a few values: insertion sort
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      int t = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = t;
    }
  closeAllBut(keep, count);
}

// A process of its own: its name in ps, its own process group (no
// terminal's signals reach it), default handlers, the stop signals ignored
// (they are for the shell, which ends the runs itself), and SIGCHLD read
// from the descriptor it gives (-1 when that fails).
int becomeSentinel() {
  ::prctl(PR_SET_NAME, "sorvek-sentinel");
  ::setpgid(0, 0);
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  // Every signal number up to NSIG, the real-time ones included; the
  // system refuses SIGKILL, SIGSTOP and the C library's own, harmlessly.
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &act, nullptr);
  act.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
    ::sigaction(s, &act, nullptr);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &chld, nullptr);
  return ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Starts the server as the sentinel's child, a subreaper's, so that all it
// starts stays in the tree. The report says its pid (-1 if none) and errno
// of a start that failed.
StartReport forkServer(const SentinelArgs& a, pid_t self, int sigfd) {
  StartReport start{-1, 0};
  int execPipe[2] = {-1, -1};
  if (sigfd < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    start.error = errno;
  } else if (::getppid() != a.shell) {
    start.error = ESRCH;  // the shell is already gone
  } else {
    pid_t pid = ::fork();
    if (pid == 0) serverExec(a, execPipe[1], self);
    if (pid < 0) {
      start.error = errno;
    } else {
      start.pid = pid;
      ::close(execPipe[1]);
      execPipe[1] = -1;
      int childError = 0;
      if (readFull(execPipe[0], &childError, sizeof childError)) start.error = childError ? childError : EIO;
    }
  }
  closeAll({execPipe[0], execPipe[1], a.in, a.out, a.err});  // the server holds its own
  return start;
}

// Waits until the server ends, reaping orphans that end meanwhile. Anything
// on the control or lifeline pipe, their end above all, is the order to end
// the run: the server is killed then (killed is set), and the wait goes on
// for its end. Returns the server's wait status.
int serve(const SentinelArgs& a, pid_t server, int sigfd, bool* killed) {
  int status = 0;
  bool ended = false;
  pollfd fds[3] = {{sigfd, POLLIN, 0}, {a.control, POLLIN, 0}, {a.lifeline, POLLIN, 0}};
  while (!ended) {
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      drainSignals(sigfd);
      (void)reapChildren(server, &status, &ended);
    }
    if (!ended && ((fds[1].fd >= 0 && fds[1].revents) || (fds[2].fd >= 0 && fds[2].revents))) {
      ::kill(server, SIGKILL);
      *killed = true;
      fds[1].fd = fds[2].fd = -1;  // asked once; only the end is awaited now
    }
  }
  return status;
}

[[noreturn]] void sentinelMain(const SentinelArgs& a) {
  keepOnlyTheRuns(a);
  const pid_t self = ::getpid();
  const int sigfd = becomeSentinel();
  const StartReport start = forkServer(a, self, sigfd);
  (void)writeFull(a.report, &start, sizeof start);

  int serverStatus = 0;
  bool serverEnded = start.pid < 0;
  bool killed = false;
  if (start.pid > 0 && start.error != 0)
    ::kill(start.pid, SIGKILL);  // it could not run its program
  else if (start.pid > 0)
    serverStatus = serve(a, start.pid, sigfd, &killed);
  // The server's end, and the rest of the tree with it.
  endTree(self, sigfd, start.pid, &serverStatus, &serverEnded);
  if (start.error == 0) {
    EndReport end{serverStatus, killed ? 1 : 0};
    (void)writeFull(a.report, &end, sizeof end);
  }
  ::_exit(0);
}

// ---------------------------------------------------------------------------
// The shell's side.

// One pipe the shell reads: the fd, and once the run has ended, how many
// bytes are still to be taken from it.
struct Stream {
  int fd = -1;
  bool bounded = false;
  size_t left = 0;
};

}  // namespace

struct Process::Impl {
  pid_t sentinel = -1;
  pid_t pid = -1;           // the server
  int reports = -1;         // read end of the sentinel's reports
  Stream out, err;          // each used by one reader thread only
  int wake[2] = {-1, -1};   // written by wait(): the run has ended
  std::mutex m;
  int control = -1;         // under m; its close kills the run
  bool reaped = false;      // wait() has collected the sentinel

  ~Impl() {
    closeAll({reports, out.fd, err.fd, wake[0], wake[1], control});
    // A run dropped without wait(): the closed control pipe ends its tree,
    // and the sentinel is collected rather than left a zombie.
    if (sentinel > 0 && !reaped) {
      int st;
      while (::waitpid(sentinel, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }

  Result<size_t> read(Stream& s, char* buf, size_t size);
};

Result<size_t> Process::Impl::read(Stream& s, char* buf, size_t size) {
  for (;;) {
    if (s.fd < 0) return size_t(0);
    if (s.bounded && s.left == 0) {
      ::close(s.fd);
      s.fd = -1;
      return size_t(0);
    }
    if (!s.bounded) {
      pollfd fds[2] = {{s.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return systemError("poll");
      // The run's end is looked at first: a writer that outlived it could
      // otherwise keep the pipe full for ever.
      if (fds[1].revents) {
        int avail = 0;
        if (::ioctl(s.fd, FIONREAD, &avail) != 0) avail = 0;
        s.bounded = true;
        s.left = size_t(avail);
        continue;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const size_t want = s.bounded && s.left < size ? s.left : size;
    ssize_t r = ::read(s.fd, buf, want);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r > 0) {
      if (s.bounded) s.left -= size_t(r);
      return size_t(r);
    }
    const int e = errno;
    ::close(s.fd);
    s.fd = -1;
    if (r == 0) return size_t(0);
    return systemError("read", e);
  }
}

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

int64_t Process::pid() const { return impl_->pid; }

// Everything the run starts descends from its sentinel, the subreaper.
Result<PortHolder> Process::portHolder(int64_t port) const { return treePortHolder(impl_->sentinel, port); }

void Process::kill() {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->control >= 0) ::close(impl_->control);
  impl_->control = -1;
}

Result<uint32_t> Process::wait() {
  Impl& p = *impl_;
  EndReport end{};
  const bool reported = readFull(p.reports, &end, sizeof end);
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(p.sentinel, &st, 0);
  } while (r < 0 && errno == EINTR);
  p.reaped = true;
  kill();  // nothing left to kill; the pipe goes
  char b = 1;
  (void)!::write(p.wake[1], &b, 1);
  if (!reported) return failure("the exit status is not available");
  const int s = end.waitStatus;
  if (WIFEXITED(s)) return uint32_t(WEXITSTATUS(s));
  if (WIFSIGNALED(s)) {
    const int sig = WTERMSIG(s);
    return uint32_t((sig == SIGKILL && end.killed) ? 1 : 128 + sig);
  }
  return failure("the exit status is not available");
}

Result<size_t> Process::readOutput(char* buf, size_t size) { return impl_->read(impl_->out, buf, size); }

Result<size_t> Process::readErrors(char* buf, size_t size) { return impl_->read(impl_->err, buf, size); }

Result<std::unique_ptr<Process>> Process::spawn(const SpawnSpec& spec) {
  std::vector<char*> argv, envp;
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  auto impl = std::make_unique<Impl>();
  int pipeOut[2] = {-1, -1}, pipeErr[2] = {-1, -1}, control[2] = {-1, -1}, reports[2] = {-1, -1};
  // Whatever is still open here on a failure is closed on the way out.
  struct Cleanup {
    std::vector<int*> fds;
    ~Cleanup() {
      for (int* fd : fds)
        if (*fd >= 0) ::close(*fd), *fd = -1;
    }
  } cleanup;
  for (int* fd : {&pipeOut[0], &pipeOut[1], &pipeErr[0], &pipeErr[1], &control[0], &control[1],
                  &reports[0], &reports[1]})
    cleanup.fds.push_back(fd);

  if (::pipe2(pipeOut, O_CLOEXEC) != 0) return systemError("cannot create the output pipe", errno);
  if (spec.pipeErrors && ::pipe2(pipeErr, O_CLOEXEC) != 0)
    return systemError("cannot create the error pipe", errno);
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0 ||
      ::pipe2(impl->wake, O_CLOEXEC) != 0)
    return systemError("cannot create a pipe", errno);

  // The server's three handles, moved above 2 so the dup2 calls cannot clash.
  int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int nullErr = spec.pipeErrors ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int in = dupHigh(nullIn), out = dupHigh(pipeOut[1]), err = dupHigh(spec.pipeErrors ? pipeErr[1] : nullErr);
  const int handlesErr = errno;
  closeAll({nullIn, nullErr});
  cleanup.fds.insert(cleanup.fds.end(), {&in, &out, &err});
  if (in < 0 || out < 0 || err < 0) return systemError("cannot open the standard handles", handlesErr);

  int lifeline = -1;
  std::unique_lock<std::mutex> jobLock;
  if (spec.job && spec.job->impl_) {
    jobLock = std::unique_lock<std::mutex>(spec.job->impl_->m);
    if (spec.job->impl_->closed) return failure("the shell is stopping; the server was not started");
    lifeline = spec.job->impl_->lifeline[0];
  }
  const SentinelArgs args{spec.program.c_str(), argv.data(), envp.data(), spec.workDir.c_str(),
                          in, out, err, control[0], lifeline, reports[1], ::getpid()};
  const pid_t sentinel = ::fork();
  if (sentinel == 0) sentinelMain(args);
  const int forkErr = errno;
  if (jobLock) jobLock.unlock();
  if (sentinel < 0) return systemError("cannot start " + spec.program, forkErr);
  // The shell keeps only its ends.
  closeAll({in, out, err, control[0], reports[1], pipeOut[1], pipeErr[1]});
  in = out = err = control[0] = reports[1] = pipeOut[1] = pipeErr[1] = -1;

  StartReport start{-1, 0};
  if (!readFull(reports[0], &start, sizeof start)) start.error = ECHILD;
  if (start.error != 0) {
    int st;
    while (::waitpid(sentinel, &st, 0) < 0 && errno == EINTR) {
    }
    return systemError("cannot start " + spec.program, start.error);
  }

  impl->sentinel = sentinel;
  impl->pid = start.pid;
  std::swap(impl->reports, reports[0]);
  std::swap(impl->out.fd, pipeOut[0]);
  std::swap(impl->err.fd, pipeErr[0]);
  std::swap(impl->control, control[1]);
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

}  // namespace sorvek::os
