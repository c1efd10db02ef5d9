/*
 * Builds throwaway folders and a fixture install on disk, and reads back what the fixture wrote
 * there. A FixtureInstall holds its TempDir as a member, so the folder exists before the
 * constructor fills it and goes away with the install. Text passes through writeText and readText
 * in binary mode, which keeps line ends the same on both platforms. The TempDir destructor relies
 * on eventually, the same polling loop the tests can call.
 */
#include "testkit.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/install_layout.h"
#include "base/pathjoin.h"

namespace sorvek::test {

std::string u8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path fromU8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TempDir::TempDir(const std::string& label) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The pid keeps parallel test processes apart, the counter keeps folders within one process
  // apart, and the random part guards against leftovers of an earlier process with the same pid:
  // the third folder of pid 812 may be "sorvek-test-812-2-40317".
  std::string leaf = label + "-" + std::to_string(os::currentProcessId()) + "-" +
                     std::to_string(counter++) + "-" + std::to_string(rd() % 100000);
  path_ = fs::temp_directory_path() / fromU8(leaf);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // Under Wine a child's console host outlives the child by a moment and
  // still holds its folder and inherited files, so removal is retried.
  eventually([&] {
    // The error_code overload keeps remove_all from throwing out of a destructor. A folder already
    // gone is no error, so the first try ends the loop.
    std::error_code ec;
    fs::remove_all(path_, ec);
    return !ec;
  }, std::chrono::seconds(5));
}

FixtureInstall::FixtureInstall(const std::string& name) : tmp_("sorvek-install") {
  root_ = tmp_.path() / fromU8(name);
  fs::path interp = interpreter();
  fs::create_directories(interp.parent_path());
  fs::create_directories(root_ / "app");
  fs::copy_file(SORVEK_FIXTURE_SERVER, interp, fs::copy_options::overwrite_existing);
  script("");
}

fs::path FixtureInstall::interpreter() const {
  fs::path p = root_;
  for (auto e : interpreterPath(os::hostFlavor)) p /= std::string(e);
  return p;
}

void FixtureInstall::script(const std::string& directives) {
  writeText(root_ / "app" / "server.py", directives);
}

FixtureReport readReport(const fs::path& file) {
  FixtureReport r;
  const std::string text = readText(file);
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    // A last line without a newline still counts.
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    const size_t sp = line.find(' ');
    // Only the first space splits: "arg a b" gives "a b", and a bare "arg" gives an empty value.
    const std::string key = line.substr(0, sp), val = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "arg") r.args.push_back(val);
    else if (key == "env") r.env.push_back(val);
    else if (key == "handle") r.handles.push_back(val);
    else if (key == "cwd") r.cwd = val;
  }
  return r;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so even a zero timeout checks it once.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace sorvek::test
