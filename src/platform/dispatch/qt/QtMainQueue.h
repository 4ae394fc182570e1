// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// dispatch::MainQueue on the Qt event loop of the thread that creates it (the
// main thread): jobs are queued invocations on a receiver living there, delayed
// jobs are precise single-shot timers.

#include <memory>

#include "platform/dispatch/MainQueue.h"

namespace dispatch {

class QtMainQueue final : public MainQueue {
 public:
  // Main thread, after the QCoreApplication exists.
  QtMainQueue();
  // Main thread. Jobs still queued are dropped; pending timers never fire.
  ~QtMainQueue() override;

  // Any thread.
  void post(Job job) override;
  // Main thread.
  std::shared_ptr<DelayedJob> postAfter(std::chrono::nanoseconds delay, Job job) override;

 private:
  struct Receiver;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace dispatch
