// How fast the shell notices a server, each beside its baseline: the time
// from the server's READY write to the window dispatch beside a plain loop
// that reads the same server's pipe until READY, and the output reader's
// throughput beside `cat > /dev/null` reading the same producer's pipe.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/launch.h"
#include "app/output_reader.h"
#include "app/supervisor.h"
#include "fakes.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A window host that remembers when its first dispatch arrived.
class StampingWebView : public RecordingWebView {
 public:
  StampingWebView() : RecordingWebView(unused) {}
  Monitor unused;
  std::mutex m;
  std::condition_variable cv;
  int64_t at = 0;
  void dispatch(std::function<void()>) override {
    std::lock_guard<std::mutex> lock(m);
    if (!at) at = monotonicNs();
    cv.notify_all();
  }
};

// From the server's READY write to the window dispatch, through the real
// pipe, reader, readiness and dispatch; the server stamps the monotonic
// clock (shared by all processes) just before it writes the line.
void BM_ReadyToDispatch(benchmark::State& state) {
  FixtureInstall install("bench");
  TempDir data("sorvek-bench");
  const fs::path stamp = data.path() / "stamp";
  install.script("readystamp " + u8(stamp) + "\nhang\n");
  for (auto _ : state) {
    os::Job job;
    (void)job.create();
    Log log(os::hostFlavor, data.str());
    StampingWebView web;
    Supervisor supervisor(realSupervisorServices({os::hostFlavor, install.root(), data.str(), &job, &log, ""}),
                          Timings{}, log, &web, &job, data.str());
    std::thread worker([&] { supervisor.startServer(); });
    {
      std::unique_lock<std::mutex> lock(web.m);
      web.cv.wait(lock, [&] { return web.at != 0; });
    }
    eventually([&] { return fs::exists(stamp); });
    const int64_t written = std::atoll(readText(stamp).c_str());
    fs::remove(stamp);
    supervisor.stopServer();
    worker.join();
    state.SetIterationTime(double(web.at - written) / 1e9);
  }
}

// The baseline of the above: the same server started with posix_spawn, its
// pipe read by a plain loop on this thread until the output holds READY.
void BM_ReadyBaseline(benchmark::State& state) {
  FixtureInstall install("bench");
  TempDir data("sorvek-bench");
  const fs::path stamp = data.path() / "stamp";
  install.script("readystamp " + u8(stamp) + "\nhang\n");
  const std::string program = u8(install.interpreter());
  const std::string script = install.root() + "/app/server.py";
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int64_t seen = 0;
    std::string out;
    char buf[65536];
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      out.append(buf, size_t(n));
      if (out.find("READY\n") != std::string::npos) {
        seen = monotonicNs();
        break;
      }
    }
    ::close(fds[0]);
    if (rc == 0) {
      eventually([&] { return fs::exists(stamp); });
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (!seen) {
      state.SkipWithError("no READY");
      break;
    }
    const int64_t written = std::atoll(readText(stamp).c_str());
    fs::remove(stamp);
    state.SetIterationTime(double(seen - written) / 1e9);
  }
}

void BM_ReaderThroughput(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  FixtureInstall install("bench");
  install.script("floodbytes " + std::to_string(bytes) + "\n");
  TempDir data("sorvek-bench");
  Log log(os::hostFlavor, data.str());
  const LaunchContext ctx{os::hostFlavor, install.root(), data.str(), nullptr, &log, ""};
  for (auto _ : state) {
    auto run = launch(ctx, 8777);
    if (!run) {
      state.SkipWithError(run.error().text.c_str());
      break;
    }
    int lines = 0;
    scanOutput(**run, 65536, [&] { ++lines; });
    (*run)->wait();
    (*run)->release();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_CatThroughput(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  FixtureInstall install("bench");
  install.script("floodbytes " + std::to_string(bytes) + "\n");
  std::string cmd = "'" + u8(install.interpreter()) + "' '" + install.root() +
                    "/app/server.py' | cat > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the pipeline failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace

// One start per repetition, and the median of them: a start that waits for a
// busy core says nothing about the path itself. The screen shows only the
// aggregates; a file asked for with --benchmark_out=FILE also holds every
// start, for bench/plot.py to draw.
BENCHMARK(BM_ReadyToDispatch)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(41)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_ReadyBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(41)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_ReaderThroughput)->Arg(256 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatThroughput)->Arg(256 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
