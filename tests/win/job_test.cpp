// The job that holds every server run and what the server starts.
#include <gtest/gtest.h>

#include <optional>

#include "wintest.h"

using namespace sorvek;
using namespace sorvek::test;

namespace {

Handle openForWait(long pid) {
  return Handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
}

}  // namespace

TEST(Job, ClosingOrDestroyingEndsServerAndGrandchild) {
  for (bool destroy : {false, true}) {
    FixtureInstall install;
    TempDir data{"sorvek-job"};
    const fs::path pidFile = data.path() / "grandchild.pid";
    install.script("child " + u8(pidFile) + "\nout started\nhang\n");
    std::optional<os::Job> job(std::in_place);
    ASSERT_TRUE(job->create());
    ASSERT_TRUE(job->valid());
    os::SpawnSpec spec = fixtureLaunch(install);
    spec.job = &*job;
    auto server = spawnOrFail(spec);
    ASSERT_TRUE(server);
    char buf[64];
    ASSERT_GT(readSome(*server, buf, sizeof buf), 0);  // the pid file is written by then
    const long grandchildPid = std::stol(readText(pidFile));
    Handle grandchild = openForWait(grandchildPid);
    Handle serverProcess = openForWait(long(server->pid()));
    ASSERT_TRUE(grandchild && serverProcess);
    ASSERT_EQ(WaitForSingleObject(grandchild.h, 0), DWORD(WAIT_TIMEOUT));
    ASSERT_EQ(WaitForSingleObject(serverProcess.h, 0), DWORD(WAIT_TIMEOUT));

    if (destroy) {
      job.reset();
    } else {
      job->close();
      EXPECT_FALSE(job->valid());
      job->close();  // a second close does nothing
    }
    EXPECT_EQ(WaitForSingleObject(serverProcess.h, 10000), DWORD(WAIT_OBJECT_0)) << destroy;
    EXPECT_EQ(WaitForSingleObject(grandchild.h, 10000), DWORD(WAIT_OBJECT_0)) << destroy;
    EXPECT_EQ(waitFor(*server), 1) << destroy;  // as after kill()
  }
}

TEST(Job, LaunchWithoutAJobStillStarts) {
  FixtureInstall install;
  install.script("out hi\nexit 4\n");
  os::Job never;  // not created: the launch goes on without containment
  os::SpawnSpec spec = fixtureLaunch(install);
  spec.job = &never;
  auto p = spawnOrFail(spec);
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll(*p), "hi\n");
  EXPECT_EQ(waitFor(*p), 4);
  EXPECT_FALSE(never.valid());
}

TEST(Job, LaunchAfterTheCloseStartsNothing) {
  // The stop closes the job; a launch already under way must not leave a
  // server outside it.
  FixtureInstall install;
  install.script("hang\n");
  os::Job job;
  ASSERT_TRUE(job.create());
  job.close();
  os::SpawnSpec spec = fixtureLaunch(install);
  spec.job = &job;
  auto p = os::Process::spawn(spec);
  ASSERT_FALSE(p);
  EXPECT_FALSE(p.error().text.empty());
}
