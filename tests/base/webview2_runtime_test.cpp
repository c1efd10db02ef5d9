// Finding an installed WebView2 runtime, over a registry and a file system
// the test lays out.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/webview2_runtime.h"

using namespace sorvek;

namespace {

// Both ids end the registry keys that Machine writes under Clients and ClientState. Its map
// compares keys exactly, so an id spelled even in another letter case would read as not installed.
const std::string kStable = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::string kBeta = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// One install as the updater records it: its version and its folder.
struct Install {
  bool perUser;
  std::string channel, pv, folder;
  bool hasDll = true;
};

// Stands in for the registry and the disk. The constructor turns installs into values and files,
// system() hands the search two callbacks over them, and the recorded sets then show what was
// asked. Tests build a new Machine for each search, because the sets only grow.
struct Machine {
  std::map<std::string, std::string> values;  // "HKLM|key|value" -> text
  std::set<std::string> files;
  // What the search asked: the hives it read, the files it looked for.
  mutable std::set<std::string> hivesRead, filesAsked;

  explicit Machine(const std::vector<Install>& installs) {
    for (const Install& i : installs) {
      const std::string hive = i.perUser ? "HKCU|" : "HKLM|";
      // The version and the folder sit under different keys, Clients and ClientState, so one
      // install takes two values in the same hive. A second install with the same hive and channel
      // would overwrite both.
      values[hive + "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + i.channel + "|pv"] = i.pv;
      values[hive + "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + i.channel + "|EBWebView"] = i.folder;
      // Without the DLL the registry values still stand, which models an install whose record
      // outlived its files.
      if (i.hasDll) files.insert(clientDllPath(i.folder));
    }
  }
  // Both callbacks hold a pointer to this Machine, so it must outlive the RuntimeSystem made from
  // it. They write to the recorded sets from a const method, hence the mutable fields.
  RuntimeSystem system() const {
    return {[this](bool perUser, const std::string& key, const std::string& value) -> std::optional<std::string> {
              // Recorded before the lookup, so asking for a value that is absent still counts as
              // reading that hive.
              hivesRead.insert(perUser ? "HKCU" : "HKLM");
              auto it = values.find(std::string(perUser ? "HKCU|" : "HKLM|") + key + "|" + value);
              // An absent value is nullopt, while a stored "" comes back as an empty string; the
              // search meets both.
              if (it == values.end()) return std::nullopt;
              return it->second;
            },
            [this](const std::string& path) {
              filesAsked.insert(path);
              return files.count(path) > 0;
            }};
  }
};

const std::vector<RuntimeChannel> kStableFirst = channelSearchOrder("", "", "");

}  // namespace

TEST(RuntimeVersion, ParsesFourNumbersAndComparesThemAsNumbers) {
  EXPECT_EQ(parseRuntimeVersion("120.0.2210.91")->text(), "120.0.2210.91");
  // In turn: empty, too few numbers, too many, an empty number, a letter, a leading space,
  // trailing text, and a first number too large for 32 bits.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..2.3", "1.2.3.x", " 1.2.3.4", "1.2.3.4 beta",
                          "99999999999.0.0.0"})
    EXPECT_FALSE(parseRuntimeVersion(bad)) << bad;
  // Compared as text, 100 would come before 99.
  EXPECT_GT(*parseRuntimeVersion("100.0.0.0"), *parseRuntimeVersion("99.9.9999.99"));
  EXPECT_LT(*parseRuntimeVersion("86.0.615.99"), kOldestRuntime);
  EXPECT_FALSE(*parseRuntimeVersion("86.0.616.0") < kOldestRuntime);
}

TEST(RuntimeSearch, ChannelOrderFollowsThePreference) {
  using C = RuntimeChannel;
  struct Case {
    const char *channels, *kind, *preference;
    std::vector<C> want;
  } cases[] = {
      {"", "", "", {C::Stable, C::Beta, C::Dev, C::Canary}},
      {"", "", "1", {C::Canary, C::Dev, C::Beta, C::Stable}},
      {"", "0", "1", {C::Stable, C::Beta, C::Dev, C::Canary}},  // the newer setting wins
      {"", "1", "", {C::Canary, C::Dev, C::Beta, C::Stable}},
      {"0,2", "", "", {C::Stable, C::Dev}},
      {"3,1", "1", "", {C::Canary, C::Beta}},
      {"7", "", "", {C::Stable, C::Beta, C::Dev, C::Canary}},  // names nothing known
  };
  for (const Case& c : cases)
    EXPECT_EQ(channelSearchOrder(c.channels, c.kind, c.preference), c.want)
        << c.channels << "|" << c.kind << "|" << c.preference;
}

