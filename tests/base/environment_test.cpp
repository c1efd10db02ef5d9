#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/upper_case.h"

using namespace sorvek;
using Env = std::vector<std::string>;

namespace {
const Env kFixed = {"SORVEK_PORT=8123", "SORVEK_VERSION=0.6.1", "SORVEK_DATA_DIR=C:\\D",
                    "SORVEK_SHELL_PID=42", "SORVEK_TOKEN=0f1e"};

Env cat(Env a, const Env& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST(Environment, BuildsTheServersList) {
  using Tools = std::vector<std::pair<std::string, std::string>>;
  const Tools all = {{"SORVEK_NODE", "C:\\I\\runtime\\node\\node.exe"},
                     {"SORVEK_FFMPEG", "C:\\I\\runtime\\ffmpeg\\ffmpeg.exe"},
                     {"SORVEK_FFPROBE", "C:\\I\\runtime\\ffmpeg\\ffprobe.exe"},
                     {"SORVEK_PRESET_SOURCE", "C:\\I\\preset-source\\source.js"}};
  struct Case {
    const char* what;
    Flavor flavor;
    Env own;
    Tools tools;
    std::string systemRoot;
    Env want;
  } cases[] = {
      {"no tools, no SYSTEMROOT: an empty one comes last", Flavor::Windows,
       {"=C:=C:\\Users", "PATH=C:\\bin"}, {}, "",
       cat(cat({"=C:=C:\\Users", "PATH=C:\\bin"}, kFixed), {"SYSTEMROOT="})},
      {"the shell's own SYSTEMROOT value", Flavor::Windows, {"PATH=x"}, {}, "C:\\Windows",
       cat(cat({"PATH=x"}, kFixed), {"SYSTEMROOT=C:\\Windows"})},
      {"a SYSTEMROOT in any case is kept where it stands", Flavor::Windows,
       {"SystemRoot=C:\\W", "PATH=x"}, {}, "C:\\Other", cat({"SystemRoot=C:\\W", "PATH=x"}, kFixed)},
      {"all four tools follow the fixed entries", Flavor::Windows, {"SYSTEMROOT=W"}, all, "",
       cat(cat({"SYSTEMROOT=W"}, kFixed),
           {"SORVEK_NODE=C:\\I\\runtime\\node\\node.exe", "SORVEK_FFMPEG=C:\\I\\runtime\\ffmpeg\\ffmpeg.exe",
            "SORVEK_FFPROBE=C:\\I\\runtime\\ffmpeg\\ffprobe.exe",
            "SORVEK_PRESET_SOURCE=C:\\I\\preset-source\\source.js"})},
      {"a lower-case sorvek_port gives way to the fixed entry", Flavor::Windows,
       {"A=1", "sorvek_port=1", "SYSTEMROOT=W", "B=2"}, {}, "",
       cat({"A=1", "SYSTEMROOT=W", "B=2"}, kFixed)},
      {"a tool variable passes through when its file is missing", Flavor::Windows,
       {"SORVEK_FFPROBE=D:\\own\\ffprobe.exe", "SYSTEMROOT=W"}, {all[0]}, "",
       cat(cat({"SORVEK_FFPROBE=D:\\own\\ffprobe.exe", "SYSTEMROOT=W"}, kFixed), {"SORVEK_NODE=C:\\I\\runtime\\node\\node.exe"})},
      {"the last of a name stays at its own place; drive entries are names too", Flavor::Windows,
       {"=C:=C:\\a", "X=1", "=c:=C:\\b", "Y=2", "x=3", "", "NOEQUALS", "SYSTEMROOT=W"}, {}, "",
       cat({"=c:=C:\\b", "Y=2", "x=3", "NOEQUALS", "SYSTEMROOT=W"}, kFixed)},
      {"the fixed entries win over the user's, an inherited secret too", Flavor::Windows,
       {"SORVEK_DATA_DIR=elsewhere", "SORVEK_VERSION=9", "sorvek_token=stale", "SYSTEMROOT=W"}, {}, "",
       cat({"SYSTEMROOT=W"}, kFixed)},
      {"Windows compares names without case beyond ASCII too", Flavor::Windows,
       {"café=1", "CAFÉ=2", "ſorvek_port=3", "SORVEK_DATA_DıR=4", "Ω=5", "ω=6", "SYSTEMROOT=W"}, {}, "",
       cat({"CAFÉ=2", "ω=6", "SYSTEMROOT=W"}, kFixed)},
      {"Linux compares names case-sensitively and has no SYSTEMROOT rule", Flavor::Linux,
       {"sorvek_port=1", "HOME=/h", "SORVEK_PORT=5", "SORVEK_TOKEN=stale"}, {}, "",
       cat({"sorvek_port=1", "HOME=/h"}, kFixed)},
  };
  for (const Case& c : cases) {
    EnvInputs in;
    in.own = c.own;
    in.port = 8123;
    in.version = "0.6.1";
    in.dataDir = "C:\\D";
    in.shellPid = 42;
    in.secret = "0f1e";
    in.tools = c.tools;
    in.systemRoot = c.systemRoot;
    Result<Env> got = buildEnvironment(c.flavor, in);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(Environment, NulInAnEntryFailsTheStart) {
  EnvInputs in;
  in.own = {"GOOD=1", std::string("BAD=a\0b", 7)};
  Result<Env> got = buildEnvironment(Flavor::Windows, in);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("NUL"), std::string::npos) << got.error().text;
  EXPECT_FALSE(buildEnvironment(Flavor::Linux, in));
}

TEST(Environment, UpperCaseOfNames) {
  EXPECT_EQ(upperCaseName("path"), "PATH");
  EXPECT_EQ(upperCaseName("straße é ÿ ǆ ı ſ ω"), "STRAßE É Ÿ Ǆ I S Ω");
  // Outside the basic plane, and bytes that form no character, nothing changes.
  EXPECT_EQ(upperCaseName("𝒶 \xff\xc3 \xed\xa0\x80"), "𝒶 \xff\xc3 \xed\xa0\x80");
  // A character right after ill-formed bytes still changes; the bytes do not.
  EXPECT_EQ(upperCaseName("\xc0\xaf\xe6\xad\xc3\xa9\x80\xf4\x90\x80\x80\xc3\xa4"),
            "\xc0\xaf\xe6\xad\xc3\x89\x80\xf4\x90\x80\x80\xc3\x84");
}
