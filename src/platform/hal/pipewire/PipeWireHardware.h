// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audio-hardware interface on PipeWire 0.3 with WirePlumber 0.4.
//
// Objects: the system object (1) lists the Audio/Sink nodes as devices and the
// node of default.audio.sink as the default; a process tap names the sink
// other applications' playback streams are moved into while an IO proc runs;
// an aggregate device makes that sink, a capture stream of ours declared a
// sink, paired with a playback stream to the chosen device, run in one graph
// cycle.
// Object ids are the backend's own (PipeWire reuses its global ids).
//
// Threads: construction, destruction and every AudioHardware call on the main
// thread (reads may also come from a listener on the PipeWire loop thread).
// Listener blocks are called on the PipeWire loop thread; the IO block on
// PipeWire's real-time data thread. No PipeWire header is included here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hal/AudioHardware.h"

namespace hal::pipewire {

struct Options {
  // The client's application.name, also the name of our nodes' descriptions.
  std::string applicationName = "Thrummer";
  // Where the move journal lives; empty: $XDG_RUNTIME_DIR/thrummer (no disk
  // journal when XDG_RUNTIME_DIR is unset).
  std::string journalDirectory;
  // How long construction waits for the first complete view of the graph, and
  // how long a creation or start waits for the server.
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds operationTimeout{3000};
  // Reconnection after the daemon went away: first delay, doubled up to the limit.
  std::chrono::milliseconds reconnectInitialDelay{100};
  std::chrono::milliseconds reconnectMaxDelay{2000};
  // node.latency our streams ask for, in frames at the graph rate; 0 asks for
  // nothing and follows the graph.
  std::uint32_t nodeLatencyFrames = 0;
  // The largest cycle our streams accept (node.max-latency): the graph never
  // hands the IO block more frames than this, whatever its quantum limit. The
  // engine's render path holds at least 8192 frames.
  std::uint32_t maxFramesPerCycle = 8192;
};

// The app's liveness, which the routing guardian watches while other
// applications' streams are moved (Liveness.h): when the main thread stops
// beating for 2.5 s (a hang, SIGSTOP, a debugger's breakpoint) the
// guardian puts every stream back as after a crash.
// Main thread, every kLivenessBeat: says the main thread still runs.
// Nothing is watched before the first beat.
inline constexpr std::chrono::milliseconds kLivenessBeat{500};
void livenessBeat();
// Main thread: how often, so far, the guardian has put the streams back
// because this process did not respond. A change means processing has been
// interrupted: the backend no longer routes, and the engine should stop.
std::uint64_t livenessTakeovers();

// Connects (or keeps trying to, with back-off) and returns once the first view
// of the graph is complete or the connect timeout passed. Never null.
std::unique_ptr<AudioHardware> makePipeWireHardware(Options options = {});

}  // namespace hal::pipewire
