// Child processes on Linux. Each run leads a process group of its own; the
// job is the set of those groups, all killed when the job closes. The server
// itself also gets a parent-death signal, so it dies with the shell even when
// the shell is killed; the spawning thread must outlive the run for that.
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>


namespace sorvek::os {

struct Job::Impl {
  std::mutex m;
  std::vector<pid_t> groups;
  bool closed = false;

  void add(pid_t group) {
    std::lock_guard<std::mutex> lock(m);
    if (closed) {  // started while the shell was stopping
      ::killpg(group, SIGKILL);
      return;
    }
    // Forget groups that have emptied, so their ids are never signalled again.
    std::erase_if(groups, [](pid_t g) { return ::killpg(g, 0) != 0 && errno == ESRCH; });
    groups.push_back(group);
  }
};

Job::Job() = default;
Job::~Job() = default;

Status Job::create() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  return {};
}

bool Job::valid() const { return impl_ != nullptr; }

void Job::close() {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->closed = true;
  for (pid_t g : impl_->groups) ::killpg(g, SIGKILL);
  impl_->groups.clear();
}

struct Process::Impl {
  pid_t pid = -1;
  int out = -1;             // read end of the output pipe; used by the reader only
  int wake[2] = {-1, -1};   // written by wait() to release a blocked reader
  std::mutex m;
  bool reaped = false;      // once true the pid may belong to someone else
  bool killedByUs = false;

  ~Impl() {
    if (out >= 0) ::close(out);
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::~Process() = default;

int64_t Process::pid() const { return impl_->pid; }

void Process::kill() {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->reaped) return;
  ::kill(impl_->pid, SIGKILL);
  impl_->killedByUs = true;
}

Result<uint32_t> Process::wait() {
  // Wait without reaping, so that kill() can still address the pid safely.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, id_t(impl_->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);

  const int waitErr = rc == 0 ? 0 : errno;

  Result<uint32_t> status = failure("the exit status is not available");
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(impl_->pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    impl_->reaped = true;
    if (rc != 0) {
      status = failure(std::string("waitid: ") + std::strerror(waitErr));
    } else if (r == impl_->pid) {
      if (WIFEXITED(st)) {
        status = uint32_t(WEXITSTATUS(st));
      } else if (WIFSIGNALED(st)) {
        int sig = WTERMSIG(st);
        status = uint32_t((sig == SIGKILL && impl_->killedByUs) ? 1 : 128 + sig);
      }
    }
  }
  char b = 1;
  (void)!::write(impl_->wake[1], &b, 1);
  return status;
}

Result<size_t> Process::readOutput(char* buf, size_t size) {
  Impl& p = *impl_;
  if (p.out < 0) return size_t(0);
  for (;;) {
    pollfd fds[2] = {{p.out, POLLIN, 0}, {p.wake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(std::string("poll: ") + std::strerror(errno));
    // Data still in the pipe is read before the close from wait() counts.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(p.out, buf, size);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) return size_t(r);
      const int err = errno;
      ::close(p.out);
      p.out = -1;
      if (r == 0) return size_t(0);
      return failure(std::string("read: ") + std::strerror(err));
    }
    if (fds[1].revents) {
      ::close(p.out);  // a grandchild may still hold the write end
      p.out = -1;
      return size_t(0);
    }
  }
}

namespace {

Error systemError(const std::string& what, int err) { return failure(what + ": " + std::strerror(err)); }

int dupHigh(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void childExec(const SpawnSpec& spec, char* const* argv, char* const* envp,
                            int in, int out, int err, int report, pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the shell is already gone

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);

  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Exactly the three standard descriptors cross into the server.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 && max < 1 << 20 ? max : 1 << 16); ++fd)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (::chdir(spec.workDir.c_str()) != 0) {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(spec.program.c_str(), argv, envp);
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<Process>> Process::spawn(const SpawnSpec& spec) {
  std::vector<char*> argv, envp;
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int pipeOut[2];
  if (::pipe2(pipeOut, O_CLOEXEC) != 0) return systemError("cannot create the output pipe", errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    closeAll({pipeOut[0], pipeOut[1]});
    return systemError("cannot create a pipe", e);
  }
  auto impl = std::make_unique<Impl>();
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) {
    const int e = errno;
    closeAll({pipeOut[0], pipeOut[1], report[0], report[1]});
    return systemError("cannot create a pipe", e);
  }

  // The child's three handles, moved above 2 so the dup2 calls cannot clash.
  int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int in = dupHigh(nullIn);
  int out = dupHigh(pipeOut[1]);
  int nullErr = spec.stderrFile ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int err = dupHigh(spec.stderrFile ? int(spec.stderrFile->native()) : nullErr);
  const int handlesErr = errno;
  closeAll({nullIn, nullErr, pipeOut[1]});
  if (in < 0 || out < 0 || err < 0) {
    closeAll({in, out, err, pipeOut[0], report[0], report[1]});
    return systemError("cannot open the standard handles", handlesErr);
  }

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) childExec(spec, argv.data(), envp.data(), in, out, err, report[1], parent);
  int forkErr = errno;
  closeAll({in, out, err, report[1]});
  if (pid < 0) {
    closeAll({pipeOut[0], report[0]});
    return systemError("cannot start " + spec.program, forkErr);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before we return

  int childErr = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got > 0) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(pipeOut[0]);
    return systemError("cannot start " + spec.program, childErr);
  }

  impl->pid = pid;
  impl->out = pipeOut[0];
  if (spec.job && spec.job->valid()) spec.job->impl_->add(pid);
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

}  // namespace sorvek::os
