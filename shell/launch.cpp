/*
 * Turns an install folder and a port into a running child process. launch takes program, arguments
 * and folder from baseRecipe, collects the environment inputs, lets buildEnvironment merge them,
 * then spawns with the crash log as the error file. A failure in either of the last two steps
 * returns a result with no run and the error text filled in. quoteArgument and buildCommandLine
 * are separate string helpers that launch does not call itself.
 */
#include "launch.h"

#include <algorithm>
#include <unordered_set>

#include "os/net.h"
#include "os/sysinfo.h"
#include "pathjoin.h"
#include "shell.h"

namespace sorvek {
namespace {

// The variable name of an entry: up to the first '=', or for an entry that
// begins with '=' (Windows' per-drive folders) up to the second one.
std::string_view entryName(std::string_view e) {
  // Searching from index 1 skips a leading '=': "=C:=C:\work" gives the name "=C:", while "PATH=x"
  // gives "PATH".
  size_t from = !e.empty() && e[0] == '=' ? 1 : 0;
  size_t eq = e.find('=', from);
  return eq == std::string_view::npos ? e : e.substr(0, eq);
}

// Windows treats variable names without regard to case, so "Path" and "PATH" must collide there;
// elsewhere they stay distinct. Only ASCII letters are folded.
std::string foldName(Flavor f, std::string_view name) {
  std::string s(name);
  if (f == Flavor::Windows)
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

bool buildEnvironment(Flavor flavor, const EnvInputs& in, std::vector<std::string>* out,
                      std::string* error) {
  // Order decides who wins: the last entry of a name is kept, so the values appended below
  // override inherited ones such as an old SORVEK_PORT.
  std::vector<std::string> list = in.own;
  list.push_back("SORVEK_PORT=" + std::to_string(in.port));
  list.push_back("SORVEK_VERSION=" + std::string(appVersion));
  list.push_back("SORVEK_DATA_DIR=" + in.dataDir);
  list.push_back("SORVEK_SHELL_PID=" + std::to_string(in.shellPid));
  for (const auto& [name, path] : in.tools) list.push_back(name + "=" + path);

  // Checked before anything is written to *out, which therefore stays untouched on failure.
  for (const std::string& e : list) {
    if (e.find('\0') != std::string::npos) {
      *error = "environment entry holds a NUL character: " + std::string(entryName(e).substr(0, e.find('\0')));
      return false;
    }
  }

  // Keep the last entry of each name at its own place.
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  // Walking backwards makes the first sighting of a name its last entry: A=1, B=2, A=3 is
  // collected as A=3, B=2 and reversed to B=2, A=3.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->empty()) continue;
    // An entry without any '=' skips the duplicate test and is kept as it is.
    if (it->find('=') != std::string::npos &&
        !seen.insert(foldName(flavor, entryName(*it))).second)
      continue;
    kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());

  // The names in seen are already folded to upper case, so an inherited "SystemRoot" counts as
  // present and is not added twice.
  if (flavor == Flavor::Windows && !seen.count("SYSTEMROOT"))
    kept.push_back("SYSTEMROOT=" + in.systemRoot);
  *out = std::move(kept);
  return true;
}

std::string quoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  const bool enclose = arg.find_first_of(" \t") != std::string_view::npos;
  if (!enclose && arg.find('"') == std::string_view::npos) return std::string(arg);
  std::string out;
  if (enclose) out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // The run's own backslashes are already in out, so adding slashes + 1 doubles them and
      // escapes the quote: a\"b becomes a\\\"b.
      out.append(slashes + 1, '\\');  // double the run, then escape the quote
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (enclose) {
    out.append(slashes, '\\');  // a run before the closing quote is doubled
    out += '"';
  }
  return out;
}

std::string buildCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += quoteArgument(args[i]);
  }
  return line;
}

LaunchRecipe baseRecipe(Flavor flavor, const std::string& root) {
  LaunchRecipe r;
  std::vector<std::string_view> prog{root};
  for (auto e : interpreterPath(flavor)) prog.push_back(e);
  std::vector<std::string_view> script{root};
  for (auto e : scriptPath(flavor)) script.push_back(e);
  r.program = joinPath(flavor, prog);
  r.args = {r.program, "-X", "utf8", "-u", "-B", joinPath(flavor, script)};
  r.workDir = root;
  return r;
}

int64_t freePort() { return os::pickLoopbackPort().value_or(8777); }

LaunchResult launch(Shell& shell, int64_t port) {
  LaunchRecipe r = baseRecipe(shell.flavor, shell.root);

  EnvInputs in;
  in.own = os::environmentEntries();
  in.port = port;
  in.dataDir = shell.dataDir;
  in.shellPid = os::currentProcessId();
  for (const OptionalTool& tool : optionalTools(shell.flavor)) {
    std::vector<std::string_view> elems{shell.root};
    elems.insert(elems.end(), tool.relative.begin(), tool.relative.end());
    std::string path = joinPath(shell.flavor, elems);
    if (os::pathExists(path)) in.tools.emplace_back(std::string(tool.variable), path);
  }
  if (shell.flavor == Flavor::Windows) in.systemRoot = os::getEnv("SYSTEMROOT");

  LaunchResult result;
  if (!buildEnvironment(shell.flavor, in, &r.env, &result.error)) return result;

  // Must outlive the spawn call, since spec only points at it. An invalid file doesn't stop the
  // launch; the child then gets no error file.
  os::File errorFile = shell.crashLog();
  os::SpawnSpec spec;
  spec.program = r.program;
  spec.args = r.args;
  spec.workDir = r.workDir;
  spec.env = std::move(r.env);
  spec.stderrFile = errorFile.valid() ? &errorFile : nullptr;
  spec.job = &shell.job;
  auto process = os::Process::spawn(spec, &result.error);
  if (!process) return result;  // the error file closes here

  auto run = std::make_shared<ProcessRun>();
  run->process = std::move(process);
  // The move keeps the log open for as long as the run needs it, until release closes it.
  run->errorFile = std::move(errorFile);
  result.run = std::move(run);
  return result;
}

}  // namespace sorvek
