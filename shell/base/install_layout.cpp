/*
 * Fixed tables of path elements, picked by flavour alone; nothing here joins them or looks at the
 * disk, so that is left to the caller.
 */
#include "base/install_layout.h"

namespace sorvek {

std::vector<std::string_view> interpreterPath(Flavor f) {
  if (f == Flavor::Windows) return {"runtime", "python", "python.exe"};
  return {"runtime", "python", "bin", "python3"};
}

// Both flavours keep the script in the same place, so the parameter goes unused.
std::vector<std::string_view> scriptPath(Flavor) { return {"app", "server.py"}; }

// The reference stays good until the program exits: each table is a static built on the first
// call, and its views point at literals.
const std::vector<OptionalTool>& optionalTools(Flavor f) {
  static const std::vector<OptionalTool> windows = {
      {"SORVEK_NODE", {"runtime", "node", "node.exe"}},
      {"SORVEK_FFMPEG", {"runtime", "ffmpeg", "ffmpeg.exe"}},
      {"SORVEK_FFPROBE", {"runtime", "ffmpeg", "ffprobe.exe"}},
      {"SORVEK_PRESET_SOURCE", {"preset-source", "source.js"}},
  };
  // The underscore avoids unix, which GCC predefines as a macro in its GNU modes.
  static const std::vector<OptionalTool> unix_ = {
      {"SORVEK_NODE", {"runtime", "node", "bin", "node"}},
      {"SORVEK_FFMPEG", {"runtime", "ffmpeg", "ffmpeg"}},
      {"SORVEK_FFPROBE", {"runtime", "ffmpeg", "ffprobe"}},
      {"SORVEK_PRESET_SOURCE", {"preset-source", "source.js"}},
  };
  return f == Flavor::Windows ? windows : unix_;
}

}  // namespace sorvek
