#include "base/environment.h"

#include <algorithm>
#include <unordered_set>

#include "base/page_secret.h"
#include "base/texts.h"
#include "base/upper_case.h"

namespace sorvek {
namespace {

// The variable name of an entry: up to the first '=', or for an entry that
// begins with '=' (Windows' per-drive folders) up to the second one.
std::string_view entryName(std::string_view e) {
  size_t from = !e.empty() && e[0] == '=' ? 1 : 0;
  size_t eq = e.find('=', from);
  return eq == std::string_view::npos ? e : e.substr(0, eq);
}

// Windows compares names without case, in every script, not only ASCII.
std::string foldName(Flavor f, std::string_view name) {
  return f == Flavor::Windows ? upperCaseName(name) : std::string(name);
}

}  // namespace

Result<std::vector<std::string>> buildEnvironment(Flavor flavor, const EnvInputs& in) {
  std::vector<std::string> list = in.own;
  list.push_back("SORVEK_PORT=" + std::to_string(in.port));
  list.push_back("SORVEK_VERSION=" + in.version);
  list.push_back("SORVEK_DATA_DIR=" + in.dataDir);
  list.push_back("SORVEK_SHELL_PID=" + std::to_string(in.shellPid));
  list.push_back(std::string(kSecretVariable) + "=" + in.secret);
  for (const auto& [name, path] : in.tools) list.push_back(name + "=" + path);

  for (const std::string& e : list)
    if (size_t nul = e.find('\0'); nul != std::string::npos)
      return failure(environmentEntryHoldsNul(entryName(e).substr(0, nul)));

  // Keep the last entry of each name at its own place.
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->empty()) continue;
    if (it->find('=') != std::string::npos &&
        !seen.insert(foldName(flavor, entryName(*it))).second)
      continue;
    kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());

  if (flavor == Flavor::Windows && !seen.count("SYSTEMROOT"))
    kept.push_back("SYSTEMROOT=" + in.systemRoot);
  return kept;
}

}  // namespace sorvek
