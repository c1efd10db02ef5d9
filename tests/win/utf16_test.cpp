// Text conversion at the boundary with the system's wide calls: the wchar_t
// texts carry every UTF-16 unit (the rules themselves are tests/base/utf_test).
#include <gtest/gtest.h>

#include <optional>

#include "win/utf16.h"

using sorvek::os::win::toUtf16;
using sorvek::os::win::toUtf8;

TEST(Utf16, WideTextsCarryEveryUnit) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"C:\\歌 曲\\🎵.txt", L"C:\\\x6B4C \x66F2\\\xD83C\xDFB5.txt"},  // a pair outside the basic plane
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},           // a NUL inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUtf16(c.utf8), c.wide) << ::testing::PrintToString(c.utf8);
    EXPECT_EQ(toUtf8(c.wide), c.utf8) << ::testing::PrintToString(c.utf8);
  }
}

TEST(Utf16, ExactUtf8OnlyForTextsWithoutUnpairedSurrogates) {
  using sorvek::os::win::exactUtf8;
  const struct {
    std::wstring wide;
    std::optional<std::string> utf8;
  } cases[] = {
      {L"C:\\Users\\li\\\x6B4C \x66F2", "C:\\Users\\li\\歌 曲"},
      {L"D:\\\xD83C\xDFB5 & \xFFFD", "D:\\🎵 & \xEF\xBF\xBD"},  // a pair, and a U+FFFD of the name itself
      {L"C:\\bad\xD800", std::nullopt},                       // lone high at the end
      {L"C:\\bad\xDC00\\x", std::nullopt},                    // lone low inside
      {L"C:\\\xDFB5\xD83C", std::nullopt},                    // reversed pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.wide));
    EXPECT_EQ(exactUtf8(c.wide), c.utf8);
    if (c.utf8) {
      EXPECT_EQ(toUtf16(*c.utf8), c.wide);  // the same path again
    }
  }
}
