// The command line the shell builds, read back by the system's own parser.
#include <gtest/gtest.h>

#include "app/launch.h"
#include "base/cmdline.h"
#include "win/syslib.h"
#include "win/utf16.h"

using namespace sorvek;

namespace {

// Splits a line with CommandLineToArgvW and gives the arguments as UTF-8. Failures come back as a
// single marker string, which cannot equal the longer lists the tests expect, so the comparison
// fails and shows the reason.
std::vector<std::string> systemParse(const std::string& line) {
  using Fn = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  static const Fn parse = os::win::sysProc<Fn>(L"shell32.dll", "CommandLineToArgvW");
  std::vector<std::string> out;
  if (!parse) return {"<CommandLineToArgvW missing>"};
  int argc = 0;
  LPWSTR* argv = parse(os::win::toUtf16(line).c_str(), &argc);
  if (!argv) return {"<parse failed>"};
  for (int i = 0; i < argc; ++i) out.push_back(os::win::toUtf8(argv[i]));
  // The pointers and their strings share one block, so a single LocalFree releases them, and only
  // after the loop has copied the strings.
  LocalFree(argv);
  return out;
}

// Mixes the characters the quoting rules turn on: blanks, quotes, and runs of backslashes in the
// middle, at the end and before a quote.
const char* const kTricky[] = {
    "plain",
    "",
    "two words",
    "tab\there",
    " leading and trailing ",
    "a\"b",
    "\"",
    "\"\"",
    "\"quoted whole\"",
    "back\\slash",
    "C:\\dir\\",
    "C:\\my dir\\",
    "ends in two\\\\",
    "\\\\",
    "a\\\"b",
    "a\\\\\"b c",
    "\\\\server\\share\\x y",
    "歌 曲",
    "🎵\t\"音乐\"\\",
    "-X",
    "=C:=C:\\",
    // Only space and tab separate arguments.
    "line\nfeed",
    "vertical\vtab\rreturn",
};

}  // namespace

TEST(CommandLineRoundTrip, EachArgumentAlone) {
  for (const char* arg : kTricky) {
    // The program path comes first because the parser reads the first argument by simpler rules,
    // without backslash escapes. The trailing "next" shows whether a badly closed quote swallows
    // what follows.
    const std::vector<std::string> args{"C:\\Music App\\python.exe", arg, "next"};
    EXPECT_EQ(systemParse(buildCommandLine(args)), args) << buildCommandLine(args);
  }
}

TEST(CommandLineRoundTrip, AllArgumentsInOneLine) {
  std::vector<std::string> args{"C:\\python.exe"};
  // In one line, a quoting error in one argument would also shift or merge its neighbours.
  args.insert(args.end(), std::begin(kTricky), std::end(kTricky));
  EXPECT_EQ(systemParse(buildCommandLine(args)), args);
  args.push_back("");  // an empty last argument is not lost either
  EXPECT_EQ(systemParse(buildCommandLine(args)), args);
}

TEST(CommandLineRoundTrip, InstallFolderWithASpace) {
  LaunchRecipe r = baseRecipe(Flavor::Windows, "D:\\Music App");
  const std::string line = buildCommandLine(r.args);
  // Checks the meaning of the line first; the exact text is compared below.
  EXPECT_EQ(systemParse(line), r.args);
  // Only the two paths are quoted; the options stand bare.
  EXPECT_EQ(line,
            "\"D:\\Music App\\runtime\\python\\python.exe\" -X utf8 -u -B "
            "\"D:\\Music App\\app\\server.py\"");
}
