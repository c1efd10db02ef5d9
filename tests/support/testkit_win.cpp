/*
 * Answers the same questions as the POSIX side from system snapshots, process handles and the
 * handle table. The two snapshot walks see the entire system and filter by this process's id. The
 * descriptor and FIFO helpers have no counterpart here and report failure at once.
 */
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <vector>

#include "nt_handles.h"
#include "testkit.h"
#include "win/utf16.h"

namespace sorvek::test {

bool processAlive(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!h) return false;
  // A process handle becomes signaled when the process ends, so a wait of zero that times out
  // means it still runs. This also tells apart an ended process whose object is kept by someone's
  // open handle.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

long openHandleCount() {
  // The handle table first: GetProcessHandleCount answers 0 under Wine.
  if (auto own = ownHandleEntries()) return long(own->size());
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return long(n);
}

long threadCount() {
  long n = 0;
  // The process id argument has no effect on a thread snapshot, hence the owner check in the loop.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 t{};
  // Must be set before the first call, which fails on a wrong size.
  t.dwSize = sizeof t;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

long long memoryBytes() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m))
    return -1;
  return (long long)m.PagefileUsage;  // the private commit; PrivateUsage is 0 under Wine
}

std::vector<long> childProcesses() {
  std::vector<long> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W p{};
  p.dwSize = sizeof p;
  // The recorded parent id stays after a child has ended, and a child can end after the snapshot,
  // so each match is checked again with processAlive.
  for (BOOL ok = Process32FirstW(snap, &p); ok; ok = Process32NextW(snap, &p))
    if (p.th32ParentProcessID == GetCurrentProcessId() && processAlive(long(p.th32ProcessID)))
      out.push_back(long(p.th32ProcessID));
  CloseHandle(snap);
  return out;
}

int openForWriting(const std::string&) { return -1; }
long writeSome(int, const std::string&) { return -1; }
void closeDescriptor(int) {}

bool makeFifo(const fs::path&) { return false; }

// Text as UTF-8, whatever the process's code page.
void setEnv(const char* name, const char* value) {
  _wputenv_s(os::win::toUtf16(name).c_str(), os::win::toUtf16(value).c_str());
}
// An empty value makes _wputenv_s remove the variable, so setEnv with "" also removes it here,
// while on Linux it leaves an empty variable.
void unsetEnv(const char* name) { _wputenv_s(os::win::toUtf16(name).c_str(), L""); }

}  // namespace sorvek::test
