/*
 * Pumps a run's output in blocks through the ready-line scanner, on the calling thread, until a
 * read fails or returns zero bytes.
 */
#include "app/output_reader.h"

#include <vector>

#include "base/ready_scanner.h"

namespace sorvek {

void scanOutput(ServerRun& run, size_t longestLine, const std::function<void()>& onReadyLine) {
  ReadyScanner scanner(longestLine);
  std::vector<char> buf(65536);
  for (;;) {
    Result<size_t> n = run.readOutput(buf.data(), buf.size());
    if (!n || *n == 0) break;
    scanner.feed(std::string_view(buf.data(), *n), onReadyLine);
  }
  scanner.finish(onReadyLine);
}

}  // namespace sorvek
