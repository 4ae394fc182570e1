// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main queue for unit tests: nothing runs until the test says so, and time
// is a virtual clock that only advance() moves.
//
// post() may be called from any thread; everything else from the test's main
// thread, which is the "main thread" of the code under test.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace sim {

class ManualMainQueue : public dispatch::MainQueue {
 public:
  ManualMainQueue();
  ~ManualMainQueue() override;

  void post(dispatch::Job job) override;
  std::shared_ptr<dispatch::DelayedJob> postAfter(std::chrono::nanoseconds delay,
                                                  dispatch::Job job) override;

  // Runs posted jobs in order until none is left, those they post included.
  // Returns how many ran.
  std::size_t runPending();
  // Moves the clock forward by `duration`, running posted jobs and, in order
  // of their due time (then of posting), every delayed job that falls due.
  // Returns how many jobs ran.
  std::size_t advance(std::chrono::nanoseconds duration);

  std::chrono::nanoseconds now() const;
  std::size_t pendingCount() const;    // posted, not yet run
  std::size_t scheduledCount() const;  // delayed, neither run nor cancelled

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sim
