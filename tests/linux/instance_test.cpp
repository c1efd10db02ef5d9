// The running instance's listener for later starts: a client that says
// nothing holds up no one, and accept errors back off instead of spinning.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "os/desktop.h"
#include "testkit.h"

using namespace sorvek;
using namespace sorvek::test;
using namespace std::chrono_literals;

namespace {

// CPU time this process has spent so far.
std::chrono::microseconds cpuTime() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

namespace {

// The running instance's side, listening in a runtime folder of its own;
// presented counts the requests it served.
class Listener {
 public:
  explicit Listener(const std::string& name) : id_{"", name, "webview", "Sorvek Music"} {
    setEnv("XDG_RUNTIME_DIR", runtime_.str().c_str());
    EXPECT_TRUE(os::claimSingleInstance(id_));
    os::servePresentRequests(id_, [this] { ++presented; });
    address_.sun_family = AF_UNIX;
    std::strncpy(address_.sun_path, (runtime_.str() + "/" + name + ".sock").c_str(), sizeof address_.sun_path - 1);
  }
  ~Listener() { unsetEnv("XDG_RUNTIME_DIR"); }

  // A later start of the program, as it asks.
  bool laterStart() { return os::claimSingleInstance(id_); }
  // A connected client socket of our own.
  int connectClient(int fd = -1) {
    if (fd < 0) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
    return fd;
  }

  std::atomic<int> presented{0};  // the listener's thread outlives the test: never destroyed

 private:
  TempDir runtime_{"sorvek-instance"};
  os::InstanceIdentity id_;
  sockaddr_un address_{};
};

}  // namespace

TEST(SingleInstance, AClientThatSaysNothingHoldsUpNoOne) {
  auto& l = *new Listener("sorvek-silent-test");
  int silent = l.connectClient();
  EXPECT_FALSE(l.laterStart()) << "a second start is told apart";
  EXPECT_TRUE(eventually([&] { return l.presented == 1; }, 5s)) << "the later start waited for the silent client";
  ::close(silent);
}

TEST(SingleInstance, AcceptErrorsBackOffInsteadOfSpinning) {
  auto& l = *new Listener("sorvek-emfile-test");
  // Out of descriptors, with a request waiting: each accept fails at once.
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  l.connectClient(client);
  ASSERT_EQ(::write(client, "present\n", 8), 8);
  const auto before = cpuTime();
  std::this_thread::sleep_for(1s);  // the span over which the listener's work is measured
  const auto spent = cpuTime() - before;
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(spent, 200ms) << "the listener spun while accept kept failing";

  // The waiting request is served once descriptors are free again.
  EXPECT_TRUE(eventually([&] { return l.presented == 1; }, 5s));
  ::close(client);
}
