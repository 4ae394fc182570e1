// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/RealtimeLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace audio {

namespace {

constexpr std::chrono::milliseconds kPollInterval{15};
// A run whose graph sleeps until something plays may call its first cycle
// much later: while nothing comes, the relay polls less and less often, down
// to this, so that it hardly wakes the idle process.
constexpr std::chrono::milliseconds kLongestPollInterval{2000};

enum SlotState : int { kFree, kFilling, kReady, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  RealtimeLog::Writer writer = nullptr;
  bool awaited = false;  // the line of an awaitLine()
  RealtimeLog::Payload payload{};
};

// Static storage, constant-initialised: post() works before, during and after
// the relay thread's life, and a line posted at exit is still flushed.
constexpr int kSlotCount = 64;
constinit Slot gSlots[kSlotCount];

// Held by whoever drains the mailbox, so that flush() returns only after a
// line that the relay thread had already taken has been written.
constinit std::mutex gDrainMutex;

// Lines announced and not yet written or abandoned: the relay polls while
// this is above 0. Raised under the relay's mutex (so that its sleep cannot
// miss it), lowered anywhere (that only lets it sleep).
constinit std::atomic<int> gAwaited{0};

// Caller holds gDrainMutex. Returns whether anything was written.
bool drainLocked() {
  bool wrote = false;
  for (Slot& slot : gSlots) {
    int expected = kReady;
    if (!slot.state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
      continue;
    }
    const RealtimeLog::Writer writer = slot.writer;
    const bool awaited = slot.awaited;
    const RealtimeLog::Payload payload = slot.payload;
    slot.state.store(kFree, std::memory_order_release);
    if (writer != nullptr) writer(payload);
    if (awaited) gAwaited.fetch_sub(1, std::memory_order_relaxed);
    wrote = true;
  }
  return wrote;
}

bool anyPending() {
  for (const Slot& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) != kFree) return true;
  }
  return false;
}

// The relay thread. Polls while a line is awaited or waiting in the mailbox
// (backing off while nothing comes, from the start again at each new awaited
// line), sleeps on a condition variable otherwise, and drains the mailbox once
// more on exit.
class Relay {
 public:
  Relay() : thread_([this] { run(); }) {}
  ~Relay() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void awaitLine() {
    {
      std::lock_guard lock(mutex_);
      gAwaited.fetch_add(1, std::memory_order_relaxed);
      restart_ = true;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    std::chrono::milliseconds interval = kPollInterval;
    while (!stopping_) {
      if (gAwaited.load(std::memory_order_relaxed) <= 0 && !anyPending()) {
        wake_.wait(lock,
                   [this] { return stopping_ || gAwaited.load(std::memory_order_relaxed) > 0; });
        interval = kPollInterval;
        continue;
      }
      if (restart_) interval = kPollInterval;
      restart_ = false;
      wake_.wait_for(lock, interval, [this] { return stopping_ || restart_; });
      lock.unlock();
      bool wrote = false;
      {
        std::lock_guard drain(gDrainMutex);
        wrote = drainLocked();
      }
      interval = wrote ? kPollInterval : std::min(interval * 2, kLongestPollInterval);
      lock.lock();
    }
    lock.unlock();
    std::lock_guard drain(gDrainMutex);
    drainLocked();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool restart_ = false;  // a line was announced since the relay last looked
  std::thread thread_;    // last: starts once the fields above exist
};

Relay& relay() {
  static Relay instance;
  return instance;
}

}  // namespace

void RealtimeLog::awaitLine() {
  relay().awaitLine();
}

void RealtimeLog::abandonLine() {
  gAwaited.fetch_sub(1, std::memory_order_relaxed);
}

int RealtimeLog::awaitedLines() {
  return gAwaited.load(std::memory_order_relaxed);
}

namespace {

bool postTo(RealtimeLog::Writer writer, const RealtimeLog::Payload& payload,
            bool awaited) noexcept {
  for (Slot& slot : gSlots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      continue;
    }
    slot.writer = writer;
    slot.awaited = awaited;
    slot.payload = payload;
    slot.state.store(kReady, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace

bool RealtimeLog::post(Writer writer, const Payload& payload) noexcept {
  return postTo(writer, payload, false);
}

bool RealtimeLog::postAwaited(Writer writer, const Payload& payload) noexcept {
  return postTo(writer, payload, true);
}

void RealtimeLog::flush() {
  std::lock_guard drain(gDrainMutex);
  drainLocked();
}

}  // namespace audio
