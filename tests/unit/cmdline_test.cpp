/*
 * Pins the exact text of quoted arguments and of the launch command for an install folder with a
 * space, on both flavors.
 */
#include <gtest/gtest.h>

#include "launch.h"

using namespace sorvek;

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"歌 曲", "\"歌 曲\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(quoteArgument(arg), want) << arg;
}

TEST(CommandLine, InstallFolderWithASpace) {
  LaunchRecipe r = baseRecipe(Flavor::Windows, "D:\\Music App");
  EXPECT_EQ(r.program, "D:\\Music App\\runtime\\python\\python.exe");
  EXPECT_EQ(r.workDir, "D:\\Music App");
  EXPECT_EQ(buildCommandLine(r.args),
            "\"D:\\Music App\\runtime\\python\\python.exe\" -X utf8 -u -B "
            "\"D:\\Music App\\app\\server.py\"");
  LaunchRecipe l = baseRecipe(Flavor::Linux, "/opt/Music App");
  // Here the arguments are compared as a list, so the space needs no quoting.
  EXPECT_EQ(l.args, (std::vector<std::string>{"/opt/Music App/runtime/python/bin/python3", "-X",
                                              "utf8", "-u", "-B", "/opt/Music App/app/server.py"}));
}
