#include "base/listeners.h"

#include <charconv>

namespace sorvek {
namespace {

constexpr unsigned kListen = 0x0A;

// The fields of one line, split on spaces.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t from = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > from) out.push_back(line.substr(from, i - from));
  }
  return out;
}

template <class T>
bool hex(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// Each 32-bit word of the address as the kernel prints it: the bytes of the
// address in memory order, read as a little-endian number.
bool reachesLoopback(std::string_view address) {
  if (address.size() == 8) return address == "0100007F" || address == "00000000";
  if (address.size() == 32)
    return address == "00000000000000000000000000000000" ||  // ::
           address == "0000000000000000FFFF00000100007F";    // ::ffff:127.0.0.1
  return false;
}

}  // namespace

std::vector<uint64_t> loopbackListeners(std::string_view table, uint16_t port) {
  std::vector<uint64_t> out;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    const std::vector<std::string_view> f = fields(line);
    if (f.size() < 10) continue;
    const std::string_view local = f[1];
    const size_t colon = local.find(':');
    unsigned localPort = 0, state = 0;
    uint64_t inode = 0;
    if (colon == std::string_view::npos || !hex(local.substr(colon + 1), localPort) || !hex(f[3], state) ||
        std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode).ec != std::errc())
      continue;
    if (state == kListen && localPort == port && reachesLoopback(local.substr(0, colon)) && inode != 0)
      out.push_back(inode);
  }
  return out;
}

}  // namespace sorvek
