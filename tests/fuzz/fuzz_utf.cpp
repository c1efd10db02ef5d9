// The text codec against a model of its rules: any bytes decode to exactly
// the code points of the model, in which a maximal ill-formed subpart is the
// longest start of some well-formed sequence (one byte when none starts
// there) and becomes one U+FFFD. What decoding gives encodes to valid UTF-8
// that decodes to itself; valid UTF-8 comes back unchanged through code
// points and through UTF-16; and UTF-16 (the same bytes read as units) comes
// back from UTF-8 with each unpaired surrogate as U+FFFD.
//
// Input: the text, read both as UTF-8 and as little-endian UTF-16 units.
#include <string>

#include "base/utf.h"
#include "fuzz_check.h"

namespace {

// Whether bytes could begin a well-formed sequence: the lead byte's pattern
// sets the length n, and the bits given so far leave a range of code points,
// which must meet the ones UTF-8 writes in exactly n bytes.
bool startsWellFormed(std::string_view b, char32_t* value) {
  const unsigned char lead = b[0];
  const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (n == 0 || b.size() > n) return false;
  char32_t v = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < b.size(); ++k) {
    if ((static_cast<unsigned char>(b[k]) & 0xC0) != 0x80) return false;
    v = (v << 6) | (static_cast<unsigned char>(b[k]) & 0x3F);
  }
  const int free = int(6 * (n - b.size()));
  const char32_t lo = v << free, hi = lo | ((char32_t(1) << free) - 1);
  const char32_t first[] = {0, 0, 0x80, 0x800, 0x10000}, last[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  const bool meets = hi >= first[n] && lo <= last[n] && !(lo >= 0xD800 && hi <= 0xDFFF);
  if (meets && b.size() == n) *value = v;
  return meets;
}

std::u32string modelDecode(std::string_view in) {
  std::u32string out;
  for (size_t i = 0; i < in.size();) {
    size_t longest = 0;
    char32_t value = 0xFFFFFFFF;
    for (size_t p = 1; p <= 4 && i + p <= in.size(); ++p)
      if (startsWellFormed(in.substr(i, p), &value)) longest = p;
    const bool whole = longest > 0 && value != 0xFFFFFFFF;
    out += whole ? value : sorvek::kReplacementCharacter;
    i += longest > 0 ? longest : 1;
  }
  return out;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A high surrogate pairs with a low one right after it, a low one with a high
// one right before it; every other surrogate is unpaired.
std::u16string modelRepair(std::u16string_view in) {
  std::u16string out(in);
  for (size_t i = 0; i < in.size(); ++i) {
    const bool paired = (isHigh(in[i]) && i + 1 < in.size() && isLow(in[i + 1])) ||
                        (isLow(in[i]) && i > 0 && isHigh(in[i - 1]));
    if ((isHigh(in[i]) || isLow(in[i])) && !paired) out[i] = char16_t(sorvek::kReplacementCharacter);
  }
  return out;
}

std::string shownUnits(std::u16string_view u) {
  std::string out;
  for (char16_t c : u) out += std::to_string(unsigned(c)) + " ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sorvek;
  const std::string_view in = fuzz::bytes(data, size);

  const std::u32string decoded = decodeUtf8(in);
  FUZZ_CHECK(decoded == modelDecode(in), "[%s]", fuzz::shown(in).c_str());
  const std::string encoded = encodeUtf8(decoded);
  FUZZ_CHECK(fuzz::validUtf8(encoded), "[%s] encodes to [%s]", fuzz::shown(in).c_str(), fuzz::shown(encoded).c_str());
  FUZZ_CHECK(decodeUtf8(encoded) == decoded, "[%s]", fuzz::shown(in).c_str());
  FUZZ_CHECK(utf8ToUtf16(in) == utf8ToUtf16(encoded), "[%s]", fuzz::shown(in).c_str());
  if (fuzz::validUtf8(in)) {
    FUZZ_CHECK(encoded == in, "[%s] comes back as [%s]", fuzz::shown(in).c_str(), fuzz::shown(encoded).c_str());
    FUZZ_CHECK(utf16ToUtf8(utf8ToUtf16(in)) == in, "[%s]", fuzz::shown(in).c_str());
  }

  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units += char16_t(data[i] | data[i + 1] << 8);
  const std::string fromUnits = utf16ToUtf8(units);
  FUZZ_CHECK(fuzz::validUtf8(fromUnits), "units %s", shownUnits(units).c_str());
  FUZZ_CHECK(utf8ToUtf16(fromUnits) == modelRepair(units), "units %s", shownUnits(units).c_str());
  return 0;
}
