/*
 * Works out where the shell finds its data folder, install root, interpreter and local page. The
 * functions that take a Flavor decide from their arguments alone, and the resolve functions feed
 * them the host's real values.
 */
#include "app/paths.h"

#include <vector>

#include "app/identity.h"
#include "base/install_layout.h"
#include "base/pathjoin.h"
#include "os/fs.h"
#include "os/sysinfo.h"

namespace sorvek {

// Unset and empty count as the same, while any other value, even "0", counts as set.
bool envSet(const EnvLookup& env, const char* name) { return !env(name).empty(); }

std::string chooseDataDir(Flavor flavor, const EnvLookup& env) {
  if (std::string dir = env("SORVEK_DATA_DIR"); !dir.empty()) return dir;  // as given
  if (flavor == Flavor::Windows) {
    if (std::string base = env("LOCALAPPDATA"); !base.empty())
      return joinPath(flavor, {base, dataFolderName});
    return joinPath(flavor, {env("USERPROFILE"), "AppData", "Local", dataFolderName});
  }
  if (std::string base = env("XDG_DATA_HOME"); !base.empty())
    return joinPath(flavor, {base, dataFolderName});
  return joinPath(flavor, {env("HOME"), ".local", "share", dataFolderName});
}

// An executable path that is unknown or empty gives ".", the current folder, so callers get a
// usable path rather than an error.
std::string rootFromExecutable(Flavor flavor, const Result<std::string>& exe) {
  if (!exe || exe.value().empty()) return ".";
  return joinPath(flavor, {exe.value(), ".."});
}

std::string resolveRoot() { return rootFromExecutable(os::hostFlavor, os::executablePath()); }

std::string resolveDataDir() {
  std::string dir = chooseDataDir(os::hostFlavor, [](const char* n) { return os::getEnv(n); });
  (void)os::makeDirs(dir);  // an existing folder, no rights, a file in the way: start-up goes on
  return dir;
}

std::string pythonPath(Flavor flavor, const std::string& root) {
  std::vector<std::string_view> elems{root};
  for (auto e : interpreterPath(flavor)) elems.push_back(e);
  return joinPath(flavor, elems);
}

std::string pageUrl(int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace sorvek
