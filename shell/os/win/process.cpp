#include "os/process.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/cmdline.h"
#include "win/errors.h"
#include "win/ports.h"
#include "win/pipe.h"
#include "win/utf16.h"

namespace sorvek::os {
namespace {

// Closes a handle when it goes out of scope, unless released.
struct Owned {
  HANDLE h = nullptr;
  Owned() = default;
  explicit Owned(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Owned(Owned&& o) noexcept : h(o.release()) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.release();
    }
    return *this;
  }
  ~Owned() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  HANDLE release() {
    HANDLE v = h;
    h = nullptr;
    return v;
  }
  explicit operator bool() const { return h != nullptr; }
};

Owned openNul(DWORD access) {
  return Owned(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An inheritable copy of a handle; only such copies are offered to a child.
Owned inheritableCopy(HANDLE h) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return Owned();
  return Owned(copy);
}

// "NAME=value\0...\0\0"; the entries in their order, unsorted.
std::vector<wchar_t> environmentBlock(const std::vector<std::string>& env) {
  std::vector<wchar_t> block;
  for (const std::string& e : env) {
    if (e.empty()) continue;  // an empty entry would end the block early
    std::wstring w = win::toUtf16(e);
    block.insert(block.end(), w.begin(), w.end());
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A job whose processes all end when it is terminated or its last handle
// closes. No breakaway: a process in it cannot start another outside it.
Result<HANDLE> makeKillOnCloseJob() {
  Owned job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return win::systemError("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
  static_assert(sizeof info == 144, "x64 layout");
  std::memset(&info, 0, sizeof info);
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info))
    return win::systemError("SetInformationJobObject");
  return job.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Job

struct Job::Impl {
  std::mutex mu;  // held by a launch from its start until the process has joined
  HANDLE handle = nullptr;
  bool closed = false;  // a launch after the close starts nothing
};

Job::Job() : impl_(std::make_unique<Impl>()) {}

Job::~Job() { close(); }

Status Job::create() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->handle) return {};
  Result<HANDLE> h = makeKillOnCloseJob();
  if (!h) return h.error();
  impl_->handle = *h;
  return {};
}

bool Job::valid() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->handle != nullptr;
}

void Job::close() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->handle) return;
  // Closing the handle alone ends the processes too, but with a status the
  // system picks (0 under Wine); ended here they show 1, as after kill().
  TerminateJobObject(impl_->handle, 1);
  CloseHandle(impl_->handle);
  impl_->handle = nullptr;
  impl_->closed = true;
}

// ---------------------------------------------------------------------------
// Process

// One pipe the shell reads. Its reader takes mu; wait() sets `closing` and
// the process's close event, which wakes a blocked reader at once, and then
// finishes the stream under mu: whatever already sits in the pipe is kept in
// `leftover` and the handle is closed, never while a read on it is in flight.
struct Stream {
  std::mutex mu;
  HANDLE pipe = nullptr;     // overlapped read end; nullptr once closed
  HANDLE ioEvent = nullptr;  // completion of the one read in flight
  std::string leftover;
  size_t leftoverAt = 0;

  ~Stream() {
    if (pipe) CloseHandle(pipe);
    if (ioEvent) CloseHandle(ioEvent);
  }

  // One overlapped read; false with *error set when it failed. A read that
  // the close event interrupts ends with ERROR_OPERATION_ABORTED unless data
  // came.
  bool readOnce(char* buf, DWORD size, DWORD* got, DWORD* error, HANDLE interrupt) {
    OVERLAPPED ov{};
    ov.hEvent = ioEvent;
    *got = 0;
    if (!ReadFile(pipe, buf, size, nullptr, &ov)) {
      DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) {
        *error = e;
        return false;
      }
      if (interrupt) {
        HANDLE events[2] = {ioEvent, interrupt};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe, &ov);
      }
    }
    // Waits for the read to complete or for its cancellation to be done:
    // the buffer and `ov` must not go away while the system may use them.
    if (!GetOverlappedResult(pipe, &ov, got, TRUE)) {
      *error = GetLastError();
      return false;
    }
    return true;
  }

  void closeLocked() {
    if (pipe) CloseHandle(pipe);
    pipe = nullptr;
  }

  // Keeps what is already in the pipe, then closes the shell's end. A
  // writer that is still around can write no more to us.
  void finishLocked() {
    if (!pipe) return;
    DWORD avail = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      std::string rest(avail, '\0');
      DWORD got = 0, error = 0;
      if (readOnce(rest.data(), avail, &got, &error, nullptr)) leftover.append(rest.data(), got);
    }
    closeLocked();
  }

  Result<size_t> read(char* buf, size_t size, const std::atomic<bool>& closing, HANDLE closeEvent) {
    if (size == 0) return failure("read: no room");
    const DWORD want = size > (1u << 30) ? (1u << 30) : DWORD(size);
    std::lock_guard<std::mutex> lock(mu);
    for (;;) {
      if (leftoverAt < leftover.size()) {
        size_t n = leftover.size() - leftoverAt;
        if (n > want) n = want;
        std::memcpy(buf, leftover.data() + leftoverAt, n);
        leftoverAt += n;
        return n;
      }
      if (!pipe) return size_t(0);
      if (closing) {
        finishLocked();
        continue;
      }
      DWORD got = 0, error = 0;
      if (readOnce(buf, want, &got, &error, closeEvent)) {
        if (got > 0) return size_t(got);
        continue;  // an empty write of the child is no end
      }
      switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
          closeLocked();  // every writer is gone
          return size_t(0);
        case ERROR_OPERATION_ABORTED:
          continue;  // wait() is closing the stream
        default:
          return win::systemError("read", error);
      }
    }
  }

  void finish() {
    std::lock_guard<std::mutex> lock(mu);
    finishLocked();
  }
};

