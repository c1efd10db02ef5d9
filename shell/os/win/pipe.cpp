#include "win/pipe.h"

#include <atomic>

#include "win/errors.h"
#include "win/security.h"

namespace sorvek::os::win {

std::wstring uniquePipeName() {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER tick;
  QueryPerformanceCounter(&tick);
  return L"\\\\.\\pipe\\sorvek-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter++) + L"-" + std::to_wstring(tick.QuadPart);
}

Result<OutputPipe> makeOutputPipe(const std::function<std::wstring()>& nextName) {
  // A pipe with the default DACL lets other users open it, and so write a
  // server's output or take its one connection before the shell does.
  UserOnlySecurity security;
  if (Status s = security.make(); !s) return s.error();
  DWORD code = 0;
  for (int attempt = 0; attempt < kPipeNameAttempts; ++attempt) {
    const std::wstring name = nextName();
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     4096, 4096, 0, security.attributes());
    if (server == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      // The name exists already (Windows says access denied, Wine busy).
      if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) continue;
      return failure(systemMessage(code));
    }
    // Reading attributes lets the child ask what its standard output is.
    HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      CloseHandle(server);  // and with it whoever connected first
      // Another process of this user opened the one instance first.
      if (code == ERROR_PIPE_BUSY) continue;
      return failure(systemMessage(code));
    }
    return OutputPipe{server, client};
  }
  Error taken = failure(systemMessage(code));
  taken.mayPass = true;
  return taken;
}

}  // namespace sorvek::os::win
