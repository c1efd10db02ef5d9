/*
 * Checks how the data folder is chosen, when a variable counts as set, and what a new Shell record
 * holds. The environment tests hand in a lookup built by envOf in place of the real environment,
 * so they neither read nor change the variables of the test process.
 */
#include <gtest/gtest.h>

#include <map>

#include "launch.h"
#include "shell.h"

using namespace sorvek;

namespace {
// The returned function keeps its own copy of the map, so it may outlive the argument. A missing
// name gives an empty string, which makes unset and empty look the same to the caller.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* n) {
    auto it = vars.find(n);
    return it == vars.end() ? std::string() : it->second;
  };
}
}  // namespace

// The order is the override, then the platform's data variable, then the home folder, then a
// relative path; an empty value falls through to the next. Derived Windows paths come out with
// backslashes, and a trailing slash in XDG_DATA_HOME is not doubled.
TEST(DataDir, ChoiceByEnvironment) {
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

// The text is not interpreted: "0" and "false" switch a flag on just as "1" would.
TEST(DataDir, AnyNonEmptyValueCountsAsSet) {
  auto env = envOf({{"SORVEK_ALLOW_MULTI", "0"}, {"SORVEK_DEBUG", "false"}, {"EMPTY", ""}});
  EXPECT_TRUE(envSet(env, "SORVEK_ALLOW_MULTI"));
  EXPECT_TRUE(envSet(env, "SORVEK_DEBUG"));
  EXPECT_FALSE(envSet(env, "EMPTY"));
  EXPECT_FALSE(envSet(env, "UNSET"));
}

TEST(ShellRecord, FreshRecordAndPaths) {
  Shell win("C:\\Program Files\\Sorvek", Flavor::Windows);
  EXPECT_EQ(win.port, 0);
  EXPECT_EQ(win.loaded, -1);
  EXPECT_FALSE(win.ready);
  EXPECT_FALSE(win.quitting);
  EXPECT_EQ(win.cmd, nullptr);
  EXPECT_EQ(win.pingFails, 0);
  EXPECT_FALSE(win.job.valid());
  EXPECT_EQ(win.python(), "C:\\Program Files\\Sorvek\\runtime\\python\\python.exe");
  // url() is built from the port the record holds at the time of the call.
  win.port = 8777;
  EXPECT_EQ(win.url(), "http://127.0.0.1:8777/");

  Shell lin("/opt/sorvek", Flavor::Linux);
  EXPECT_EQ(lin.python(), "/opt/sorvek/runtime/python/bin/python3");
  EXPECT_EQ(rootFromExecutable(Flavor::Windows, std::string("C:\\x\\Sorvek Music.exe")), "C:\\x");
  // The backslash has to stay at a drive's root, since "C:" alone means the current folder on that
  // drive.
  EXPECT_EQ(rootFromExecutable(Flavor::Windows, std::string("C:\\Sorvek Music.exe")), "C:\\");
  // With no executable path known, the current folder serves as root.
  EXPECT_EQ(rootFromExecutable(Flavor::Linux, std::nullopt), ".");
}
