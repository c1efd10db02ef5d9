// The dialog driver (dialog_driver.cpp) run beside a test: start it, open the
// dialog (which blocks), then collect what the driver saw and did.
//   DialogDriver driver({"wait-box", "20000"});
//   os::alert("...");                       // returns once the driver pressed OK
//   DriverResult r = driver.finish();
//   EXPECT_EQ(r.status, 0) << r.output;
//   EXPECT_EQ(r.value("text"), "...");
// Link the sorvek_dialog_driver library to use it.
#pragma once
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/process.h"
#include "os/sysinfo.h"
#include "testkit.h"
#include "../wintest.h"

namespace sorvek::test {

struct DriverResult {
  int64_t status = -1;  // the driver's exit status (0: the dialog was handled)
  std::string output;   // as printed, for failure messages
  std::vector<std::pair<std::string, std::string>> records;  // key, value

  // The value of the first record with this key ("caption", "text"), or "".
  std::string value(const std::string& key) const {
    for (const auto& [k, v] : records)
      if (k == key) return v;
    return "";
  }
  // The values of every record with this key ("label"), in order.
  std::vector<std::string> values(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : records)
      if (k == key) out.push_back(v);
    return out;
  }
};

class DialogDriver {
 public:
  // Starts the driver with these arguments; it looks only at dialogs of
  // process `pid` (this one unless told otherwise; 0: any process).
  explicit DialogDriver(const std::vector<std::string>& args, int64_t pid = os::currentProcessId()) {
    os::SpawnSpec spec;
    spec.program = SORVEK_DIALOG_DRIVER;
    spec.args = {spec.program};
    if (pid) spec.args.insert(spec.args.end(), {"--pid", std::to_string(pid)});
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.workDir = u8(fromU8(spec.program).parent_path());
    spec.env = os::environmentEntries();
    if (auto p = os::Process::spawn(spec))
      process_ = std::move(*p);
    else
      error_ = p.error().text;
    if (process_)
      reader_ = std::thread([this] {
        char buf[4096];
        for (long n; (n = readSome(*process_, buf, sizeof buf)) > 0;) output_.append(buf, size_t(n));
      });
  }
  ~DialogDriver() {
    if (process_ && !finished_) {
      process_->kill();
      finish();
    }
  }
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  // Waits for the driver to end. Called once.
  DriverResult finish() {
    DriverResult r;
    finished_ = true;
    if (!process_) {
      r.output = "the driver did not start: " + error_;
      return r;
    }
    reader_.join();
    r.status = waitFor(*process_);
    r.output = output_;
    for (size_t at = 0; at < output_.size();) {
      size_t nl = output_.find('\n', at);
      if (nl == std::string::npos) nl = output_.size();
      const std::string line = output_.substr(at, nl - at);
      at = nl + 1;
      const size_t sp = line.find(' ');
      r.records.emplace_back(line.substr(0, sp),
                             sp == std::string::npos ? "" : unescape(line.substr(sp + 1)));
    }
    return r;
  }

 private:
  static std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        out += s[i];
        continue;
      }
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
  }

  std::unique_ptr<os::Process> process_;
  std::string error_, output_;
  std::thread reader_;
  bool finished_ = false;
};

}  // namespace sorvek::test
