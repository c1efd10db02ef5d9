// The system's handle table, as ntdll reports it, for the Windows test kit
// and the fixture: one query lists every handle of this process, where
// GetProcessHandleCount answers 0 under Wine and probing each possible value
// takes half a second there.
#pragma once
#include <windows.h>

#include <optional>
#include <vector>

namespace sorvek::test {

struct NtHandleEntry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX
  void* object;
  ULONG_PTR pid;
  ULONG_PTR value;
  ULONG access;
  USHORT backTrace, type;
  ULONG attributes;
  ULONG reserved;
};

struct NtHandleTable {  // SYSTEM_HANDLE_INFORMATION_EX
  ULONG_PTR count;
  ULONG_PTR reserved;
  NtHandleEntry entries[1];
};

inline constexpr ULONG kNtHandleInherit = 0x2;  // in NtHandleEntry::attributes

// This process's entries of the table; nothing when the system does not
// answer the query.
inline std::optional<std::vector<NtHandleEntry>> ownHandleEntries() {
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr LONG kLengthMismatch = LONG(0xC0000004);
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<ULONG_PTR> buf(1 << 14);
  LONG status = -1;
  ULONG got = 0;
  while (query && (status = query(kExtendedHandleInformation, buf.data(),
                                  ULONG(buf.size() * sizeof(ULONG_PTR)), &got)) == kLengthMismatch)
    buf.resize(buf.size() * 2);
  if (status != 0) return std::nullopt;
  const auto* table = reinterpret_cast<const NtHandleTable*>(buf.data());
  const ULONG_PTR self = GetCurrentProcessId();
  std::vector<NtHandleEntry> out;
  for (ULONG_PTR i = 0; i < table->count; ++i)
    if (table->entries[i].pid == self) out.push_back(table->entries[i]);
  return out;
}

}  // namespace sorvek::test
