/*
 * Checks how paths and the server's command line are derived from plain strings, without touching
 * the file system or starting a process. The environment comes in as a lookup function backed by a
 * map, so each case sees only the variables it lists. The flavor is an argument too, so the
 * Windows and Linux rules are both tested on either system.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/launch.h"
#include "app/paths.h"
#include "base/cmdline.h"

using namespace sorvek;

namespace {
// The lookup keeps its own copy of the map, so it stays usable after the argument is gone. A
// missing name gives an empty string, just like a variable set to nothing.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
}
}  // namespace

TEST(DataDir, ChoiceByEnvironment) {
  // An empty variable falls through to the next choice, and with none set the result is a relative
  // path. Only the override keeps its slashes as they are: "C:/Users/li/AppData/Local" comes out
  // with backslashes.
  struct Case {
    Flavor flavor;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      // The override is taken exactly as given.
      {Flavor::Windows, {{"SORVEK_DATA_DIR", "D:/data\\"}, {"LOCALAPPDATA", "C:\\L"}}, "D:/data\\"},
      {Flavor::Windows, {{"SORVEK_DATA_DIR", ""}, {"LOCALAPPDATA", "C:/Users/li/AppData/Local"}},
       "C:\\Users\\li\\AppData\\Local\\SorvekMusic"},
      {Flavor::Windows, {{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\li"}},
       "C:\\Users\\li\\AppData\\Local\\SorvekMusic"},
      {Flavor::Windows, {}, "AppData\\Local\\SorvekMusic"},
      {Flavor::Linux, {{"SORVEK_DATA_DIR", "/tmp/x//"}, {"XDG_DATA_HOME", "/xdg"}}, "/tmp/x//"},
      {Flavor::Linux, {{"XDG_DATA_HOME", "/home/li/.data/"}, {"HOME", "/home/li"}}, "/home/li/.data/SorvekMusic"},
      {Flavor::Linux, {{"XDG_DATA_HOME", ""}, {"HOME", "/home/li"}}, "/home/li/.local/share/SorvekMusic"},
      {Flavor::Linux, {}, ".local/share/SorvekMusic"},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseDataDir(c.flavor, envOf(c.env)), c.want);
}

TEST(DataDir, AnyNonEmptyValueCountsAsSet) {
  auto env = envOf({{"SORVEK_ALLOW_MULTI", "0"}, {"SORVEK_DEBUG", "false"}, {"EMPTY", ""}});
  EXPECT_TRUE(envSet(env, "SORVEK_ALLOW_MULTI"));
  EXPECT_TRUE(envSet(env, "SORVEK_DEBUG"));
  EXPECT_FALSE(envSet(env, "EMPTY"));
  EXPECT_FALSE(envSet(env, "UNSET"));
}

TEST(Paths, InterpreterPageAndInstallFolder) {
  EXPECT_EQ(pythonPath(Flavor::Windows, "C:\\Program Files\\Sorvek"),
            "C:\\Program Files\\Sorvek\\runtime\\python\\python.exe");
  EXPECT_EQ(pageUrl(8777), "http://127.0.0.1:8777/");
  EXPECT_EQ(pythonPath(Flavor::Linux, "/opt/sorvek"), "/opt/sorvek/runtime/python/bin/python3");
  EXPECT_EQ(rootFromExecutable(Flavor::Windows, std::string("C:\\x\\Sorvek Music.exe")), "C:\\x");
  // A program directly on the drive keeps the backslash, since "C:" alone would mean the current
  // folder of that drive.
  EXPECT_EQ(rootFromExecutable(Flavor::Windows, std::string("C:\\Sorvek Music.exe")), "C:\\");
  // When the executable's path is unknown, the current folder stands in for the install folder.
  EXPECT_EQ(rootFromExecutable(Flavor::Linux, failure("unknown")), ".");
}

TEST(LaunchRecipe, InstallFolderWithASpace) {
  LaunchRecipe r = baseRecipe(Flavor::Windows, "D:\\Music App");
  EXPECT_EQ(r.program, "D:\\Music App\\runtime\\python\\python.exe");
  EXPECT_EQ(r.workDir, "D:\\Music App");
  // Only the arguments that contain a space are quoted; the plain switches stay bare.
  EXPECT_EQ(buildCommandLine(r.args),
            "\"D:\\Music App\\runtime\\python\\python.exe\" -X utf8 -u -B "
            "\"D:\\Music App\\app\\server.py\"");
  LaunchRecipe l = baseRecipe(Flavor::Linux, "/opt/Music App");
  // The Linux arguments remain a list, so the space needs no quoting there.
  EXPECT_EQ(l.args, (std::vector<std::string>{"/opt/Music App/runtime/python/bin/python3", "-X",
                                              "utf8", "-u", "-B", "/opt/Music App/app/server.py"}));
}
