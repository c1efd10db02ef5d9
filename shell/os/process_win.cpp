#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "launch.h"
#include "process.h"
#include "win/utf16.h"

namespace sorvek::os {
namespace {

// The system's own words for an error code, without the line break that
// ends them.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) out = win::toUtf8(std::wstring_view(text, n));
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) out = "system error " + std::to_string(code);
  return out;
}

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

// The output pipe: the shell's end is an overlapped server end of a named
// pipe, so that a blocked read can be given up without closing the handle
// under it; the child's end is an ordinary synchronous client handle, as
// CreatePipe would make it. Neither is inheritable.
bool makeOutputPipe(Owned* readEnd, Owned* writeEnd, DWORD* error) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER tick;
  QueryPerformanceCounter(&tick);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\sorvek-output-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter++) + L"-" +
                              std::to_wstring(tick.QuadPart);
    // Made by this call or not at all: nobody else may own the name first.
    Owned server(CreateNamedPipeW(name.c_str(),
                                  PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                      FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                      PIPE_REJECT_REMOTE_CLIENTS,
                                  1, 4096, 4096, 0, nullptr));
    if (!server) {
      *error = GetLastError();
      if (*error == ERROR_ACCESS_DENIED || *error == ERROR_PIPE_BUSY) continue;  // name taken
      return false;
    }
    // Reading attributes lets the child ask what its standard output is.
    Owned client(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!client) {
      *error = GetLastError();
      return false;
    }
    readEnd->h = server.release();
    writeEnd->h = client.release();
    return true;
  }
  return false;
}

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

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------------------
// Job

struct Job::Impl {
  std::mutex mu;  // held by a launch from its start until the process has joined
  HANDLE handle = nullptr;
  bool closed = false;  // a launch after the close starts nothing
};

Job::Job() : impl(std::make_unique<Impl>()) {}

Job::~Job() { close(); }

bool Job::create() {
  std::lock_guard<std::mutex> lock(impl->mu);
  if (impl->handle) return true;
  HANDLE h = CreateJobObjectW(nullptr, nullptr);
  if (!h) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
  static_assert(sizeof info == 144, "x64 layout");
  std::memset(&info, 0, sizeof info);
  // Closing the last handle ends every process in the job; a process may
  // still start others outside it on purpose.
  info.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    CloseHandle(h);
    return false;
  }
  impl->handle = h;
  return true;
}

bool Job::valid() const {
  std::lock_guard<std::mutex> lock(impl->mu);
  return impl->handle != nullptr;
}

void Job::close() {
  std::lock_guard<std::mutex> lock(impl->mu);
  if (!impl->handle) return;
  // Closing the handle alone ends the processes too, but with a status the
  // system picks (0 under Wine); ended here they show 1, as after kill().
  TerminateJobObject(impl->handle, 1);
  CloseHandle(impl->handle);
  impl->handle = nullptr;
  impl->closed = true;
}

// ---------------------------------------------------------------------------
// Process

struct Process::Impl {
  HANDLE process = nullptr;  // open until the object goes away
  DWORD pid = 0;

  // The output. Readers take readMu; wait() sets `closing` and the event,
  // which wakes a blocked reader at once, and then finishes the output under
  // readMu: whatever already sits in the pipe is kept in `leftover` and the
  // handle is closed, never while a read on it is in flight.
  std::mutex readMu;
  HANDLE out = nullptr;         // overlapped read end; nullptr once closed
  HANDLE ioEvent = nullptr;     // completion of the one read in flight
  HANDLE closeEvent = nullptr;  // manual reset, set by wait()
  std::atomic<bool> closing{false};
  std::string leftover;
  size_t leftoverAt = 0;

  ~Impl() {
    if (out) CloseHandle(out);
    if (ioEvent) CloseHandle(ioEvent);
    if (closeEvent) CloseHandle(closeEvent);
    if (process) CloseHandle(process);
  }

