// The path join: the result is in normal form (joining it again changes
// nothing, joining in steps gives the same as joining at once), and it never
// climbs above the root its first element starts at: a drive, a network
// share, or the root of the current drive or of the file system.
//
// Input: a first line whose first byte 'W' means Windows, then one element
// per line.
#include <string>
#include <vector>

#include "base/pathjoin.h"
#include "fuzz_check.h"

using sorvek::Flavor;
using sorvek::joinPath;

namespace {

bool sep(Flavor f, char c) { return c == '/' || (f == Flavor::Windows && c == '\\'); }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool driveAhead(Flavor f, std::string_view p) { return f == Flavor::Windows && p.size() >= 2 && letter(p[0]) && p[1] == ':'; }

// The root a path starts at, in the flavour's normal form; "" for a relative path.
std::string rootOf(Flavor f, std::string_view p) {
  if (p.empty()) return "";
  if (f == Flavor::Linux) return p[0] == '/' ? "/" : "";
  if (p.size() >= 3 && letter(p[0]) && p[1] == ':' && sep(f, p[2])) return std::string(p.substr(0, 2)) + "\\";
  if (p.size() >= 2 && sep(f, p[0]) && sep(f, p[1])) {
    size_t server = 2, serverEnd = server;
    while (serverEnd < p.size() && !sep(f, p[serverEnd])) ++serverEnd;
    size_t share = serverEnd + 1, shareEnd = share;
    while (shareEnd < p.size() && !sep(f, p[shareEnd])) ++shareEnd;
    if (serverEnd > server && share < p.size() && shareEnd > share)
      return "\\\\" + std::string(p.substr(server, serverEnd - server)) + "\\" + std::string(p.substr(share, shareEnd - share));
  }
  return sep(f, p[0]) ? "\\" : "";
}

std::vector<std::string_view> elementsOf(Flavor f, std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && !sep(f, p[j])) ++j;
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string shownList(const std::vector<std::string_view>& elems) {
  std::string s;
  for (auto e : elems) s += "[" + fuzz::shown(e) + "]";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> lines = fuzz::split(fuzz::bytes(data, size), '\n');
  const Flavor f = !lines[0].empty() && lines[0][0] == 'W' ? Flavor::Windows : Flavor::Linux;
  const std::vector<std::string_view> elems(lines.begin() + 1, lines.end());
  const std::string shown = shownList(elems);

  const std::string r = joinPath(f, elems);
  bool any = false;
  for (auto e : elems) any = any || !e.empty();
  FUZZ_CHECK(r.empty() == !any, "%s gave [%s]", shown.c_str(), fuzz::shown(r).c_str());
  if (r.empty()) return 0;

  // Normal form.
  FUZZ_CHECK(joinPath(f, {r}) == r, "%s gave [%s], which joins to [%s]", shown.c_str(), fuzz::shown(r).c_str(),
             fuzz::shown(joinPath(f, {r})).c_str());
  for (size_t k = 1; k < elems.size(); ++k) {
    std::vector<std::string_view> head(elems.begin(), elems.begin() + k);
    const std::string first = joinPath(f, head);
    if (first.empty()) continue;
    // A bare drive joined to what follows gets a separator, which makes it
    // the drive's root; in one element the same text is relative to the
    // drive's current folder ("C:x" + ".." gives "C:").
    if (first.size() == 2 && driveAhead(f, first)) continue;
    std::vector<std::string_view> steps{first};
    steps.insert(steps.end(), elems.begin() + k, elems.end());
    FUZZ_CHECK(joinPath(f, steps) == r, "%s gave [%s]; in two steps [%s]", shown.c_str(), fuzz::shown(r).c_str(),
               fuzz::shown(joinPath(f, steps)).c_str());
  }
  if (f == Flavor::Windows) FUZZ_CHECK(r.find('/') == std::string::npos, "[%s]", fuzz::shown(r).c_str());

  // The root of the first element stays, and nothing after it climbs or
  // stands still.
  std::string_view firstElem;
  for (auto e : elems)
    if (!e.empty()) {
      firstElem = e;
      break;
    }
  const std::string root = rootOf(f, firstElem);
  // "C:x" is relative to the drive's current folder; any other relative path
  // must stay relative, never turn into a drive.
  const std::string start = root.empty() && driveAhead(f, firstElem) ? std::string(firstElem.substr(0, 2)) : root;
  FUZZ_CHECK(r.compare(0, start.size(), start) == 0, "%s gave [%s], not under [%s]", shown.c_str(),
             fuzz::shown(r).c_str(), fuzz::shown(start).c_str());
  if (start.empty())
    FUZZ_CHECK(!driveAhead(f, r), "%s gave [%s], a drive", shown.c_str(), fuzz::shown(r).c_str());
  std::string_view rest = std::string_view(r).substr(start.size());
  if (!rest.empty() && start.size() > 2 && start[0] == '\\' && start[1] == '\\') {  // after a share
    FUZZ_CHECK(rest[0] == '\\', "[%s] after the share [%s]", fuzz::shown(r).c_str(), fuzz::shown(start).c_str());
    rest.remove_prefix(1);
  }
  if (start.empty() && rest.starts_with(".\\") && driveAhead(f, rest.substr(2))) rest.remove_prefix(2);  // ".\C:"
  // A bare drive followed by an element that starts at a separator: the drive's root.
  bool mayClimb = root.empty();
  if (start.size() == 2 && rest.starts_with("\\")) {
    rest.remove_prefix(1);
    mayClimb = false;
  }
  if (rest.empty() || r == ".") return 0;
  bool named = false;
  for (std::string_view e : elementsOf(f, rest)) {
    FUZZ_CHECK(!e.empty() && e != ".", "[%s] holds an empty or '.' element", fuzz::shown(r).c_str());
    if (e == "..") {
      FUZZ_CHECK(mayClimb && !named, "%s gave [%s], which climbs", shown.c_str(), fuzz::shown(r).c_str());
    } else {
      named = true;
    }
  }
  return 0;
}
