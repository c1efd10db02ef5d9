#include "win/utf16.h"

#include "base/utf.h"

namespace sorvek::os::win {

// wchar_t is one UTF-16 code unit on Windows, so the texts copy unit by unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring toUtf16(std::string_view utf8) {
  const std::u16string units = utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string toUtf8(std::wstring_view utf16) {
  return utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

std::optional<std::string> exactUtf8(std::wstring_view utf16) {
  const std::u16string units(utf16.begin(), utf16.end());
  if (!isWellFormedUtf16(units)) return std::nullopt;
  return utf16ToUtf8(units);
}

}  // namespace sorvek::os::win
