/*
 * Builds one command line from separate arguments, using the Windows backslash and quote rules.
 */
#include "base/cmdline.h"

namespace sorvek {

std::string quoteArgument(std::string_view arg) {
  // Without the quotes an empty argument would vanish from the line.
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
      // The run itself is already in out, so a\"b becomes a\\\"b.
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

}  // namespace sorvek
