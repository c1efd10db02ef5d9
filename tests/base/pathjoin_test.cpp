#include <gtest/gtest.h>

#include "base/pathjoin.h"

using sorvek::Flavor;
using sorvek::joinPath;

struct JoinCase {
  Flavor flavor;
  std::vector<std::string_view> elems;
  std::string want;
};

TEST(PathJoin, LexicalRules) {
  const JoinCase cases[] = {
      {Flavor::Windows, {"C:\\Music", "runtime", "python", "python.exe"}, "C:\\Music\\runtime\\python\\python.exe"},
      {Flavor::Windows, {"C:/Users/li/AppData/Local", "SorvekMusic"}, "C:\\Users\\li\\AppData\\Local\\SorvekMusic"},
      {Flavor::Windows, {"D:\\data\\", "crash.log"}, "D:\\data\\crash.log"},
      {Flavor::Windows, {"D:\\\\a//b\\.\\c", "..", "d"}, "D:\\a\\b\\d"},
      {Flavor::Windows, {"C:\\"}, "C:\\"},
      {Flavor::Windows, {"C:\\", ""}, "C:\\"},
      {Flavor::Windows, {"C:/x/"}, "C:\\x"},
      {Flavor::Windows, {"C:\\..\\x"}, "C:\\x"},
      {Flavor::Windows, {"", "AppData", "Local", "SorvekMusic"}, "AppData\\Local\\SorvekMusic"},
      {Flavor::Windows, {"a", ".."}, "."},
      {Flavor::Windows, {"..", "a"}, "..\\a"},
      {Flavor::Windows, {"\\\\server\\share\\", "music"}, "\\\\server\\share\\music"},
      {Flavor::Windows, {"//server/share/x/../y"}, "\\\\server\\share\\y"},
      {Flavor::Windows, {"C:\\Program Files\\Sorvek Music\\Sorvek Music.exe", ".."}, "C:\\Program Files\\Sorvek Music"},
      {Flavor::Windows, {"", ""}, ""},
      // Elements joined after a lone root never form a network share.
      {Flavor::Windows, {"\\", "server", "share"}, "\\server\\share"},
      {Flavor::Windows, {"\\\\server", "share"}, "\\server\\share"},
      // Elements are joined with the separator, after a bare drive too; a
      // first element relative to a drive's current folder stays so.
      {Flavor::Windows, {"C:", "x"}, "C:\\x"},
      {Flavor::Windows, {"C:", ".."}, "C:\\"},
      {Flavor::Windows, {"C:x", "..", ".."}, "C:.."},
      // A relative path never turns into a drive.
      {Flavor::Windows, {"x", "..", "C:", "y"}, ".\\C:\\y"},
      {Flavor::Windows, {".\\C:\\y"}, ".\\C:\\y"},
      {Flavor::Windows, {}, ""},
      {Flavor::Linux, {"/opt/sorvek", "runtime", "python", "bin", "python3"}, "/opt/sorvek/runtime/python/bin/python3"},
      {Flavor::Linux, {"/home/li//.local/share/", "SorvekMusic"}, "/home/li/.local/share/SorvekMusic"},
      {Flavor::Linux, {"/"}, "/"},
      {Flavor::Linux, {"/..", "x"}, "/x"},
      {Flavor::Linux, {"a\\b", "c"}, "a\\b/c"},  // a backslash is a name character here
      {Flavor::Linux, {"", ".local", "share", "SorvekMusic"}, ".local/share/SorvekMusic"},
      {Flavor::Linux, {"/音乐/🎵 歌", "./x/"}, "/音乐/🎵 歌/x"},
      {Flavor::Linux, {""}, ""},
  };
  for (const JoinCase& c : cases) {
    std::string shown;
    for (auto e : c.elems) shown += "[" + std::string(e) + "]";
    EXPECT_EQ(joinPath(c.flavor, c.elems), c.want) << shown;
  }
}
