// Text at the boundary with the system: the interfaces speak UTF-8, the
// system's wide calls UTF-16 in wchar_t (base/utf.h does the conversion).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sorvek::os::win {

// UTF-8 to UTF-16. Each ill-formed subpart becomes U+FFFD. The result's
// c_str() is what a wide call takes; a NUL inside the text is kept and ends
// it there for the system, so callers that must not lose text check for it
// first.
std::wstring toUtf16(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view utf16);

// UTF-16 to UTF-8 where the text must stay the same (a path handed on):
// none when it holds an unpaired surrogate, which no UTF-8 can carry.
std::optional<std::string> exactUtf8(std::wstring_view utf16);

}  // namespace sorvek::os::win
