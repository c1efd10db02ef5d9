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

template <class F>
F sysProc(const wchar_t* dll, const char* name) {
  return reinterpret_cast<F>(systemProcAddress(dll, name));
}

}  // namespace sorvek::os::win

// A table of one system library's functions, each typed after the system's
// own declaration and looked up when the table is first used:
//   #define MY_LIST(X) X(MessageBoxW) X(FindWindowW)
//   SORVEK_SYSTEM_TABLE(User32, L"user32.dll", MY_LIST)
// declares struct User32 { decltype(&::MessageBoxW) MessageBoxW; ...
// bool complete() const; } and `const User32& user32()`-style access is
// written beside it.
#define SORVEK_SYSTEM_TABLE_MEMBER(name) \
  decltype(&::name) name = ::sorvek::os::win::sysProc<decltype(&::name)>(dll, #name);
#define SORVEK_SYSTEM_TABLE_PRESENT(name) &&name != nullptr
#define SORVEK_SYSTEM_TABLE(Type, dllName, LIST)                    \
  struct Type {                                                     \
    static constexpr const wchar_t* dll = dllName;                  \
    LIST(SORVEK_SYSTEM_TABLE_MEMBER)                                \
    bool complete() const { return true LIST(SORVEK_SYSTEM_TABLE_PRESENT); } \
  };