TEST(RuntimeSearch, FirstUsableInstallWins) {
  const std::string machineFolder = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
  const std::string userFolder = "C:\\Users\\li\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.2";
  struct Case {
    const char* what;
    // The order of this list carries no weight, since Machine stores it in a map. In "stable
    // before beta" the beta is listed first, yet the channel order picks the stable one.
    std::vector<Install> installs;
    std::optional<std::string> folder;  // the one found
    std::vector<std::string> tooOld;
  } cases[] = {
      {"nothing installed", {}, std::nullopt, {}},
      {"machine before user", {{false, kStable, "120.0.2210.91", machineFolder}, {true, kStable, "121.0.1.2", userFolder}},
       machineFolder, {}},
      {"a machine install without its client DLL gives way to the user's",
       {{false, kStable, "120.0.2210.91", machineFolder, false}, {true, kStable, "121.0.1.2", userFolder}},
       userFolder, {}},
      {"pv 0.0.0.0 is no install", {{false, kStable, "0.0.0.0", machineFolder}, {true, kStable, "121.0.1.2", userFolder}},
       userFolder, {}},
      {"an unreadable pv is no install", {{false, kStable, "", machineFolder}}, std::nullopt, {}},
      {"too old is passed over and remembered",
       {{false, kStable, "85.0.564.70", machineFolder}, {true, kStable, "121.0.1.2", userFolder}}, userFolder,
       {"85.0.564.70"}},
      {"only too old", {{false, kStable, "80.0.1.0", machineFolder}}, std::nullopt, {"80.0.1.0"}},
      {"stable before beta", {{true, kBeta, "122.0.1.0", userFolder}, {false, kStable, "120.0.2210.91", machineFolder}},
       machineFolder, {}},
      {"beta when stable is missing", {{true, kBeta, "122.0.1.0", userFolder}}, userFolder, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Machine m(c.installs);
    const RuntimeSearch s = findInstalledRuntime(kStableFirst, m.system());
    // ASSERT stops the test here on a mismatch, since the lines below dereference c.folder
    // whenever something was found.
    ASSERT_EQ(s.found.has_value(), c.folder.has_value());
    if (s.found) {
      EXPECT_EQ(s.found->folder, *c.folder);
      // Spelled out instead of calling clientDllPath, which Machine itself uses to place the file;
      // a wrong layout there would otherwise agree with itself.
      EXPECT_EQ(s.found->clientDll, *c.folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    }
    std::vector<std::string> old;
    for (const RuntimeVersion& v : s.tooOld) old.push_back(v.text());
    EXPECT_EQ(old, c.tooOld);
  }
}

TEST(RuntimeSearch, LeastStableFirstWhenAsked) {
  // Canary and Dev come first in this order but have no values, so the search moves on to Beta and
  // takes the user's install although the machine has a stable one.
  const Machine m({{false, kStable, "120.0.2210.91", "C:\\stable"}, {true, kBeta, "122.0.1.0", "C:\\beta"}});
  const RuntimeSearch s = findInstalledRuntime(channelSearchOrder("", "", "1"), m.system());
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.found->folder, "C:\\beta");
  EXPECT_EQ(s.found->channel, RuntimeChannel::Beta);
  EXPECT_TRUE(s.found->perUser);
}

TEST(RuntimeSearch, AFolderThatIsNoFullLocalPathIsPassedOverUnasked) {
  const std::string good = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
  // One of each kind: relative, relative to a drive's folder, relative to the current root,
  // network, variable, device and stream.
  for (const std::string bad : {"sub", "C:sub", "\\sub", "\\\\h\\s\\sub", "%VAR%\\sub",
                                "\\\\?\\C:\\sub", "C:\\sub:x"}) {
    SCOPED_TRACE(bad);
    // The machine's install is refused; the user's, later in the order, is taken.
    const Machine m({{false, kStable, "120.0.2210.91", bad}, {true, kStable, "121.0.1.2", good}});
    const RuntimeSearch s = findInstalledRuntime(kStableFirst, m.system());
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.found->folder, good);
    EXPECT_EQ(s.refusedFolders, std::vector<std::string>{bad});
    // Not even looked for: a relative path would be looked for in the current folder.
    EXPECT_EQ(m.filesAsked, std::set<std::string>{clientDllPath(good)});

    // With nothing to fall back on, the refused folder must still be reported, so the caller can
    // tell this from no install at all.
    const Machine alone({{false, kStable, "120.0.2210.91", bad}});
    const RuntimeSearch none = findInstalledRuntime(kStableFirst, alone.system());
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.refusedFolders, std::vector<std::string>{bad});
    EXPECT_TRUE(alone.filesAsked.empty());
  }
}

TEST(RuntimeSearch, MachineOnlyReadsNoPerUserValue) {
  const std::string machine = "C:\\machine";
  const std::string user = "C:\\user";
  struct Case {
    const char* what;
    std::vector<Install> installs;
    // The first row shows that channel outranks hive: with both hives the user's stable beats the
    // machine's beta, and with the machine's alone the beta is found.
    std::optional<std::string> machineAndUser, machineOnly;  // the folder found each way
  } cases[] = {
      {"the user's stable before the machine's beta",
       {{true, kStable, "121.0.1.2", user}, {false, kBeta, "122.0.1.0", machine}}, user, machine},
      {"the user's alone", {{true, kStable, "121.0.1.2", user}}, user, std::nullopt},
      {"the machine's first either way",
       {{false, kStable, "120.0.2210.91", machine}, {true, kStable, "121.0.1.2", user}}, machine, machine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (RuntimeScope scope : {RuntimeScope::MachineAndUser, RuntimeScope::MachineOnly}) {
      // Built anew for each scope; otherwise the HKCU reads of the first pass would still be in
      // hivesRead when MachineOnly is checked.
      const Machine m(c.installs);
      const RuntimeSearch s = findInstalledRuntime(kStableFirst, m.system(), scope);
      const std::optional<std::string>& want =
          scope == RuntimeScope::MachineOnly ? c.machineOnly : c.machineAndUser;
      ASSERT_EQ(s.found.has_value(), want.has_value());
      if (s.found) {
        EXPECT_EQ(s.found->folder, *want);
      }
      if (scope == RuntimeScope::MachineOnly) {
        // Checked even when nothing is found: with only a user install, the search must end empty
        // without having looked in HKCU.
        EXPECT_EQ(m.hivesRead, std::set<std::string>{"HKLM"});
        if (s.found) {
          EXPECT_FALSE(s.found->perUser);
        }
      }
    }
  }
}
