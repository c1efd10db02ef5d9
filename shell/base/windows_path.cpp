#include "base/windows_path.h"

namespace sorvek {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

WindowsPathKind windowsPathKind(std::string_view p) {
  using K = WindowsPathKind;
  if (p.empty()) return K::Empty;
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return K::Invalid;
  // Left as the registry or the environment gave it: what it names depends
  // on a variable's value at the moment it is expanded.
  if (p.find('%') != std::string_view::npos) return K::Variable;
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
    // "\\?\" and "\\.\" hand the rest to the object manager unread: no '/'
    // as a separator, no "." or "..", trailing dots and spaces kept. The
    // lexical rules of the shell would no longer say what the system opens.
    if (p.size() >= 3 && (p[2] == '?' || p[2] == '.') && (p.size() == 3 || isSeparator(p[3])))
      return K::Device;
    return K::Network;
  }
  if (isSeparator(p[0])) return K::RootRelative;
  if (p.size() >= 2 && p[1] == ':') {
    // Only a letter names a drive; the system would look for a drive of any
    // other name, which no machine has.
    if (!isLetter(p[0])) return K::Relative;
    if (p.size() == 2 || !isSeparator(p[2])) return K::DriveRelative;
    if (p.find(':', 2) != std::string_view::npos) return K::Stream;
    return K::FullLocal;
  }
  return K::Relative;
}

bool isFullLocalPath(std::string_view path) { return windowsPathKind(path) == WindowsPathKind::FullLocal; }

std::string_view pathKindProblem(WindowsPathKind kind) {
  switch (kind) {
    case WindowsPathKind::FullLocal: return "";
    case WindowsPathKind::Empty: return "empty";
    case WindowsPathKind::Relative: return "relative to the current folder";
    case WindowsPathKind::DriveRelative: return "relative to the current folder of its drive";
    case WindowsPathKind::RootRelative: return "relative to the root of the current drive";
    case WindowsPathKind::Network: return "on a network share";
    case WindowsPathKind::Device: return "a device or long-form path";
    case WindowsPathKind::Variable: return "holding an unexpanded environment variable";
    case WindowsPathKind::Stream: return "naming a stream of a file";
    case WindowsPathKind::Invalid: return "holding a control character";
  }
  return "not a full local path";
}

}  // namespace sorvek
