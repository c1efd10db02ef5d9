// The readiness scanner finds the word exactly in the lines that hold it in
// their first longestLine bytes, at the read that ends each such line,
// whatever the sizes of the reads.
//
// Input: a byte choosing the longest line (small ones, so that the cut is
// reached), a byte choosing the read sizes, then the output.
#include <string>
#include <vector>

#include "base/ready_scanner.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t longest = data[0] < 0x80 ? 1 + data[0] % 24 : 65536;
  uint32_t rng = 0x9E3779B9u ^ (uint32_t(data[1]) * 0x01000193u);
  const std::string_view out = fuzz::bytes(data + 2, size - 2);

  // The model: each line's examined part, and the read that ends it.
  std::vector<size_t> reads;  // the sizes
  for (size_t at = 0; at < out.size();) {
    rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
    size_t n = (rng & 7) == 0 ? 1 + rng % 4096 : 1 + (rng >> 8) % 9;
    n = std::min(n, out.size() - at);
    reads.push_back(n);
    at += n;
  }
  std::vector<int> want(reads.size() + 1, 0);  // the last for the end of output
  {
    size_t read = 0, readEnd = reads.empty() ? 0 : reads[0];
    size_t lineStart = 0;
    for (size_t i = 0; i <= out.size(); ++i) {
      while (read < reads.size() && i >= readEnd && i < out.size()) readEnd += reads[++read];
      const bool end = i == out.size();
      if (!end && out[i] != '\n') continue;
      std::string_view line = out.substr(lineStart, i - lineStart);
      if (line.substr(0, longest).find("READY") != std::string_view::npos) ++want[end ? reads.size() : read];
      lineStart = i + 1;
    }
  }

  sorvek::ReadyScanner scanner(longest);
  std::vector<int> got(reads.size() + 1, 0);
  size_t at = 0;
  for (size_t r = 0; r < reads.size(); ++r) {
    scanner.feed(out.substr(at, reads[r]), [&] { ++got[r]; });
    at += reads[r];
  }
  scanner.finish([&] { ++got[reads.size()]; });
  for (size_t r = 0; r <= reads.size(); ++r)
    FUZZ_CHECK(got[r] == want[r], "longest line %zu, read %zu of %zu: %d ready lines, want %d", longest, r,
               reads.size(), got[r], want[r]);
  return 0;
}
