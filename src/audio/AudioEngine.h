// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builds, starts and tears down the capture–process–play pipeline.
//
// Main thread only, except the IO block, which runs on the audio thread.
//
// Outside start() and stop() the engine is either fully running (tap,
// aggregate device, IO proc, render context and output UID all set) or fully
// stopped (none of them). Two seconds after each successful start a one-shot
// job on the main queue writes the run's counters to the engine log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/DSPChain.h"
#include "audio/RTContext.h"
#include "coreaudio/AggregateDevice.h"
#include "coreaudio/ProcessTap.h"
#include "platform/hal/AudioHardware.h"

namespace dispatch {
class MainQueue;
}

namespace audio {

class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
 public:
  // The engine is shared so the status report can hold it weakly.
  static std::shared_ptr<AudioEngine> make(hal::AudioHardware& hardware,
                                           dispatch::MainQueue& mainQueue);
  ~AudioEngine();

  // The processor, created with the engine and kept for its whole life.
  const std::shared_ptr<DSPChain> dsp;

  // The render context holds at least this many frames (more when the
  // device's buffer frame size calls for it): a backend must never hand the
  // IO block a longer cycle. Frames beyond the capacity would go unprocessed.
  static constexpr std::int64_t kMinimumCapacityFrames = 8192;

  // Stops any previous run, then builds and starts a new one on the output
  // device with that UID; started while running, the new run carries on the
  // old one (its tap continuesPrevious). Throws CA::Error (or what the tap
  // and aggregate device throw); on failure the engine is stopped.
  void start(const std::string& outputUID);
  // Stops and releases everything of the current run; never fails.
  void stop() noexcept;

  // Which applications every run takes from now on: all but `applications`
  // when `exclusive`, else only those; the current run's tap changes at
  // once. Throws CA::Error when the live tap refuses (it then keeps what it
  // took; later runs still get the new choice).
  void setApplications(std::vector<std::string> applications, bool exclusive);

  bool isRunning() const;
  const std::optional<std::string>& currentOutputUID() const;
  // The current run's render context, for diagnostics; null when stopped.
  std::shared_ptr<const RTContext> renderContext() const;

 protected:
  AudioEngine(hal::AudioHardware& hardware, dispatch::MainQueue& mainQueue);

 private:
  void scheduleStatusReport();
  void reportStatus() const;

  hal::AudioHardware& hardware_;
  dispatch::MainQueue& mainQueue_;
  // The current run; declared so that destruction drops the context before the
  // aggregate device (whose end also ends the IO block) and the tap.
  std::unique_ptr<coreaudio::ProcessTap> tap_;
  std::unique_ptr<coreaudio::AggregateDevice> aggregate_;
  std::optional<hal::AudioDeviceIOProcID> procID_;
  std::shared_ptr<RTContext> rt_;
  bool isRunning_ = false;
  std::optional<std::string> currentOutputUID_;
  std::vector<std::string> applications_;
  bool applicationsExclusive_ = true;
};

}  // namespace audio
