#pragma once
// Builds, starts and tears down the capture–process–play pipeline.
//
// Main thread only, except the IO block, which runs on the audio thread.
// (Lead's interface sketch: the public members are relied on by the
// application state and the self-test; the rest is the implementation's.)

#include <memory>
#include <optional>
#include <string>

#include "audio/DSPChain.h"
#include "audio/RTContext.h"

namespace hal {
class AudioHardware;
}
namespace dispatch {
class MainQueue;
}

namespace audio {

class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
 public:
  // The engine is shared so the status report can hold it weakly.
  static std::shared_ptr<AudioEngine> make(hal::AudioHardware& hardware, dispatch::MainQueue& mainQueue);
  ~AudioEngine();

  // The processor, created with the engine and kept for its whole life.
  const std::shared_ptr<DSPChain> dsp;

  // Stops any previous run, then builds and starts a new one on the output
  // device with that UID. Throws CA::Error (or what the tap and aggregate
  // device throw); on failure the engine is stopped.
  void start(const std::string& outputUID);
  // Stops and releases everything of the current run; never fails.
  void stop() noexcept;

  bool isRunning() const;
  const std::optional<std::string>& currentOutputUID() const;
  // The current run's render context, for diagnostics; null when stopped.
  std::shared_ptr<const RTContext> renderContext() const;

 protected:
  AudioEngine(hal::AudioHardware& hardware, dispatch::MainQueue& mainQueue);
};

}  // namespace audio
