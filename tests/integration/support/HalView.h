// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads of the audio-hardware interface as the tests need them, a listener
// that counts notifications, and a real (threaded, blocking) main queue.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/hal/AudioHardware.h"

namespace itest {

struct HalDevice {
  hal::AudioObjectID id = 0;
  std::string uid;
  std::string name;
  std::string transport;  // four characters
  std::uint32_t channels = 0;
};

std::vector<HalDevice> devices(hal::AudioHardware& hardware);
hal::AudioObjectID defaultDevice(hal::AudioHardware& hardware);
std::optional<HalDevice> deviceWithUID(hal::AudioHardware& hardware, const std::string& uid);
std::string fourCC(std::uint32_t code);

// Counts the notifications of one system-object property; any thread.
class ListenerCount {
 public:
  ListenerCount(hal::AudioHardware& hardware, std::uint32_t selector);
  ~ListenerCount();
  int count() const { return count_->load(); }
  // Waits until the count exceeds `than`.
  bool waitAbove(int than, std::chrono::milliseconds timeout) const;

 private:
  hal::AudioHardware& hardware_;
  hal::AudioObjectPropertyAddress address_;
  std::shared_ptr<std::atomic<int>> count_;
  hal::AudioObjectPropertyListenerBlock block_;
};

// A main queue run by the test's own thread: jobs posted from any thread wait
// until runUntil() runs them; delayed jobs use the steady clock.
class LoopQueue : public dispatch::MainQueue {
 public:
  void post(dispatch::Job job) override;
  std::shared_ptr<dispatch::DelayedJob> postAfter(std::chrono::nanoseconds delay,
                                                  dispatch::Job job) override;
  // Runs jobs until `done` holds (checked after each job) or the timeout.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void runFor(std::chrono::milliseconds duration);

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    dispatch::Job job;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<dispatch::Job> jobs_;
  std::vector<Timed> timed_;
};

}  // namespace itest
