// The rules of crash.log: a note line reads back as its time and text and is
// one line; the size rule's cut keeps the longest tail within its bound that
// starts a line (or, when one line is longer than the whole bound, starts a
// character), so valid UTF-8 stays valid and no CRLF is split.
//
// Input: six bytes for the time, one for the bound of the cut, then the text,
// which also serves as the file's content.
#include <string>

#include "base/log_rules.h"
#include "fuzz_check.h"

namespace {

// A note line read back by its shape, "YYYY-MM-DD HH:MM:SS [窗口] text\n":
// each field zero-padded to its width, within its range and equal to the time
// given, then the tag, the text unchanged and one line feed.
void checkNoteLine(const uint8_t* t, std::string_view text) {
  const sorvek::LocalTime when{1970 + t[0] * 31 % 8030, 1 + t[1] % 12, 1 + t[2] % 31,
                               t[3] % 24, t[4] % 60, t[5] % 60};
  const std::string line = sorvek::noteLine(when, text);
  constexpr std::string_view shape = "####-##-## ##:##:##", tag = " [窗口] ";
  FUZZ_CHECK(line.size() >= shape.size() + tag.size() + 1, "[%s] is too short", fuzz::shown(line).c_str());
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool fits = shape[i] == '#' ? line[i] >= '0' && line[i] <= '9' : line[i] == shape[i];
    FUZZ_CHECK(fits, "[%s] at %zu", fuzz::shown(line).c_str(), i);
  }
  const struct {
    const char* name;
    size_t at, width;
    int lo, hi, want;
  } fields[] = {{"year", 0, 4, 1970, 9999, when.year},  {"month", 5, 2, 1, 12, when.month},
                {"day", 8, 2, 1, 31, when.day},          {"hour", 11, 2, 0, 23, when.hour},
                {"minute", 14, 2, 0, 59, when.minute}, {"second", 17, 2, 0, 59, when.second}};
  for (const auto& f : fields) {
    int value = 0;
    for (size_t i = f.at; i < f.at + f.width; ++i) value = value * 10 + (line[i] - '0');
    FUZZ_CHECK(value >= f.lo && value <= f.hi && value == f.want, "[%s]: %s %d, want %d",
               fuzz::shown(line).c_str(), f.name, value, f.want);
  }
  FUZZ_CHECK(line.compare(shape.size(), tag.size(), tag) == 0, "[%s] lacks the tag", fuzz::shown(line).c_str());
  const size_t from = shape.size() + tag.size();
  FUZZ_CHECK(line.compare(from, line.size() - from - 1, text) == 0, "[%s] changes the text", fuzz::shown(line).c_str());
  FUZZ_CHECK(line.back() == '\n', "[%s] does not end its line", fuzz::shown(line).c_str());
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
