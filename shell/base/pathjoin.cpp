#include "base/pathjoin.h"

namespace sorvek {
namespace {

bool isSep(Flavor f, char c) { return c == '/' || (f == Flavor::Windows && c == '\\'); }

// Length of a leading volume name on Windows: "C:" or "\\server\share".
// A UNC prefix is kept as it is, since folding its two leading separators
// into one would turn a network path into a path on the current drive.
size_t volumeLength(Flavor f, std::string_view p) {
  if (f != Flavor::Windows) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return 2;
  if (p.size() >= 5 && isSep(f, p[0]) && isSep(f, p[1]) && !isSep(f, p[2])) {
    size_t i = 2;
    while (i < p.size() && !isSep(f, p[i])) ++i;
    if (i + 1 < p.size() && !isSep(f, p[i + 1])) {
      size_t j = i + 1;
      while (j < p.size() && !isSep(f, p[j])) ++j;
      return j;
    }
  }
  return 0;
}

bool driveAhead(Flavor f, std::string_view p) {
  return f == Flavor::Windows && p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// vol: the length of the volume name at the path's start.
std::string clean(Flavor f, std::string_view path, size_t vol) {
  const char sep = f == Flavor::Windows ? '\\' : '/';
  std::string volume(path.substr(0, vol));
  if (f == Flavor::Windows)
    for (char& c : volume)
      if (c == '/') c = '\\';
  std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && isSep(f, rest[0]);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(f, rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isSep(f, rest[j])) ++j;
    std::string_view e = rest.substr(i, j - i);
    i = j;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(e);  // a relative path may climb above its start
      continue;              // ".." at a root stays at the root
    }
    parts.push_back(e);
  }

  std::string out = volume;
  if (rooted) out += sep;
  // A relative path stays relative: a first element that reads as a drive
  // gets ".\" before it, as it would otherwise name that drive.
  if (vol == 0 && !rooted && !parts.empty() && driveAhead(f, parts[0])) {
    out += '.';
    out += sep;
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";  // a relative path that cancels out
  return out;
}

}  // namespace

std::string joinPath(Flavor flavor, const std::vector<std::string_view>& elems) {
  const char sep = flavor == Flavor::Windows ? '\\' : '/';
  std::string joined;
  size_t volume = 0;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    // Only the first element names a volume: elements joined after a lone
    // root never form a network share.
    if (!any)
      volume = volumeLength(flavor, e);
    else
      joined += sep;
    joined += e;
    any = true;
  }
  if (!any) return {};
  return clean(flavor, joined, volume);
}

std::string joinPath(Flavor flavor, std::initializer_list<std::string_view> elems) {
  return joinPath(flavor, std::vector<std::string_view>(elems));
}

}  // namespace sorvek
