// Shared helpers of the tests: temporary folders, fixture install folders.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/sysinfo.h"
#include "base/flavor.h"

namespace sorvek::test {

namespace fs = std::filesystem;

// UTF-8 text of a path and back (paths may hold CJK and non-BMP characters).
std::string u8(const fs::path& p);
fs::path fromU8(const std::string& s);

void writeText(const fs::path& p, const std::string& text);
std::string readText(const fs::path& p);

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& label = "sorvek-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return u8(path_); }

 private:
  fs::path path_;
};

// An install folder (named `name` inside a temporary folder) whose
// interpreter is the fixture server; its "app/server.py" holds directives.
class FixtureInstall {
 public:
  explicit FixtureInstall(const std::string& name = "install");
  std::string root() const { return u8(root_); }
  fs::path rootPath() const { return root_; }
  fs::path interpreter() const;
  void script(const std::string& directives);
  const TempDir& temp() const { return tmp_; }

 private:
  TempDir tmp_;
  fs::path root_;
};

// What the fixture's "report" directive wrote, by kind of line.
struct FixtureReport {
  std::vector<std::string> args, env, handles;
  std::string cwd;
};
FixtureReport readReport(const fs::path& file);

// Polls cond until it holds or the timeout passes; for states that only a
// child process's files or the process table can show.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether a process of ours still runs (a zombie counts as ended).
bool processAlive(long pid);
// How many descriptors / handles this process holds open.
long openHandleCount();
// How many threads this process runs.
long threadCount();
// The memory this process holds, in bytes: resident on Linux, committed
// private memory on Windows.
long long memoryBytes();
// The pids of this process's living children.
std::vector<long> childProcesses();
// Plain descriptors, where the system has them (Linux): open for writing
// (-1 on failure), one write (the bytes written, -1 on failure), close.
int openForWriting(const std::string& path);
long writeSome(int fd, const std::string& bytes);
void closeDescriptor(int fd);
// The most a pipe holds by default.
inline constexpr size_t pipeCapacity = 1 << 16;
// Makes a FIFO at path; false where the system has none.
bool makeFifo(const fs::path& path);
// Sets or removes a variable of this process's environment.
void setEnv(const char* name, const char* value);
void unsetEnv(const char* name);

}  // namespace sorvek::test
