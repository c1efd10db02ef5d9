// How Windows reads a path before the file system is asked: whether the
// path names one place on a local drive whatever the process's current
// folder, current drive and environment are. The web engine's runtime is
// loaded only from such a place (shell/os/win/webview2_loader.cpp).
#pragma once
#include <string_view>

namespace sorvek {

enum class WindowsPathKind {
  FullLocal,      // "C:\x", "C:/x": a drive letter, a colon, a separator
  Empty,          // ""
  Relative,       // "x", ".\x", "..\x": from the current folder
  DriveRelative,  // "C:x", "C:": from drive C:'s current folder
  RootRelative,   // "\x", "/x", "\??\C:\x": from the current drive's root
  Network,        // "\\host\share\x", "//host/share/x"
  Device,         // "\\?\C:\x", "\\.\C:\x", "\\?\UNC\...": taken by the system without its usual reading
  Variable,       // "%VAR%\x": an environment variable left unexpanded
  Stream,         // "C:\x:y": a colon past the drive's, which names a stream of a file
  Invalid,        // a NUL or another control character
};

// The kind of a path, from its text alone. A path holding a '%' is a
// Variable, whatever else it is; '/' counts as a separator, as the system
// takes it.
WindowsPathKind windowsPathKind(std::string_view path);

// True for FullLocal alone.
bool isFullLocalPath(std::string_view path);

// What is wrong with a path of that kind, for an error text ("relative to
// the current folder"); "" for FullLocal.
std::string_view pathKindProblem(WindowsPathKind kind);

}  // namespace sorvek
