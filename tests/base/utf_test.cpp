// The text codec: UTF-8, code points and UTF-16, with every ill-formed part
// replaced the way Unicode recommends.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/utf.h"

using namespace sorvek;

namespace {

// UTF-16 of well-formed code points, written here apart from the codec.
std::u16string utf16Of(std::u32string_view text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c < 0x10000) {
      out += char16_t(c);
    } else {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace

TEST(Utf, DecodingReplacesEachMaximalIllFormedSubpartOnce) {
  const struct {
    std::string in;
    std::u32string want;
    size_t replaced;  // how many U+FFFD the text gains
  } cases[] = {
      {"", U"", 0},
      {"plain", U"plain", 0},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), 0},
      {"\xC2\x80 \xDF\xBF", U"\u0080 \u07FF", 0},  // two bytes, first and last
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF", U"\u0800 \uD7FF \uE000 \uFFFF", 0},
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", U"\U00010000 \U0010FFFF", 0},
      {"C:\\Music App\\歌 曲\\🎵.txt", U"C:\\Music App\\歌 曲\\🎵.txt", 0},
      {"\xEF\xBF\xBD", U"\uFFFD", 0},  // a U+FFFD of the text itself
      // Stray continuation bytes, and bytes that start no sequence: one each.
      {"\x80", U"\uFFFD", 1},
      {"\xBF\x80", U"\uFFFD\uFFFD", 2},
      {"\xFF" "a", U"\uFFFDa", 1},
      {"\xC0 \xC1 \xF5 \xFE", U"\uFFFD \uFFFD \uFFFD \uFFFD", 4},
      // Cut sequences: the valid start counts once, wherever it is cut.
      {"\xC3", U"\uFFFD", 1},
      {"\xE6\xAD", U"\uFFFD", 1},
      {"a\xE6\xADz", U"a\uFFFDz", 1},
      {"\xE6\xAD歌", U"\uFFFD歌", 1},
      {"\xF0", U"\uFFFD", 1},
      {"\xF0\x9F", U"\uFFFD", 1},
      {"\xF0\x9F\x8E", U"\uFFFD", 1},
      {"\xF0\x9F\x8E" "a", U"\uFFFDa", 1},
      {"\xE6\xAD\xE6\xAD", U"\uFFFD\uFFFD", 2},
      // Overlong forms: no valid start, so one per byte.
      {"\xC0\xAF", U"\uFFFD\uFFFD", 2},
      {"\xC1\xBF", U"\uFFFD\uFFFD", 2},
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", 3},
      {"\xE0\x9F\xBF", U"\uFFFD\uFFFD\uFFFD", 3},
      {"\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      // Surrogates encoded in UTF-8.
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", 3},
      {"\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD", 3},
      {"\xED\xA0\xBD\xED\xBC\xB5", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 6},  // a pair
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"\xF7\xBF\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 5},
      // Unicode's own example of the practice, all kinds mixed.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    const std::u32string got = decodeUtf8(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(utf8ToUtf16(c.in), utf16Of(c.want));
    // The steps cover the text: one per code point, each at least one byte,
    // a valid one exactly the bytes of its character.
    size_t at = 0, steps = 0, replaced = 0;
    while (at < c.in.size()) {
      const Utf8Step s = decodeUtf8Step(std::string_view(c.in).substr(at));
      ASSERT_GE(s.length, 1u);
      ASSERT_LT(steps, c.want.size());
      EXPECT_EQ(s.c, c.want[steps]);
      if (s.valid) {
        EXPECT_EQ(c.in.substr(at, s.length), encodeUtf8(std::u32string(1, s.c)));
      } else {
        EXPECT_EQ(s.c, kReplacementCharacter);
        ++replaced;
      }
      at += s.length, ++steps;
    }
    EXPECT_EQ(at, c.in.size());
    EXPECT_EQ(steps, c.want.size());
    EXPECT_EQ(replaced, c.replaced);
    // Well-formed exactly when nothing was replaced (a U+FFFD of its own
    // included): only such a text names the same thing once converted.
    EXPECT_EQ(isWellFormedUtf8(c.in), c.replaced == 0);
    if (c.replaced == 0) {
      EXPECT_EQ(encodeUtf8(c.want), c.in);
      EXPECT_EQ(utf16ToUtf8(utf16Of(c.want)), c.in);
    }
  }
}

TEST(Utf, EncodingReplacesWhatNoTextHolds) {
  const struct {
    char32_t c;
    std::string want;
  } cases[] = {
      {0x0, std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},         {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},    {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendUtf8(out, c.c);
    EXPECT_EQ(out, "x" + c.want) << std::hex << uint32_t(c.c);
  }
}

TEST(Utf, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  const struct {
    std::u16string in;
    std::string want;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\x6B4C\x66F2", "歌曲"},
      {u"\xD83C\xDFB5", "🎵"},                        // a pair
      {u"\xD83C", "\xEF\xBF\xBD"},                   // lone high at the end
      {u"\xDFB5", "\xEF\xBF\xBD"},                   // lone low
      {u"a\xD83Cz", "a\xEF\xBF\xBDz"},               // high before a non-surrogate
      {u"\xDFB5\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {u"\xD83C\xD83C\xDFB5", "\xEF\xBF\xBD🎵"},       // high, then a whole pair
      {u"\xD83C\xDFB5\xDFB5", "🎵\xEF\xBF\xBD"},       // a whole pair, then low
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.in), c.want) << ::testing::PrintToString(c.want);
}

TEST(Utf, Utf16IsWellFormedWithoutAnUnpairedSurrogate) {
  const struct {
    std::u16string in;
    bool wellFormed;
  } cases[] = {
      {u"", true},
      {u"C:\\Music\\\x6B4C \x66F2", true},
      {u"\xFFFD", true},                  // a U+FFFD of the text itself
      {u"\xD83C\xDFB5", true},            // a pair
      {u"\xD800\xDC00\xDBFF\xDFFF", true},  // the first and the last pair
      {std::u16string(u"a\0b", 3), true},
      {u"\xD83C", false},                 // lone high at the end
      {u"\xDFB5", false},                 // lone low
      {u"a\xD83Cz", false},               // high before a non-surrogate
      {u"\xDFB5\xD83C", false},           // reversed pair
      {u"\xD83C\xD83C\xDFB5", false},     // high, then a whole pair
      {u"\xD83C\xDFB5\xDFB5", false},     // a whole pair, then low
      {u"C:\\bad\xD800\\x", false},      // a folder's name in a path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(utf16ToUtf8(c.in)));
    EXPECT_EQ(isWellFormedUtf16(c.in), c.wellFormed);
    // What is well-formed comes back unchanged through UTF-8; nothing else does.
    EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(c.in)) == c.in, c.wellFormed);
  }
}

TEST(Utf, EveryScalarValueRoundTrips) {
  std::u32string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all += c;
  const std::string utf8 = encodeUtf8(all);
  EXPECT_EQ(utf8.size(), 0x7Fu + 2 * 0x780u + 3 * (0xF800u - 0x800u) + 4 * 0x100000u);
  EXPECT_TRUE(decodeUtf8(utf8) == all);
  const std::u16string utf16 = utf8ToUtf16(utf8);
  EXPECT_TRUE(utf16 == utf16Of(all));
  EXPECT_TRUE(utf16ToUtf8(utf16) == utf8);
  EXPECT_TRUE(isWellFormedUtf8(utf8));
  EXPECT_TRUE(isWellFormedUtf16(utf16));
}
