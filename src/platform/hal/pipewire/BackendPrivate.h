// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the backend's source files share (private to this folder): the
// logger, the C callbacks and the loop timers.

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/hal/pipewire/Backend.h"
#include "platform/log/Log.h"
#include "thrummer/BuildConfig.h"

namespace hal::pipewire {

// Gives the backend's source files one shared logger and turns PipeWire's C callbacks into calls
// on a Backend. Each callback gets the Backend as its untyped data pointer, so that object must
// outlive every listener and timer registered with it. Delays pass through armTimer, and the
// expiry later arrives in one of the timer callbacks.
inline logging::Logger& backendLog() {
  static logging::Logger logger(thrummer::build::kAppId, "pipewire");
  return logger;
}

inline constexpr std::uint32_t kInvalidId = 0xffffffffu;
inline constexpr std::chrono::milliseconds kRebuildDelay{50};
inline constexpr std::chrono::milliseconds kRebuildMaxDelay{2000};
inline constexpr std::chrono::milliseconds kDefaultsRereadDelay{500};
inline constexpr int kMaxDefaultsRereads = 4;

// Splits the delay into whole seconds and remaining nanoseconds: 2000 ms gives 2 s and 0 ns, 50 ms
// gives 0 s and 50000000 ns.
inline timespec toTimespec(std::chrono::nanoseconds delay) {
  timespec value{};
  value.tv_sec = time_t(delay.count() / 1000000000);
  value.tv_nsec = long(delay.count() % 1000000000);
  if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;  // 0 would disarm
  return value;
}

// The delay counts from now, and the null interval makes the timer fire once; arming it again
// replaces an expiry still to come.
inline void armTimer(pw_thread_loop* loop, spa_source* timer, std::chrono::nanoseconds delay) {
  timespec value = toTimespec(delay);
  pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, nullptr, false);
}

// Nested in Backend so that these plain functions can reach its private members.
struct Backend::Callbacks {
  static void coreDone(void* data, std::uint32_t id, int seq) {
    static_cast<Backend*>(data)->onCoreDone(id, seq);
  }
  static void coreError(void* data, std::uint32_t id, int seq, int res, const char* message) {
    static_cast<Backend*>(data)->onCoreError(id, seq, res, message);
  }
  static const pw_core_events& coreEvents() {
    // Static because PipeWire keeps the pointer to the table, not a copy; events left null are
    // skipped.
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = &Callbacks::coreDone;
      e.error = &Callbacks::coreError;
      return e;
    }();
    return events;
  }

  static void reconnect(void* data, std::uint64_t) { static_cast<Backend*>(data)->tryConnect(); }
  static void rereadDefaults(void* data, std::uint64_t) {
    auto& self = *static_cast<Backend*>(data);
    // Cleared before the registry check, so the flag does not stay set when there is no registry
    // to read.
    self.defaultsRereadArmed_ = false;
    if (!self.registry_) return;
    backendLog().info("sinks but no default among them: reading the default metadata anew (%d)",
                      self.defaultsRereads_);
    self.registry_->rereadDefaults();
  }
  static void rebuild(void* data, std::uint64_t) { static_cast<Backend*>(data)->rebuild(); }
  static void drop(void* data, std::uint64_t) {
    auto& self = *static_cast<Backend*>(data);
    // A drop no longer pending when the timer fires is ignored.
    if (self.dropPending_) self.dropConnection("the sound server went away");
  }
};

}  // namespace hal::pipewire
