/*
 * Converts text between UTF-8, UTF-16 and code points, and checks whether it is well formed.
 * decodeUtf8Step reads one sequence at a time and reports how many bytes it took, at least one, so
 * the loops built on it end whatever the input. The converters put the replacement character where
 * input is malformed and carry on; the two checks stop at the first fault.
 */
#include "base/utf.h"

#include <cstdint>

namespace sorvek {
namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
  } else {
    // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten 0x200 give
    // 0xDE00.
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

// in must hold at least one byte, as the first is read unchecked; the callers' loops ensure it.
Utf8Step decodeUtf8Step(std::string_view in) {
  const uint8_t b = uint8_t(in[0]);
  if (b < 0x80) return {b, 1, true};
  // Length of the sequence and the allowed range of its second byte, which
  // excludes overlong forms, surrogates and values above U+10FFFF.
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};  // starts no sequence
  }
  size_t k = 1;
  for (; k < len && k < in.size(); ++k) {
    const uint8_t t = uint8_t(in[k]);
    // The bytes E2 82 41 break off at k = 2: one replacement stands for E2 82, and 41 is left to
    // be decoded on its own.
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
    c = (c << 6) | (t & 0x3F);
  }
  if (k == len) return {c, len, true};
  return {kReplacementCharacter, k, false};  // the valid start of a sequence counts once
}

std::u32string decodeUtf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const Utf8Step s = decodeUtf8Step(in.substr(i));
    out += s.c;
    i += s.length;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // UTF-8 has no form for a surrogate or a value above U+10FFFF; utf16ToUtf8 relies on this for
  // its unpaired units.
  if (isSurrogate(c) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string encodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) appendUtf8(out, c);
  return out;
}

std::u16string utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // No sequence gives more units than it has bytes (four bytes make two units), so this room
  // suffices.
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const Utf8Step s = decodeUtf8Step(in.substr(i));
    appendUtf16(out, s.c);
    i += s.length;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size() * 3 / 2);
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
      const char32_t v = in[i + 1];
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++i skips the low half,
        // which would otherwise come out again as U+FFFD.
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUtf8(out, u);  // a surrogate left here is unpaired: U+FFFD
  }
  return out;
}

bool isWellFormedUtf8(std::string_view in) {
  for (size_t i = 0; i < in.size();) {
    const Utf8Step s = decodeUtf8Step(in.substr(i));
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

bool isWellFormedUtf16(std::u16string_view in) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (!isSurrogate(in[i])) continue;
    // A high surrogate followed by a low one is a pair; any other is unpaired.
    if (in[i] > 0xDBFF || i + 1 == in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
    ++i;
  }
  return true;
}

}  // namespace sorvek
