// crash.log and the other files of the shell on the real file system:
// sharing, append position, long paths, folder creation.
#include <gtest/gtest.h>

#include "os/fs.h"
#include "wintest.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

// The plain cut: exactly the last keep bytes.
Status keepLast(const std::string& path, uint64_t keep) {
  return os::keepTail(path, keep,
                      [keep](std::string_view tail) { return tail.size() > keep ? size_t(tail.size() - keep) : 0; });
}

struct FileFixture : ::testing::Test {
  TempDir tmp{"sorvek-files"};
  fs::path log = tmp.path() / fromU8("日志 🎵") / "crash.log";
  void SetUp() override { fs::create_directories(log.parent_path()); }
};

}  // namespace

TEST_F(FileFixture, OpenLogIsSharedForReadAndWriteButNotForDelete) {
  os::File f = os::openAppend(u8(log)).value_or(os::File());
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(f.write("first\n"));

  {
    Handle other(CreateFileW(wide(log).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other) << GetLastError();
    char buf[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(other.h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "first\n");
    ASSERT_TRUE(WriteFile(other.h, "other\n", 6, &n, nullptr));
  }
  ASSERT_TRUE(f.write("second\n"));
  EXPECT_EQ(readText(log), "first\nother\nsecond\n");

  EXPECT_FALSE(DeleteFileW(wide(log).c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(wide(log).c_str(), wide(log.parent_path() / "moved.log").c_str()));
  EXPECT_TRUE(os::pathExists(u8(log)));

  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(f.native()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  EXPECT_EQ(GetFileAttributesW(wide(log).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  f.close();
  EXPECT_TRUE(DeleteFileW(wide(log).c_str())) << GetLastError();
}

TEST_F(FileFixture, AppendsLandAtTheCurrentEndAfterATrim) {
  os::File f = os::openAppend(u8(log)).value_or(os::File());
  ASSERT_TRUE(f.write("0123456789\n"));
  ASSERT_TRUE(keepLast(u8(log), 5));  // shorter, while f stays open
  ASSERT_TRUE(f.write("after\n"));
  EXPECT_EQ(readText(log), "6789\nafter\n");
  EXPECT_EQ(f.size().value_or(99), 11u);
}

TEST_F(FileFixture, KeepTail) {
  const struct {
    uint64_t keep;
    const char* want;
  } cases[] = {{1000, "abcdefghij"}, {10, "abcdefghij"}, {3, "hij"}, {0, ""}};
  for (const auto& c : cases) {
    writeText(log, "abcdefghij");
    EXPECT_TRUE(keepLast(u8(log), c.keep));
    EXPECT_EQ(readText(log), c.want) << c.keep;
  }
  EXPECT_FALSE(keepLast(u8(log.parent_path() / "missing"), 5));
  EXPECT_FALSE(fs::exists(log.parent_path() / "missing"));
  EXPECT_EQ(GetFileAttributesW(wide(log).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(FileFixture, ALinkNamedLikeTheLogIsNeitherFollowedNorCut) {
  const fs::path target = log.parent_path() / "elsewhere.txt";
  writeText(target, "0123456789");
  // Wine answers success and makes nothing.
  if (!CreateSymbolicLinkW(wide(log).c_str(), wide(target).c_str(), 0) ||
      !(GetFileAttributesW(wide(log).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
      GetFileAttributesW(wide(log).c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links here";
  EXPECT_FALSE(os::openAppend(u8(log)));
  EXPECT_FALSE(keepLast(u8(log), 3));
  EXPECT_EQ(readText(target), "0123456789");
}

TEST_F(FileFixture, PathWithANulIsNoPath) {
  // Cut at the NUL the text would name the folder, which exists.
  const std::string cut = u8(log.parent_path()) + std::string("\0junk", 5);
  EXPECT_FALSE(os::pathExists(cut));
  EXPECT_FALSE(os::openAppend(cut));
  EXPECT_FALSE(keepLast(u8(log) + std::string("\0x", 2), 1));
  EXPECT_FALSE(os::pathExists(u8(log)));
}

TEST_F(FileFixture, MakeDirsCreatesEveryMissingParent) {
  const std::string base = u8(tmp.path());
  std::string forward = base;
  for (char& c : forward)
    if (c == '\\') c = '/';
  std::string longTail;
  for (int i = 0; i < 12; ++i) longTail += "\\a folder with a rather long name " + std::to_string(i);
  // The C++ library cannot remove a tree this deep; the test does it itself.
  struct RemoveDeep {
    std::wstring base, tail;
    ~RemoveDeep() {
      DeleteFileW((L"\\\\?\\" + base + tail + L"\\crash.log").c_str());
      for (; !tail.empty(); tail.resize(tail.rfind(L'\\')))
        RemoveDirectoryW((L"\\\\?\\" + base + tail).c_str());
    }
  } removeDeep{tmp.path().wstring(), fromU8(longTail).wstring()};
  const struct {
    std::string given;
    fs::path expect;
  } cases[] = {
      {base + "\\a\\b\\c", tmp.path() / "a" / "b" / "c"},
      {forward + "/fwd/x/y/", tmp.path() / "fwd" / "x" / "y"},
      {base + "\\dots\\skip\\..\\kept", tmp.path() / "dots" / "kept"},
      {"\\\\?\\" + base + "\\verbatim\\z", tmp.path() / "verbatim" / "z"},
      {base + "\\歌 曲\\🎵", tmp.path() / fromU8("歌 曲") / fromU8("🎵")},
      {base + longTail, fs::path(u8(tmp.path()) + longTail)},  // beyond MAX_PATH
  };
  for (const auto& c : cases) {
    (void)os::makeDirs(c.given);
    EXPECT_TRUE(os::pathExists(c.given)) << c.given;
    std::error_code ec;
    EXPECT_TRUE(fs::is_directory(c.expect, ec)) << c.given;
  }
  (void)os::makeDirs(base + "\\a\\b\\c");  // already there: nothing happens
  (void)os::makeDirs("C:\\");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c"));

  // The files of the shell work in such a deep folder too.
  const std::string deepLog = base + longTail + "\\crash.log";
  ASSERT_GT(deepLog.size(), size_t(MAX_PATH));
  os::File f = os::openAppend(deepLog).value_or(os::File());
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(f.write("deep\n"));
  EXPECT_EQ(f.size().value_or(99), 5u);
  EXPECT_TRUE(keepLast(deepLog, 3));
  EXPECT_EQ(f.size().value_or(99), 3u);
}
