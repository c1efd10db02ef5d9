// The rules of crash.log: a note line reads back as its time and text and is
// one line; the size rule's cut keeps the longest tail within its bound that
// starts a line (or, when one line is longer than the whole bound, starts a
// character), so valid UTF-8 stays valid and no CRLF is split.
//
// Input: six bytes for the time, one for the bound of the cut, then the text,
// which also serves as the file's content.
#include <cstdio>
#include <string>

#include "base/log_rules.h"
#include "fuzz_check.h"

namespace {

void checkNoteLine(const uint8_t* t, std::string_view text) {
  const sorvek::LocalTime when{1970 + t[0] * 31 % 8030, 1 + t[1] % 12, 1 + t[2] % 31,
                               t[3] % 24, t[4] % 60, t[5] % 60};
  const std::string line = sorvek::noteLine(when, text);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day, when.hour,
                when.minute, when.second);
  FUZZ_CHECK(line == std::string(stamp) + " [窗口] " + std::string(text) + "\n", "[%s]", fuzz::shown(line).c_str());
  FUZZ_CHECK(line.size() == 19 + 1 + 8 + 1 + text.size() + 1, "[%s]", fuzz::shown(line).c_str());
  if (text.find('\n') == std::string_view::npos)
    FUZZ_CHECK(line.find('\n') == line.size() - 1, "[%s] is more than one line", fuzz::shown(line).c_str());
}

void checkTailCut(size_t keep, std::string_view file) {
  // What the log reads: the last keep + 1 bytes, so that it can tell whether
  // the first kept byte starts a line.
  const std::string_view tail = file.substr(file.size() > keep + 1 ? file.size() - keep - 1 : 0);
  const size_t start = sorvek::keptTailStart(tail, keep);
  FUZZ_CHECK(start <= tail.size(), "start %zu of %zu", start, tail.size());
  const std::string_view kept = tail.substr(start);
  const std::string info = "keep " + std::to_string(keep) + ", file [" + fuzz::shown(file) + "], kept [" +
                           fuzz::shown(kept) + "]";
  if (file.size() <= keep) {
    FUZZ_CHECK(kept == file, "%s", info.c_str());
    return;
  }
  FUZZ_CHECK(kept.size() <= keep, "%s", info.c_str());
  const size_t bound = file.size() - keep;  // where the last keep bytes begin
  const size_t from = file.size() - kept.size();
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(file[i]) & 0xC0) == 0x80; };
  size_t want = bound;
  while (want < file.size() && want != 0 && file[want - 1] != '\n') ++want;
  if (want == file.size()) {  // no line starts within the bound: a character does
    want = bound;
    while (want < bound + 3 && want < file.size() && continuation(want)) ++want;
  }
  FUZZ_CHECK(from == want, "cut at %zu, want %zu: %s", from, want, info.c_str());
  FUZZ_CHECK(kept.empty() || kept[0] != '\n' || file[from - 1] != '\r', "a CRLF split: %s", info.c_str());
  if (fuzz::validUtf8(file)) FUZZ_CHECK(fuzz::validUtf8(kept), "%s", info.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const std::string_view text = fuzz::bytes(data + 7, size - 7);
  checkNoteLine(data, text);
  checkTailCut(2 + data[6] % 64, text);
  return 0;
}
