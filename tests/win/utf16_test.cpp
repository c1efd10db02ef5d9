// Text conversion at the boundary with the system's wide calls.
#include <gtest/gtest.h>

#include "win/utf16.h"

using sorvek::os::win::toUtf16;
using sorvek::os::win::toUtf8;

TEST(Utf16, ToUtf8ReplacesUnpairedSurrogates) {
  const struct {
    std::wstring in;
    std::string want;
  } cases[] = {
      {L"", ""},
      {L"plain", "plain"},
      {L"\x6B4C\x66F2", "歌曲"},
      {L"\xD83C\xDFB5", "🎵"},                        // a pair
      {L"\xD83C", "\xEF\xBF\xBD"},                   // lone high at the end
      {L"\xDFB5", "\xEF\xBF\xBD"},                   // lone low
      {L"a\xD83Cz", "a\xEF\xBF\xBDz"},               // high before a non-surrogate
      {L"\xDFB5\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {L"\xD83C\xD83C\xDFB5", "\xEF\xBF\xBD🎵"},       // high, then a whole pair
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8(c.in), c.want) << ::testing::PrintToString(c.want);
}

TEST(Utf16, ToUtf16ReplacesEachIllFormedPartOnce) {
  const struct {
    std::string in;
    std::wstring want;
  } cases[] = {
      {"", L""},
      {"C:\\Music App\\歌 曲\\🎵.txt", L"C:\\Music App\\\x6B4C \x66F2\\\xD83C\xDFB5.txt"},
      {"\x80", L"\xFFFD"},                  // a lone continuation byte
      {"a\xE6\xADz", L"a\xFFFDz"},           // a cut sequence counts once
      {"\xE6\xAD", L"\xFFFD"},               // cut at the end
      {"\xC0\xAF", L"\xFFFD\xFFFD"},         // overlong '/'
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x8E", L"\xFFFD"},
      {"\xFF" "a", L"\xFFFD" L"a"},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf16(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(Utf16, EveryScalarValueRoundTrips) {
  std::wstring all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += wchar_t(c);
    } else {
      all += wchar_t(0xD800 + ((c - 0x10000) >> 10));
      all += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  EXPECT_TRUE(toUtf16(toUtf8(all)) == all);
}
