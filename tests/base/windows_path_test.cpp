// Which Windows paths name one place on a local drive whatever the
// process's current folder, current drive and environment are.
#include <gtest/gtest.h>

#include <string>

#include "base/windows_path.h"

using namespace sorvek;
using namespace std::string_literals;

TEST(WindowsPath, OnlyAFullLocalPathIsOne) {
  using K = WindowsPathKind;
  struct Case {
    std::string path;
    K want;
  } cases[] = {
      {"C:\\x", K::FullLocal},
      {"c:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", K::FullLocal},
      {"C:/x", K::FullLocal},  // '/' separates as '\' does
      {"C:\\", K::FullLocal},
      {"C:\\x\\..\\y", K::FullLocal},  // ".." is read lexically, within the drive
      {"C:\\用户\\歌", K::FullLocal},
      {"C:x", K::DriveRelative},  // drive C:'s current folder, whatever it is at the moment
      {"C:", K::DriveRelative},
      {"C:..\\x", K::DriveRelative},
      {"\\x", K::RootRelative},  // the current drive's root
      {"/x", K::RootRelative},
      {"\\??\\C:\\x", K::RootRelative},  // the object manager's own spelling is no Win32 path
      {"x", K::Relative},
      {"sub\\probe.dll", K::Relative},
      {".\\x", K::Relative},
      {"..\\x", K::Relative},
      {"1:\\x", K::Relative},  // no drive has that name
      {"\\\\h\\s\\x", K::Network},
      {"//h/s/x", K::Network},
      {"\\\\127.0.0.1\\c$\\x", K::Network},
      {"\\\\.hidden\\s", K::Network},
      {"\\\\?\\C:\\x", K::Device},  // the long form: no normalisation, so not the same rules
      {"\\\\?\\UNC\\h\\s\\x", K::Device},
      {"\\\\.\\C:\\x", K::Device},
      {"//?/C:/x", K::Device},
      {"\\\\?", K::Device},
      {"%VAR%\\x", K::Variable},
      {"C:\\%VAR%\\x", K::Variable},  // a variable anywhere
      {"%LOCALAPPDATA%\\Microsoft\\EdgeWebView\\Application\\121.0.1.2", K::Variable},
      {"C:\\x:stream", K::Stream},
      {"C:\\x\\y:", K::Stream},
      {"", K::Empty},
      {"C:\\x\0y"s, K::Invalid},
      {"C:\\x\ny", K::Invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsPathKind(c.path), c.want) << c.path;
    EXPECT_EQ(isFullLocalPath(c.path), c.want == K::FullLocal) << c.path;
    EXPECT_EQ(pathKindProblem(c.want).empty(), c.want == K::FullLocal) << c.path;
  }
}
