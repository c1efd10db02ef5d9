// Entry of the shell. Until the window exists this starts the server on the
// install folder, waits for its readiness line, prints the page address and
// keeps the server until it ends (Ctrl+C ends both).
#include <cstdio>
#include <string>

#include "launch.h"
#include "os/fs.h"
#include "os/sysinfo.h"
#include "shell.h"

int main() {
  using namespace sorvek;
  Shell shell(resolveRoot(), os::hostFlavor);
  shell.dataDir = resolveDataDir();
  if (!os::pathExists(shell.python())) {
    std::fprintf(stderr, "安装文件不完整，Sorvek启动不了。\n");
    return 0;
  }
  shell.makeJob();
  shell.port = freePort();
  LaunchResult r = launch(shell, shell.port);
  if (!r.run) {
    std::fprintf(stderr, "本地服务启动失败：%s\n", r.error.c_str());
    return 1;
  }
  std::string pending;
  char buf[4096];
  bool announced = false;
  for (long n; (n = r.run->readOutput(buf, sizeof buf)) > 0;) {
    pending.append(buf, size_t(n));
    if (!announced && pending.find("READY") != std::string::npos) {
      announced = true;
      std::printf("%s\n", shell.url().c_str());
      std::fflush(stdout);
    }
    if (pending.size() > 65536) pending.erase(0, pending.size() - 8);
  }
  int64_t status = r.run->wait();
  r.run->release();
  shell.job.close();
  std::fprintf(stderr, "server ended with status %lld\n", static_cast<long long>(status));
  return 0;
}
