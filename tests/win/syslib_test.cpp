// System libraries loaded by name at run time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win/syslib.h"
#include "win/utf16.h"

using namespace sorvek::os::win;

namespace {

// Folds ASCII letters only; other characters stay as they are.
std::wstring lower(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return s;
}

}  // namespace

TEST(SystemLibrary, ComesFromTheSystemFolder) {
  HMODULE m = systemLibrary(L"ws2_32.dll");
  ASSERT_NE(m, nullptr);
  wchar_t file[MAX_PATH], system[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(m, file, MAX_PATH), 0u);
  // On success the count leaves out the closing NUL, so std::wstring(system, n) is exactly the
  // folder's path.
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  // Windows paths ignore case, so "C:\Windows\System32" and "C:\WINDOWS\system32" must compare
  // equal here.
  EXPECT_EQ(lower(file), lower(std::wstring(system, n) + L"\\ws2_32.dll"));
  EXPECT_EQ(systemLibrary(L"ws2_32.dll"), m);
}

TEST(SystemLibrary, MissingLibraryOrExportGivesNull) {
  EXPECT_EQ(systemLibrary(L"sorvek-no-such-library.dll"), nullptr);
  // The missing library has to come back as null here too, not as a lookup in some other module.
  EXPECT_EQ(systemProcAddress(L"sorvek-no-such-library.dll", "Anything"), nullptr);
  EXPECT_EQ(systemProcAddress(L"kernel32.dll", "SorvekNoSuchExport"), nullptr);
}

TEST(SystemLibrary, FirstUseFromManyThreadsAgrees) {
  using Fn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  // Sized before the threads start: each writes its own element, so no lock is needed and nothing
  // reallocates.
  std::vector<Fn> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = sysProc<Fn>(L"shell32.dll", "CommandLineToArgvW"); });
  // The joins make every write visible to the checks below.
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (Fn f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_EQ(reinterpret_cast<void*>(seen[0]),
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32.dll"),
                                                   "CommandLineToArgvW")));
}