struct Process::Impl {
  HANDLE process = nullptr;  // open until the object goes away
  DWORD pid = 0;
  // The run's own job, nested in the shell's: the server and all it starts.
  // nullptr when it could not be made; the kill then reaches the server only.
  HANDLE tree = nullptr;

  Stream out, err;
  HANDLE closeEvent = nullptr;  // manual reset, set by wait()
  std::atomic<bool> closing{false};

  ~Impl() {
    if (tree) CloseHandle(tree);  // ends whatever is left in it
    if (closeEvent) CloseHandle(closeEvent);
    if (process) CloseHandle(process);
  }

  // Ends every process of the run's job and waits until none is left; a
  // process that will not go within the bound is left to the job's close.
  void endTree() {
    if (!tree) return;
    TerminateJobObject(tree, 1);
    Owned port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
    link.CompletionKey = tree;
    link.CompletionPort = port.h;
    // Told once the last process is gone; asked after linking, so that no
    // moment is missed in between.
    const bool linked =
        port && SetInformationJobObject(tree, JobObjectAssociateCompletionPortInformation, &link, sizeof link);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      if (!QueryInformationJobObject(tree, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
          info.ActiveProcesses == 0)
        return;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return;
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED detail = nullptr;
      if (!linked) {
        Sleep(10);
      } else if (GetQueuedCompletionStatus(port.h, &message, &key, &detail, DWORD(deadline - now)) &&
                 message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        return;
      }
    }
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() = default;

namespace {

// Launch failures are told in the system's own words alone.
Error startError(DWORD code) { return failure(win::systemMessage(code)); }

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

Status checkNoNul(const SpawnSpec& spec) {
  bool bad = holdsNul(spec.program) || holdsNul(spec.workDir);
  for (const std::string& a : spec.args) bad = bad || holdsNul(a);
  for (const std::string& e : spec.env) bad = bad || holdsNul(e);
  if (bad) return startError(ERROR_INVALID_PARAMETER);
  return {};
}

// The child's three standard handles, and the shell's ends of its pipes.
struct StdHandles {
  Owned readEnd, writeEnd;  // the output pipe
  Owned errRead, errWrite;  // the error pipe, when asked for
  Owned nulIn, nulErr;
  HANDLE err = nullptr;  // errWrite or nulErr
};

// A pipe of win/pipe.h into the two ends; its error (mayPass included) as it is.
Status makePipe(Owned* readEnd, Owned* writeEnd) {
  Result<win::OutputPipe> pipe = win::makeOutputPipe();
  if (!pipe) return pipe.error();
  readEnd->h = pipe->readEnd;
  writeEnd->h = pipe->writeEnd;
  return {};
}

Status openStdHandles(const SpawnSpec& spec, StdHandles* h) {
  if (Status s = makePipe(&h->readEnd, &h->writeEnd); !s) return s;
  h->nulIn = openNul(GENERIC_READ);
  if (!h->nulIn) return startError(GetLastError());
  if (spec.pipeErrors) {
    if (Status s = makePipe(&h->errRead, &h->errWrite); !s) return s;
    h->err = h->errWrite.h;
  } else {
    h->nulErr = openNul(GENERIC_WRITE);
    if (!h->nulErr) return startError(GetLastError());
    h->err = h->nulErr.h;
  }
  return {};
}

// Inheritable copies of exactly the three handles, named in the start's
// attribute list so that the child inherits them and nothing else. The
// copies live only as long as this object, which outlives the start.
class InheritedHandles {
 public:
  Status make(const StdHandles& h) {
    in_ = inheritableCopy(h.nulIn.h);
    out_ = inheritableCopy(h.writeEnd.h);
    err_ = inheritableCopy(h.err);
    if (!in_ || !out_ || !err_) return startError(GetLastError());
    handles_[0] = in_.h, handles_[1] = out_.h, handles_[2] = err_.h;

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    memory_.resize((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return startError(GetLastError());
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof handles_,
                                   nullptr, nullptr))
      return startError(GetLastError());
    return {};
  }
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  void fill(STARTUPINFOEXW* si) const {
    si->StartupInfo.hStdInput = in_.h;
    si->StartupInfo.hStdOutput = out_.h;
    si->StartupInfo.hStdError = err_.h;
    si->lpAttributeList = list_;
  }
  // Once the child has its own copies, the shell's go.
  void close() {
    in_.reset();
    out_.reset();
    err_.reset();
  }

 private:
  Owned in_, out_, err_;
  HANDLE handles_[3] = {};
  std::vector<uint64_t> memory_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Process>> Process::spawn(const SpawnSpec& spec) {
  if (Status s = checkNoNul(spec); !s) return s.error();
  const std::wstring program = win::toUtf16(spec.program);
  const std::wstring workDir = win::toUtf16(spec.workDir);
  std::wstring commandLine = win::toUtf16(buildCommandLine(spec.args));  // may be written to
  std::vector<wchar_t> env = environmentBlock(spec.env);

  auto impl = std::make_unique<Impl>();
  impl->out.ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->err.ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl->out.ioEvent || !impl->err.ioEvent || !impl->closeEvent) return startError(GetLastError());
  // The run's own job; without one the run is contained by the shell's alone.
  impl->tree = makeKillOnCloseJob().value_or(nullptr);

  StdHandles std;
  if (Status s = openStdHandles(spec, &std); !s) return s.error();
  InheritedHandles inherited;
  if (Status s = inherited.make(std); !s) return s.error();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  inherited.fill(&si);

  // The child starts suspended and joins the jobs before its first
  // instruction, so that nothing it starts can escape them: first the
  // shell's, then its own, which thereby nests inside the shell's. The
  // shell's job lock is held from before the start until then: a close
  // either comes first, and nothing starts, or ends this process with the
  // others.
  std::unique_lock<std::mutex> jobLock;
  if (spec.job) {
    jobLock = std::unique_lock<std::mutex>(spec.job->impl_->mu);
    if (spec.job->impl_->closed) return failure("the shell is stopping; the server was not started");
  }
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
      env.data(), workDir.empty() ? nullptr : workDir.c_str(), &si.StartupInfo, &pi);
  const DWORD startCode = started ? 0 : GetLastError();
  // The child holds its own copies now; the shell keeps only the read end.
  inherited.close();
  std.writeEnd.reset();
  std.errWrite.reset();
  std.nulIn.reset();
  std.nulErr.reset();
  if (!started) return startError(startCode);
  // Containment is best effort: a launch never fails for it.
  if (spec.job && spec.job->impl_->handle) AssignProcessToJobObject(spec.job->impl_->handle, pi.hProcess);
  if (impl->tree && !AssignProcessToJobObject(impl->tree, pi.hProcess)) {
    CloseHandle(impl->tree);
    impl->tree = nullptr;
  }
  if (jobLock) jobLock.unlock();
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  if (ResumeThread(pi.hThread) == DWORD(-1)) {
    // A server that never runs would only be found out by the start timer.
    const DWORD code = GetLastError();
    CloseHandle(pi.hThread);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    return startError(code);
  }
  CloseHandle(pi.hThread);

  impl->out.pipe = std.readEnd.release();
  impl->err.pipe = std.errRead.release();

  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

int64_t Process::pid() const { return int64_t(impl_->pid); }

Result<PortHolder> Process::portHolder(int64_t port) const {
  return win::jobPortHolder(impl_->tree, impl_->pid, port);
}

void Process::kill() {
  // The results are not looked at: a second call fails on Windows and
  // succeeds under Wine, and an ended process needs nothing.
  if (impl_->tree) TerminateJobObject(impl_->tree, 1);
  TerminateProcess(impl_->process, 1);
}

Result<uint32_t> Process::wait() {
  Impl& p = *impl_;
  DWORD code = 0;
  Result<uint32_t> status = failure("the exit status is not available");
  if (WaitForSingleObject(p.process, INFINITE) != WAIT_OBJECT_0)
    status = win::systemError("WaitForSingleObject");
  else if (!GetExitCodeProcess(p.process, &code))
    status = win::systemError("GetExitCodeProcess");
  else
    status = uint32_t(code);
  p.endTree();  // what the server started ends with it
  p.closing = true;
  SetEvent(p.closeEvent);
  p.out.finish();
  p.err.finish();
  return status;
}

Result<size_t> Process::readOutput(char* buf, size_t size) {
  return impl_->out.read(buf, size, impl_->closing, impl_->closeEvent);
}

Result<size_t> Process::readErrors(char* buf, size_t size) {
  return impl_->err.read(buf, size, impl_->closing, impl_->closeEvent);
}

}  // namespace sorvek::os
