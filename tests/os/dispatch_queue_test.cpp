#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "os/dispatch_queue.h"

using sorvek::os::DispatchQueue;

TEST(DispatchQueue, RunsInOrderAndTellsWhenAWakeUpIsDue) {
  DispatchQueue q;
  std::vector<int> ran;
  EXPECT_TRUE(q.push([&] { ran.push_back(1); }));   // the first of a batch wakes the loop
  EXPECT_FALSE(q.push([&] { ran.push_back(2); }));  // the rest ride along
  // Work queued by queued work waits for the next drain.
  EXPECT_FALSE(q.push([&] { q.push([&] { ran.push_back(4); }); ran.push_back(3); }));
  q.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(q.empty());
  q.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(q.empty());
}

TEST(DispatchQueue, OrderHoldsAcrossThreads) {
  DispatchQueue q;
  std::vector<int> ran;
  static constexpr int kEach = 1000;
  std::thread a([&] { for (int i = 0; i < kEach; ++i) q.push([&ran, i] { ran.push_back(i); }); });
  std::thread b([&] { for (int i = 0; i < kEach; ++i) q.push([&ran, i] { ran.push_back(kEach + i); }); });
  a.join();
  b.join();
  q.drain();
  ASSERT_EQ(ran.size(), size_t(2 * kEach));
  // Each thread's work keeps its own order.
  int lastA = -1, lastB = kEach - 1;
  for (int v : ran) {
    if (v < kEach) { EXPECT_GT(v, lastA); lastA = v; }
    else { EXPECT_GT(v, lastB); lastB = v; }
  }
}

TEST(DispatchQueue, ADrainInsideAQueuedFunctionRunsNothingAndAThrowStopsNoOne) {
  DispatchQueue q;
  std::vector<int> ran;
  q.push([&] {
    ran.push_back(1);
    // A dialog's own loop turning the window's loop: the work waits.
    q.push([&] { ran.push_back(3); });
    EXPECT_FALSE(q.drain());
    ran.push_back(2);
  });
  q.push([]() { throw std::runtime_error("lost"); });
  q.push([&] { ran.push_back(20); });
  EXPECT_TRUE(q.drain());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 20}));
  EXPECT_TRUE(q.drain());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 20, 3}));
}
