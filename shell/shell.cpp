/*
 * Decides which folders the program works from and builds the interpreter path and local URL from
 * the shell's state. The deciding functions take flavor and environment as arguments, while the
 * resolve functions feed them the host's own values.
 */
#include "shell.h"

#include "os/sysinfo.h"
#include "pathjoin.h"

namespace sorvek {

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
  // An empty XDG_DATA_HOME counts as unset: with HOME=/home/u the result is
  // /home/u/.local/share/SorvekMusic.
  return joinPath(flavor, {env("HOME"), ".local", "share", dataFolderName});
}

std::string rootFromExecutable(Flavor flavor, const std::optional<std::string>& exe) {
  if (!exe || exe->empty()) return ".";
  // The ".." cancels the executable's own name, so /opt/app/run becomes /opt/app.
  return joinPath(flavor, {*exe, ".."});
}

std::string resolveRoot() { return rootFromExecutable(os::hostFlavor, os::executablePath()); }

std::string resolveDataDir() {
  std::string dir = chooseDataDir(os::hostFlavor, [](const char* n) { return os::getEnv(n); });
  os::makeDirs(dir);
  return dir;
}

Shell::Shell(std::string rootDir, Flavor f) : root(std::move(rootDir)), flavor(f) {}

std::string Shell::python() const {
  // The first element is a view into root, not a copy, so root must not change during the call.
  std::vector<std::string_view> elems{root};
  for (auto e : interpreterPath(flavor)) elems.push_back(e);
  return joinPath(flavor, elems);
}

std::string Shell::url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

void Shell::makeJob() { job.create(); }

}  // namespace sorvek
