#include "win/errors.h"

#include <cstdio>

#include "win/utf16.h"

namespace sorvek::os::win {

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) out = toUtf8(std::wstring_view(text, n));
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) out = "system error " + std::to_string(code);
  return out;
}

Error systemError(const std::string& what, DWORD code) { return failure(what + ": " + systemMessage(code)); }

std::string withHresult(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return what + " (" + code + ")";
}

}  // namespace sorvek::os::win
