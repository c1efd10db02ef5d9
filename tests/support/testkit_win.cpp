#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <vector>

#include "testkit.h"
#include "win/utf16.h"

namespace sorvek::test {

bool processAlive(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!h) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

long openHandleCount() {
  // The system's handle table, one query; GetProcessHandleCount answers 0
  // under Wine.
  struct Entry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX
    void* object;
    ULONG_PTR pid;
    ULONG_PTR value;
    ULONG access;
    USHORT backTrace, type;
    ULONG attributes;
    ULONG reserved;
  };
  struct Table {  // SYSTEM_HANDLE_INFORMATION_EX
    ULONG_PTR count;
    ULONG_PTR reserved;
    Entry entries[1];
  };
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr LONG kLengthMismatch = LONG(0xC0000004);
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<ULONG_PTR> buf(1 << 14);
  LONG status = -1;
  ULONG got = 0;
  while (query && (status = query(kExtendedHandleInformation, buf.data(), ULONG(buf.size() * sizeof(ULONG_PTR)),
                                  &got)) == kLengthMismatch)
    buf.resize(buf.size() * 2);
  if (status == 0) {
    const auto* table = reinterpret_cast<const Table*>(buf.data());
    long n = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i)
      if (table->entries[i].pid == GetCurrentProcessId()) ++n;
    return n;
  }
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return long(n);
}

long threadCount() {
  long n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 t{};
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
void unsetEnv(const char* name) { _wputenv_s(os::win::toUtf16(name).c_str(), L""); }

}  // namespace sorvek::test
