// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the app still runs, as the routing guardian sees it: one page of
// shared memory (a memfd the guardian gets as descriptor 4), so that the
// data thread can take part with a plain relaxed store — it may make no
// system call — and the main thread beats without the loop lock.
//
// - The main thread advances `mainBeats` every kLivenessBeat (livenessBeat,
//   from the shell's timer and from the backend's own waits for the server).
// - The data thread advances `dataBeats` once per cycle; the loop thread
//   keeps `dataRunning` at 1 while our streams stream. A graph that sleeps
//   pauses them, so an idle data path is never taken for a hung one.
// - The guardian counts the app as hung when, after the first main beat,
//   `mainBeats` has not moved for kHangBound, or `dataBeats` has not while
//   `dataRunning` was 1. It then adds one to `takeovers` and puts every
//   stream back as after a crash. The app, running again, sees the count
//   move: the backend stops routing at once (the guardian's restores stand),
//   and the main thread switches processing off with an error.
//
// A process that is stopped (SIGSTOP, a debugger's breakpoint) is hung by
// this measure, as is one whose main thread is blocked for kHangBound.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/hal/pipewire/PipeWireHardware.h"

namespace hal::pipewire {

// kLivenessBeat, the main thread's beat, is in PipeWireHardware.h.
inline constexpr std::chrono::milliseconds kHangBound{2500};
// The descriptor the guardian finds the page on.
inline constexpr int kLivenessFd = 4;

struct LivenessPage {
  std::atomic<std::uint64_t> mainBeats{0};
  std::atomic<std::uint64_t> dataBeats{0};
  std::atomic<std::uint32_t> dataRunning{0};
  std::atomic<std::uint32_t> takeovers{0};
};
// Shared between processes: only lock-free atomics work there.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The process's page, made on the first call (not on the data thread), or
// null when no memfd could be made (then the guardian only sees a crash).
LivenessPage* livenessPage();
// Its descriptor (close-on-exec), or -1.
int livenessFd();
// The page once made, for the data thread: no call that could make it.
LivenessPage* livenessPageIfMade();

// Data thread: one cycle ran. A relaxed store; the data thread is the only writer.
inline void livenessDataBeat(LivenessPage* page) {
  if (page == nullptr) return;
  page->dataBeats.store(page->dataBeats.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
}

}  // namespace hal::pipewire
