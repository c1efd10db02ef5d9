// System libraries beyond kernel32, loaded by name from the system folder at
// first use, so that the executable imports nothing but kernel32 and the C
// runtime, and a library dropped next to it is never picked up instead.
#pragma once
#include <windows.h>

namespace sorvek::os::win {

// The module of a library in the system folder ("ws2_32.dll"), loaded once
// and kept for the life of the process; nullptr when it cannot be loaded.
HMODULE systemLibrary(const wchar_t* dll);

// An export of a system library, looked up once per (library, name) and
// remembered; nullptr when the library or the export is missing. Any thread.
void* systemProcAddress(const wchar_t* dll, const char* name);

// The same export as a typed function pointer:
//   static const auto closesocket_ =
//       sysProc<decltype(&::closesocket)>(L"ws2_32.dll", "closesocket");
template <class F>
F sysProc(const wchar_t* dll, const char* name) {
  return reinterpret_cast<F>(systemProcAddress(dll, name));
}

}  // namespace sorvek::os::win
