// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dispatch/qt/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using dispatch::QtMainQueue;
using namespace std::chrono_literals;

// Drives QtMainQueue from the test's own thread, which acts as the main thread. Posted and delayed
// jobs run only while qWaitFor or qWait processes Qt events, so each test posts first, then waits,
// then checks. Jobs capture locals by reference, so each test waits for its jobs, cancels them or
// destroys the queue before those locals go away.
TEST(QtMainQueue, JobsPostedFromAnyThreadRunOnTheMainThreadInPostingOrder) {
  QtMainQueue queue;
  constexpr int kThreads = 4;
  constexpr int kJobs = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> ran = 0;
  bool allOnMain = true;
  QThread* main = QThread::currentThread();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i)
        queue.post([&, t, i] {
          allOnMain = allOnMain && QThread::currentThread() == main;
          seen[t].push_back(i);
          ++ran;
        });
    });
  }
  for (auto& poster : posters) poster.join();
  // 4 threads x 500 jobs = 2000. Only the counter is atomic, because the other shared state is
  // touched by the jobs alone, on this thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran == kThreads * kJobs; }, 10000));
  EXPECT_TRUE(allOnMain);
  for (const auto& jobs : seen) {
    ASSERT_EQ(jobs.size(), std::size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(jobs[i], i);
  }
}

TEST(QtMainQueue, ADelayedJobNeverRunsEarly) {
  QtMainQueue queue;
  // Taken before posting, so the measured span cannot come out shorter than the real wait.
  const auto posted = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ranAt;
  bool ran = false;
  // The handle is dropped at once: the job still runs.
  queue.postAfter(40ms, [&] {
    ranAt = std::chrono::steady_clock::now();
    ran = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
  EXPECT_GE(ranAt - posted, 40ms);
}

TEST(QtMainQueue, SubMillisecondWaitsRoundUp) {
  QtMainQueue queue;
  const auto posted = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ranAt;
  bool ran = false;
  // Cut to whole milliseconds, 1500us would become 1ms and fire early; it has to become 2ms.
  queue.postAfter(1500us, [&] {
    ranAt = std::chrono::steady_clock::now();
    ran = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
  EXPECT_GE(ranAt - posted, 1500us);
}

TEST(QtMainQueue, ACancelledJobNeverRunsAndCancellingTwiceOrLateIsHarmless) {
  QtMainQueue queue;
  int cancelledRuns = 0;
  bool other = false;
  auto cancelled = queue.postAfter(10ms, [&] { ++cancelledRuns; });
  auto done = queue.postAfter(20ms, [&] { other = true; });
  cancelled->cancel();
  cancelled->cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return other; }, 10000));
  // The cancelled job was due before the other one; the extra wait gives a late run a chance to
  // show.
  QTest::qWait(20);
  EXPECT_EQ(cancelledRuns, 0);
  done->cancel();  // after it ran
}

TEST(QtMainQueue, AbsurdDelaysNeitherOverflowNorFire) {
  QtMainQueue queue;
  int runs = 0;
  auto never = queue.postAfter(std::chrono::nanoseconds::max(), [&] { ++runs; });
  // 31 days are 2,678,400,000 ms, more than a 32-bit int holds (2,147,483,647), so a narrowing
  // conversion would show up here.
  auto month = queue.postAfter(std::chrono::hours(24 * 31), [&] { ++runs; });
  queue.postAfter(-5s, [&] { ++runs; });  // a negative wait runs at once
  ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 10000));
  QTest::qWait(20);
  EXPECT_EQ(runs, 1);
  never->cancel();
  month->cancel();
}

TEST(QtMainQueue, DestroyingTheQueueDropsWhatHasNotRun) {
  // Declared outside the block so that it outlives the queue and could still count a stray job.
  int runs = 0;
  {
    QtMainQueue queue;
    queue.post([&] { ++runs; });
    queue.postAfter(1ms, [&] { ++runs; });
  }
  QTest::qWait(20);
  EXPECT_EQ(runs, 0);
}

TEST(QtMainQueue, WeakJobsSkipATargetThatIsGone) {
  QtMainQueue queue;
  int runs = 0;
  auto target = std::make_shared<int>(7);
  queue.post(dispatch::weakly(target, [&](int& value) { runs += value; }));
  // The temporary shared_ptr is gone when this statement ends, before any job runs, so its 100
  // must not be added.
  queue.post(dispatch::weakly(std::make_shared<int>(100), [&](int& value) { runs += value; }));
  bool drained = false;
  // Jobs run in posting order, so once this one has run, both weak jobs have had their turn.
  queue.post([&] { drained = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 10000));
  EXPECT_EQ(runs, 7);
}

}  // namespace
