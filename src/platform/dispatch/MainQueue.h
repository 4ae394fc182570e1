// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Main-thread jobs: the one way platform callbacks reach the application's
// state, and the timed jobs (status report, self-test) run.
//
// Backends: the Qt event loop (platform/dispatch/qt) in the product, a manual
// queue with a virtual clock (tests/support) in unit tests.

#include <chrono>
#include <functional>
#include <memory>

namespace dispatch {

using Job = std::function<void()>;

// Handle of a delayed job. Cancelling is idempotent and safe after the job ran.
class DelayedJob {
 public:
  virtual ~DelayedJob() = default;
  // Main thread. The job will not run after this returns.
  virtual void cancel() = 0;
};

class MainQueue {
 public:
  virtual ~MainQueue() = default;

  // Any thread. Runs `job` on the main thread, after jobs posted before it.
  virtual void post(Job job) = 0;

  // Main thread. Runs `job` on the main thread once `delay` has passed on a
  // monotonic clock. The handle may be dropped: the job still runs.
  virtual std::shared_ptr<DelayedJob> postAfter(std::chrono::nanoseconds delay, Job job) = 0;
};

// Wraps a job so that it runs only while `target` is still alive; the job gets
// the locked target. The wrapper holds the target weakly.
template <class T, class F>
Job weakly(const std::shared_ptr<T>& target, F&& body) {
  return [weak = std::weak_ptr<T>(target), body = std::forward<F>(body)]() mutable {
    if (auto strong = weak.lock()) body(*strong);
  };
}

}  // namespace dispatch
