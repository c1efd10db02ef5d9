// Unicode text in its three forms: UTF-8 (what the shell speaks), code
// points, and UTF-16 (what Windows' wide calls and names take). Decoding never
// fails: what is not a character becomes U+FFFD, so text from outside (file
// names, the environment, a server's output) always converts; where the
// exact text matters (a path handed on), isWellFormed* tells first.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace sorvek {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The first step of decoding a non-empty UTF-8 text: the character at its
// start and its length in bytes, or, when the text does not start with a
// well-formed character, U+FFFD for its maximal ill-formed subpart (as
// Unicode defines it: the longest start of a well-formed sequence there, or
// the one byte that starts none). Each subpart counts once, so a cut
// sequence is one U+FFFD, an overlong, an encoded surrogate or a value
// above U+10FFFF one per byte.
struct Utf8Step {
  char32_t c;
  size_t length;  // at least 1
  bool valid;     // false: c is the replacement for an ill-formed subpart
};
Utf8Step decodeUtf8Step(std::string_view utf8);

// The code points of a UTF-8 text, each ill-formed subpart as U+FFFD.
std::u32string decodeUtf8(std::string_view utf8);

// UTF-8 of one code point; a surrogate or a value above U+10FFFF, which no
// well-formed text holds, becomes U+FFFD.
void appendUtf8(std::string& out, char32_t c);
std::string encodeUtf8(std::u32string_view codePoints);

// UTF-8 to UTF-16, each ill-formed subpart as U+FFFD (as decodeUtf8). A NUL
// inside the text is kept.
std::u16string utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// Whether a text is well-formed: UTF-8 without an ill-formed subpart, UTF-16
// without an unpaired surrogate. Only such a text converts without U+FFFD,
// so only a name that is well-formed names the same thing once converted
// (a file name on Linux is bytes, on Windows UTF-16 units, and either may be
// neither).
bool isWellFormedUtf8(std::string_view utf8);
bool isWellFormedUtf16(std::u16string_view utf16);

}  // namespace sorvek