  // One overlapped read; false with *error set when it failed. A read that
  // wait() interrupts ends with ERROR_OPERATION_ABORTED unless data came.
  bool readOnce(char* buf, DWORD size, DWORD* got, DWORD* error, bool interruptible) {
    OVERLAPPED ov{};
    ov.hEvent = ioEvent;
    *got = 0;
    if (!ReadFile(out, buf, size, nullptr, &ov)) {
      DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) {
        *error = e;
        return false;
      }
      if (interruptible) {
        HANDLE events[2] = {ioEvent, closeEvent};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
          CancelIoEx(out, &ov);
      }
    }
    // Waits for the read to complete or for its cancellation to be done:
    // the buffer and `ov` must not go away while the system may use them.
    if (!GetOverlappedResult(out, &ov, got, TRUE)) {
      *error = GetLastError();
      return false;
    }
    return true;
  }

  void closeOutputLocked() {
    if (out) CloseHandle(out);
    out = nullptr;
  }

  // Keeps what is already in the pipe, then closes the shell's end. A
  // grandchild that still holds the other end can write no more to us.
  void finishOutputLocked() {
    if (!out) return;
    DWORD avail = 0;
    if (PeekNamedPipe(out, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      std::string rest(avail, '\0');
      DWORD got = 0, error = 0;
      if (readOnce(rest.data(), avail, &got, &error, false)) leftover.append(rest.data(), got);
    }
    closeOutputLocked();
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() = default;

std::unique_ptr<Process> Process::spawn(const SpawnSpec& spec, std::string* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = systemMessage(code);
    return nullptr;
  };
  if (holdsNul(spec.program) || holdsNul(spec.workDir)) return fail(ERROR_INVALID_PARAMETER);
  for (const std::string& a : spec.args)
    if (holdsNul(a)) return fail(ERROR_INVALID_PARAMETER);
  for (const std::string& e : spec.env)
    if (holdsNul(e)) return fail(ERROR_INVALID_PARAMETER);

  const std::wstring program = win::toUtf16(spec.program);
  const std::wstring workDir = win::toUtf16(spec.workDir);
  std::wstring commandLine = win::toUtf16(buildCommandLine(spec.args));  // may be written to
  std::vector<wchar_t> env = environmentBlock(spec.env);

  auto impl = std::make_unique<Impl>();
  impl->ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl->closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl->ioEvent || !impl->closeEvent) return fail(GetLastError());

  Owned readEnd, writeEnd;
  DWORD pipeError = 0;
  if (!makeOutputPipe(&readEnd, &writeEnd, &pipeError)) return fail(pipeError);
  Owned nulIn = openNul(GENERIC_READ);
  if (!nulIn) return fail(GetLastError());
  Owned nulErr;
  HANDLE errHandle;
  if (spec.stderrFile && spec.stderrFile->valid()) {
    errHandle = reinterpret_cast<HANDLE>(spec.stderrFile->native());
  } else {
    nulErr = openNul(GENERIC_WRITE);
    if (!nulErr) return fail(GetLastError());
    errHandle = nulErr.h;
  }

  // Exactly these three are inherited. The list must hold inheritable
  // handles; the copies exist only for the duration of the call.
  Owned inheritIn = inheritableCopy(nulIn.h);
  Owned inheritOut = inheritableCopy(writeEnd.h);
  Owned inheritErr = inheritableCopy(errHandle);
  if (!inheritIn || !inheritOut || !inheritErr) return fail(GetLastError());
  HANDLE inherited[3] = {inheritIn.h, inheritOut.h, inheritErr.h};

  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<uint64_t> listMemory((listSize + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return fail(GetLastError());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { DeleteProcThreadAttributeList(l); }
  } listGuard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return fail(GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = inheritIn.h;
  si.StartupInfo.hStdOutput = inheritOut.h;
  si.StartupInfo.hStdError = inheritErr.h;
  si.lpAttributeList = list;

  // The child starts suspended and joins the job before its first
  // instruction, so that nothing it starts can escape the job. The job's
  // lock is held from before the start until then: a close either comes
  // first, and nothing starts, or ends this process with the others.
  std::unique_lock<std::mutex> jobLock;
  if (spec.job) {
    jobLock = std::unique_lock<std::mutex>(spec.job->impl->mu);
    if (spec.job->impl->closed) {
      if (error) *error = "the shell is stopping; the server was not started";
      return nullptr;
    }
  }
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
      env.data(), workDir.empty() ? nullptr : workDir.c_str(), &si.StartupInfo, &pi);
  const DWORD startError = started ? 0 : GetLastError();
  // The child holds its own copies now; the shell keeps only the read end.
  inheritIn.reset();
  inheritOut.reset();
  inheritErr.reset();
  writeEnd.reset();
  nulIn.reset();
  nulErr.reset();
  if (!started) return fail(startError);
  // Containment is best effort: a launch never fails for it.
  if (spec.job && spec.job->impl->handle) AssignProcessToJobObject(spec.job->impl->handle, pi.hProcess);
  if (jobLock) jobLock.unlock();
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  impl->out = readEnd.release();

  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

int64_t Process::pid() const { return int64_t(impl_->pid); }

void Process::kill() {
  // The result is not looked at: a second call fails on Windows and
  // succeeds under Wine, and an ended process needs nothing.
  TerminateProcess(impl_->process, 1);
}

int64_t Process::wait() {
  int64_t status = -1;
  DWORD code = 0;
  if (WaitForSingleObject(impl_->process, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(impl_->process, &code))
    status = int64_t(code);
  impl_->closing = true;
  SetEvent(impl_->closeEvent);
  std::lock_guard<std::mutex> lock(impl_->readMu);
  impl_->finishOutputLocked();
  return status;
}

long Process::readOutput(char* buf, size_t size) {
  Impl& p = *impl_;
  if (size == 0) return -1;
  const DWORD want = size > (1u << 30) ? (1u << 30) : DWORD(size);
  std::lock_guard<std::mutex> lock(p.readMu);
  for (;;) {
    if (p.leftoverAt < p.leftover.size()) {
      size_t n = p.leftover.size() - p.leftoverAt;
      if (n > want) n = want;
      std::memcpy(buf, p.leftover.data() + p.leftoverAt, n);
      p.leftoverAt += n;
      return long(n);
    }
    if (!p.out) return 0;
    if (p.closing) {
      p.finishOutputLocked();
      continue;
    }
    DWORD got = 0, error = 0;
    if (p.readOnce(buf, want, &got, &error, true)) {
      if (got > 0) return long(got);
      continue;  // an empty write of the child is no end
    }
    switch (error) {
      case ERROR_BROKEN_PIPE:
      case ERROR_PIPE_NOT_CONNECTED:
        p.closeOutputLocked();  // every writer is gone
        return 0;
      case ERROR_OPERATION_ABORTED:
        continue;  // wait() is closing the output
      default:
        return -1;
    }
  }
}

}  // namespace sorvek::os
