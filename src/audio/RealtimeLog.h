#pragma once
// A relay that lets the audio thread have a log line written without
// formatting, allocating, locking or making a system call itself.
//
// The audio thread copies a small fixed payload and a writer function into a
// free slot of a static mailbox (a compare-and-swap and a release store). A
// process-wide relay thread polls the mailbox every few milliseconds while a
// user is registered and runs each writer on its own (non-real-time) thread,
// where logging is allowed. Because the payload is copied, a line is still
// written when whatever posted it is gone.

#include <array>
#include <cstdint>

namespace audio {

class RealtimeLog {
 public:
  using Payload = std::array<std::int64_t, 12>;
  // Runs on the relay thread (or in flush()); may log, allocate and lock.
  using Writer = void (*)(const Payload& payload);

  // Any thread but the real-time one. retain() starts the relay thread on first
  // use and keeps it polling; release() lets it sleep once the mailbox is
  // empty and nobody is registered. Calls must pair up.
  static void retain();
  static void release();

  // Audio thread, real-time safe (lock-free, no allocation, no system call).
  // False when every slot is taken; the caller may try again later.
  static bool post(Writer writer, const Payload& payload) noexcept;

  // Any thread but the real-time one: writes everything posted before the
  // call, on the calling thread, and returns once it has been written.
  static void flush();
};

}  // namespace audio
