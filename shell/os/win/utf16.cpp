#include "win/utf16.h"

#include <cstdint>

namespace sorvek::os::win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void putUtf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += wchar_t(c);
  } else {
    c -= 0x10000;
    out += wchar_t(0xD800 + (c >> 10));
    out += wchar_t(0xDC00 + (c & 0x3FF));
  }
}

void putUtf8(std::string& out, char32_t c) {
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

}  // namespace

std::wstring toUtf16(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = uint8_t(in[i]);
    if (b < 0x80) {
      out += wchar_t(b);
      ++i;
      continue;
    }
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
      out += wchar_t(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < in.size(); ++k) {
      const uint8_t t = uint8_t(in[i + k]);
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
      c = (c << 6) | (t & 0x3F);
    }
    if (k == len) {
      putUtf16(out, c);
    } else {
      out += wchar_t(kReplacement);  // the valid start of a sequence counts once
    }
    i += k;
  }
  return out;
}

std::string toUtf8(std::wstring_view in) {
  std::string out;
  out.reserve(in.size() * 3 / 2);
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t u = char16_t(in[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
      const char32_t v = char16_t(in[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    putUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  return out;
}

}  // namespace sorvek::os::win
