// The server's command line read back by a model of CommandLineToArgvW gives
// the arguments unchanged. The input is the arguments, split at NUL bytes
// (a command line cannot hold one); the first is the program's path.
#include <string>
#include <vector>

#include "base/cmdline.h"
#include "fuzz_check.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Windows' reading of a command line: argument 0 is a program name (quotes
// group, nothing is escaped); the others follow the backslash and quote
// rules, with a doubled quote inside quotes standing for one quote.
std::vector<std::string> commandLineToArgv(std::string_view s) {
  std::vector<std::string> argv;
  size_t i = 0;
  std::string program;
  if (!s.empty() && s[0] == '"') {
    for (i = 1; i < s.size() && s[i] != '"'; ++i) program += s[i];
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && !blank(s[i]); ++i) program += s[i];
  }
  argv.push_back(program);
  for (;;) {
    while (i < s.size() && blank(s[i])) ++i;
    if (i >= s.size()) return argv;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || !blank(s[i]))) {
      if (s[i] == '\\') {
        size_t n = 0;
        for (; i < s.size() && s[i] == '\\'; ++i) ++n;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (s[i] == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    argv.push_back(arg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  for (std::string_view piece : fuzz::split(fuzz::bytes(data, size), '\0')) args.emplace_back(piece);
  // A program's path holds no quote and does not end in a separator.
  std::string& program = args[0];
  std::erase(program, '"');
  while (!program.empty() && program.back() == '\\') program.pop_back();

  const std::string line = sorvek::buildCommandLine(args);
  const std::vector<std::string> back = commandLineToArgv(line);
  std::string shown;
  for (const std::string& a : args) shown += "[" + fuzz::shown(a) + "]";
  FUZZ_CHECK(back == args, "arguments %s, line [%s]", shown.c_str(), fuzz::shown(line).c_str());
  return 0;
}
