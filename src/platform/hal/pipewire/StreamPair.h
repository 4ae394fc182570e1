// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The graph side of one aggregate device: a capture stream that is itself
// the tap (a sink the other applications' streams are moved to) and a
// playback stream to the output device, in one node.group so that one driver
// runs both in the same cycle. The capture stream's process callback dequeues
// both buffers, calls the installed IO block once with both buffer lists
// (planar 32-bit float: one buffer per channel), queues both and triggers the
// playback stream, so the output leaves in the very cycle its input arrived.
// Nothing runs in the daemon between an application and us. The playback is
// passive: while nothing plays into the tap the graph sleeps and neither
// callback runs.
//
// Threads: construction, connect, setActive and destruction on a thread
// holding the loop lock; state and format events on the loop thread; the
// process callback on PipeWire's data thread, where it allocates nothing,
// takes no lock and makes no system call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hal/AudioHardware.h"

struct pw_core;
struct pw_stream;
struct spa_io_position;

namespace hal::pipewire {

struct LivenessPage;

// What the data thread shares with the main thread for one aggregate device.
struct IoShared {
  // The started IO block, or null. Written by the main thread, read once per cycle.
  std::atomic<const AudioDeviceIOBlock*> block{nullptr};
  // Non-zero while a cycle may be using `block` (see StreamPair::waitForCycleEnd).
  std::atomic<int> inCycle{0};
  std::atomic<std::uint32_t> lastFrames{0};  // frames of the latest cycle: the live quantum
  std::atomic<std::uint64_t> cycles{0};
};

// Main thread: clears the block and returns once no cycle can still be using it.
void detachBlock(IoShared& shared);

enum class StreamState { connecting, paused, streaming, failed };

class StreamPair {
 public:
  struct Config {
    std::string applicationName;
    std::string applicationId;   // reverse-DNS; also the icon name
    std::string tapName;         // node.name of our capture stream, the tap
    std::string tapDescription;  // its node.description: what mixers show
    std::string playbackName;    // node.name of our playback stream
    std::string deviceNodeName;  // the playback's target (the output UID)
    std::string group;           // node.group of both
    std::string linkGroup;       // node.link-group of both
    std::string markerValue;     // our marker on both
    std::uint32_t rate = 48000;
    std::vector<std::string> inPositions;   // the tap's channels
    std::vector<std::string> outPositions;  // the device's channels
    std::uint32_t latencyFrames = 0;
    std::uint32_t maxFrames = 8192;  // the largest cycle we accept (node.max-latency)
  };
  // Loop thread: a stream's state or format changed.
  using Changed = std::function<void()>;

  StreamPair(pw_core* core, Config config, IoShared& shared, Changed changed);
  ~StreamPair();
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;

  // Creates and connects both streams. False when PipeWire refused.
  bool connect();
  // Makes both streams inactive: no more cycles; destruction follows later.
  void deactivate();
  // The streams' global node ids once the server has them, else 0xffffffff.
  std::uint32_t captureNodeId() const;
  std::uint32_t playbackNodeId() const;

  StreamState captureState() const { return captureState_; }
  StreamState playbackState() const { return playbackState_; }
  bool streaming() const {
    return captureState_ == StreamState::streaming && playbackState_ == StreamState::streaming;
  }
  // Connected and not failed: paused while the graph is idle, streaming while it runs.
  bool ready() const {
    auto up = [](StreamState s) { return s == StreamState::paused || s == StreamState::streaming; };
    return up(captureState_) && up(playbackState_);
  }
  bool failed() const {
    return captureState_ == StreamState::failed || playbackState_ == StreamState::failed;
  }
  // The one format each stream offers, so the one the graph negotiates (the
  // peers' adapters convert): known before the links first run.
  AudioStreamBasicDescription offeredInputFormat() const;
  AudioStreamBasicDescription offeredOutputFormat() const;
  // The negotiated formats, once known.
  const std::optional<AudioStreamBasicDescription>& inputFormat() const { return inputFormat_; }
  const std::optional<AudioStreamBasicDescription>& outputFormat() const { return outputFormat_; }
  const Config& config() const { return config_; }

  struct Callbacks;  // the C callbacks (private)

 private:
  friend struct Callbacks;
  void process() noexcept;

  pw_core* core_;
  Config config_;
  IoShared& shared_;
  Changed changed_;
  struct Hooks;
  std::unique_ptr<Hooks> hooks_;
  pw_stream* capture_ = nullptr;
  pw_stream* playback_ = nullptr;
  StreamState captureState_ = StreamState::connecting;
  StreamState playbackState_ = StreamState::connecting;
  std::optional<AudioStreamBasicDescription> inputFormat_;
  std::optional<AudioStreamBasicDescription> outputFormat_;

  // Data thread only, sized at construction.
  std::uint32_t inChannels_ = 0;
  std::uint32_t outChannels_ = 0;
  std::vector<float> silence_;  // stands in for a missing capture channel
  // Room for one AudioBuffer per channel behind each list.
  std::vector<std::uint64_t> inStorage_;
  std::vector<std::uint64_t> outStorage_;
  AudioBufferList* inList_ = nullptr;
  AudioBufferList* outList_ = nullptr;
  // Frames of the graph clock: advanced by every cycle's frames and by the
  // frames the clock says went by between two of our cycles.
  double sampleTime_ = 0;
  std::uint64_t framesMissed(const spa_io_position* position) noexcept;
  bool haveClock_ = false;
  std::uint64_t lastClockNsec_ = 0;
  std::uint64_t lastClockPosition_ = 0;
  std::uint64_t lastClockDuration_ = 0;
  // The app's liveness page (Liveness.h), advanced once per cycle.
  LivenessPage* liveness_ = nullptr;
};

}  // namespace hal::pipewire
