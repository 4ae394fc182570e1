// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ManualMainQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Checks that the manual queue runs jobs only on request, in posting order or due order, and that
// its clock moves exactly as far as told. The jobs append to a local vector, whose contents then
// show what ran and in which order.
TEST(ManualMainQueue, RunsPostedJobsInOrderOnlyWhenAsked) {
  sim::ManualMainQueue queue;
  std::vector<std::string> ran;
  queue.post([&] { ran.push_back("a"); });
  std::thread other([&] { queue.post([&] { ran.push_back("b"); }); });
  // Joining before the next post fixes the place of "b" ahead of "c".
  other.join();
  queue.post([&] {
    ran.push_back("c");
    queue.post([&] { ran.push_back("posted by c"); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue.runPending(), 4u);
  EXPECT_THAT(ran, ElementsAre("a", "b", "c", "posted by c"));
}

TEST(ManualMainQueue, RunsDelayedJobsWhenTheVirtualClockReachesThem) {
  sim::ManualMainQueue queue;
  std::vector<std::string> ran;
  queue.postAfter(2s, [&] { ran.push_back("2s"); });
  queue.postAfter(1s, [&] { ran.push_back("1s first"); });
  queue.postAfter(1s, [&] { ran.push_back("1s second"); });
  auto cancelled = queue.postAfter(1500ms, [&] { ran.push_back("cancelled"); });
  cancelled->cancel();
  cancelled->cancel();

  // Passes 1500 ms, where the cancelled job would have run, and stops 1 ms short of the 2 s job.
  queue.advance(1999ms);
  EXPECT_THAT(ran, ElementsAre("1s first", "1s second"));
  queue.advance(1ms);
  EXPECT_THAT(ran, ElementsAre("1s first", "1s second", "2s"));
  EXPECT_EQ(queue.now(), 2s);
  EXPECT_EQ(queue.scheduledCount(), 0u);
}

TEST(ManualMainQueue, ADelayedJobSeesTheClockAtItsDueTimeAndMaySchedule) {
  sim::ManualMainQueue queue;
  std::vector<std::chrono::nanoseconds> times;
  queue.postAfter(1s, [&] {
    times.push_back(queue.now());
    queue.postAfter(1s, [&] { times.push_back(queue.now()); });
  });
  queue.advance(5s);
  // The nested job is due at 1 s + 1 s = 2 s; had the clock jumped straight to 5 s, both entries
  // would read 5 s.
  EXPECT_THAT(times, ElementsAre(1s, 2s));
  EXPECT_EQ(queue.now(), 5s);
}

}  // namespace
