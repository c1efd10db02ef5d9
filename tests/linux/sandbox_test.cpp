// Whether the page's sandbox can start: the window turns WebKitGTK's sandbox
// on only when this says so, because WebKitGTK ends the whole program when
// its sandbox tools are missing or cannot make their namespaces.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "linux/sandbox.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

// A stand-in program at path: a shell script with the given body.
void script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
  writeText(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace

TEST(Sandbox, TheRealToolsMakeTheSandboxHere) {
  // Debian's bubblewrap and xdg-dbus-proxy (scripts/packages.txt), where
  // WebKitGTK runs them; the project's machines let bubblewrap make its
  // namespaces, as the window tests' sandbox case also shows.
  const Status s = os::sandboxCanStart();
  EXPECT_TRUE(s) << s.error().text;
}

TEST(Sandbox, SaysWhyItCannotStart) {
  TempDir tmp{"sorvek-sandbox"};
  const fs::path proxy = tmp.path() / "xdg-dbus-proxy";
  script(proxy, "exit 0\n");
  const std::string words = "bwrap: Creating new namespace failed: Operation not permitted";
  const struct {
    const char* what;
    std::string bwrapBody;  // empty: no bwrap at all
    mode_t bwrapMode;
    bool proxyThere;
    std::string why;  // what the error text holds, after the tool's path
  } cases[] = {
      {"no bubblewrap", "", 0, true, ": No such file or directory"},
      {"bubblewrap not executable", "exit 0\n", 0644, true, ": Permission denied"},
      {"no D-Bus proxy", "exit 0\n", 0755, false, ": No such file or directory"},
      {"no namespaces", "echo '" + words + "' >&2\nexit 1\n", 0755, true,
       " cannot make the sandbox here: " + words},
      {"several lines of words", "printf 'first\\r\\nsecond\\n\\n' >&2\nexit 1\n", 0755, true,
       " cannot make the sandbox here: first; second"},
      {"no words", "exit 3\n", 0755, true, " cannot make the sandbox here: exit status 3"},
      {"killed", "kill -9 $$\n", 0755, true, " cannot make the sandbox here: signal 9"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bwrap = tmp.path() / ("bwrap-" + std::to_string(n++));
    if (!c.bwrapBody.empty()) script(bwrap, c.bwrapBody, c.bwrapMode);
    os::SandboxTools tools{u8(bwrap), c.proxyThere ? u8(proxy) : u8(tmp.path() / "no-proxy")};
    const Status s = os::sandboxCanStart(tools);
    ASSERT_FALSE(s);
    const std::string& named = c.proxyThere ? tools.bubblewrap : tools.dbusProxy;
    EXPECT_EQ(s.error().text, named + c.why);
  }

  // The same stand-in that says nothing and ends well lets it start.
  script(tmp.path() / "bwrap-fine", "exit 0\n");
  EXPECT_TRUE(os::sandboxCanStart({u8(tmp.path() / "bwrap-fine"), u8(proxy)}));
}
