/*
 * Turns Win32 error codes and HRESULTs into text and Error values; systemError() builds on
 * systemMessage() and also marks the codes that a later attempt may not meet again.
 */
#include "win/errors.h"

#include <cstdio>

#include "win/utf16.h"

namespace sorvek::os::win {

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree below. Inserts such as %1 stay as they are, since no arguments are given.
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

Error systemError(const std::string& what, DWORD code) {
  Error e = failure(what + ": " + systemMessage(code));
  e.mayPass = code == ERROR_PIPE_BUSY || code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
              code == ERROR_NO_SYSTEM_RESOURCES || code == ERROR_COMMITMENT_LIMIT ||
              code == ERROR_TOO_MANY_OPEN_FILES;
  return e;
}

std::string withHresult(const std::string& what, HRESULT hr) {
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return what + " (" + code + ")";
}

}  // namespace sorvek::os::win
