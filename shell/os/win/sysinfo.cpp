#include "os/sysinfo.h"

#include <windows.h>

#include "win/errors.h"
#include "win/libraries.h"
#include "win/utf16.h"

namespace sorvek::os {

const Flavor hostFlavor = Flavor::Windows;

Result<std::string> executablePath() {
  // The buffer grows until the whole path fits: install folders may lie
  // beyond MAX_PATH.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return win::systemError("GetModuleFileNameW");
    if (n < buf.size()) {
      buf.resize(n);
      return win::toUtf8(buf);
    }
    if (buf.size() >= 65536) return failure("GetModuleFileNameW: the path is too long");
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> randomBytes(size_t n) {
  const win::Bcrypt& b = win::bcrypt();
  if (!b.complete()) return failure("bcrypt.dll: BCryptGenRandom is missing");
  std::string out(n, '\0');
  // The system's preferred generator, which needs no algorithm handle.
  const NTSTATUS status = b.BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), ULONG(n),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return failure(win::withHresult("BCryptGenRandom", HRESULT(status)));
  return out;
}

std::string getEnv(const char* name) {
  const std::wstring wname = win::toUtf16(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    // The size needed may grow between two calls when another thread sets it.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), DWORD(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return win::toUtf8(buf);
    }
    buf.resize(n);
  }
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  // Entries beginning with '=' (the per-drive folders) are kept as well.
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) out.push_back(win::toUtf8(e));
  FreeEnvironmentStringsW(block);
  return out;
}

int64_t currentProcessId() { return int64_t(GetCurrentProcessId()); }

LocalTime localNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace sorvek::os
