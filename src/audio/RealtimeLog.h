// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A relay that lets the audio thread have a log line written without
// formatting, allocating, locking or making a system call itself.
//
// The audio thread copies a small fixed payload and a writer function into a
// free slot of a static mailbox (a compare-and-swap and a few stores). A
// process-wide relay thread runs each writer on its own (non-real-time)
// thread, where logging is allowed. Because the payload is copied, a line is
// still written when whatever posted it is gone.
//
// The audio thread cannot wake the relay (that would be a system call), so the
// relay polls the mailbox every few milliseconds, but only while a line is
// awaited: from awaitLine() until that line, posted with postAwaited(), has
// been written, or abandonLine() said it will not come. Otherwise it sleeps
// and costs nothing while audio runs.

#include <array>
#include <cstdint>

namespace audio {

class RealtimeLog {
 public:
  using Payload = std::array<std::int64_t, 12>;
  // Runs on the relay thread (or in flush()); may log, allocate and lock.
  using Writer = void (*)(const Payload& payload);

  // Any thread but the real-time one. awaitLine() announces one line that a
  // real-time thread will post with postAwaited(); the relay polls until it
  // has been written (starting the relay thread on first use). abandonLine()
  // withdraws an announced line that was not posted.
  static void awaitLine();
  static void abandonLine();

  // Audio thread, real-time safe (lock-free, no allocation, no system call).
  // False when every slot is taken; the caller may try again later.
  // post() writes a line only when the relay polls for another reason or in
  // flush(); postAwaited() delivers the line announced by awaitLine().
  static bool post(Writer writer, const Payload& payload) noexcept;
  static bool postAwaited(Writer writer, const Payload& payload) noexcept;

  // Any thread: lines announced and neither written nor abandoned yet (the
  // relay polls while this is above 0).
  static int awaitedLines();

  // Any thread but the real-time one: writes everything posted before the
  // call, on the calling thread, and returns once it has been written.
  static void flush();
};

}  // namespace audio
