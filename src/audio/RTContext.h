#pragma once
// Everything the audio thread needs for one run of the engine; render() is the
// body of the IO callback.
//
// (Lead's interface sketch: the public members are relied on by the engine and
// the status report; the rest is the implementation's.)

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/DSPChain.h"
#include "platform/hal/HalTypes.h"

namespace audio {

// One side of the IO callback.
struct StreamLayout {
  std::int64_t channels = 0;  // 0 when the format was not available
  bool interleaved = true;
  friend bool operator==(const StreamLayout&, const StreamLayout&) = default;
};

class RTContext {
 public:
  // Main thread. Allocates and zero-fills the work buffer.
  RTContext(std::shared_ptr<DSPChain> dsp, std::int64_t capacityFrames, std::int64_t workChannels,
            StreamLayout outLayout);
  ~RTContext();

  // Audio thread, real-time safe: no allocation, lock, log or system call.
  void render(const hal::AudioBufferList* input, hal::AudioBufferList* output) noexcept;

  static std::int64_t inputFrameCount(const hal::AudioBufferList* list) noexcept;
  static std::int64_t outputFrameCount(const hal::AudioBufferList* list) noexcept;

  // Configuration, fixed at creation.
  std::int64_t capacityFrames() const { return capacityFrames_; }
  std::int64_t workChannels() const { return workChannels_; }
  StreamLayout outLayout() const { return outLayout_; }

  // Counters: written by the audio thread, read by the status report.
  std::int64_t callbacks() const;
  std::int64_t lastInFrames() const;
  std::int64_t lastOutFrames() const;
  float inputPeak() const;
  bool didLogFirst() const;

 private:
  std::shared_ptr<DSPChain> dsp_;
  std::int64_t capacityFrames_;
  std::int64_t workChannels_;
  StreamLayout outLayout_;
};

}  // namespace audio
