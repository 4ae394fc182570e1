// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the audio thread needs for one run of the engine; render() is the
// body of the IO callback: gather the tap's channels into the work buffer,
// measure the input peak (first 999 calls), run the DSP chain, publish the
// output peaks it took to the chain's meter, spread the work channels over
// the output and clear only what that left unwritten.
//
// Threads: construction and destruction on the main thread; render() and the
// frame-count helpers on the audio thread, real-time safe; the counter reads on
// any thread (relaxed atomics with one writer, the audio thread).
//
// Every read and write stays within each buffer's mDataByteSize. When a buffer
// is smaller than the callback's frame count implies (a layout that changed
// after start), only the frames that fit whole in that buffer are read or
// written: missing input frames gather as 0, output frames that do not fit
// are skipped.
//
// The first call's figures are written to the engine log as one line, once
// per context, by the real-time log relay (audio/RealtimeLog.h): render()
// itself only copies them into the relay's mailbox.

#include <array>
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
  // `inputTime`, where its sample time is valid, tells a gap from a cycle
  // that follows on: after a gap the chain starts afresh (see
  // DSPChain::resumeAfterGap).
  void render(const hal::AudioBufferList* input, hal::AudioBufferList* output,
              const hal::AudioTimeStamp* inputTime = nullptr) noexcept;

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
  void gatherTap(const hal::AudioBufferList* input, std::int64_t frames,
                 std::int64_t totalInChannels) noexcept;
  void scatter(hal::AudioBufferList* output, std::int64_t frames) noexcept;
  // The bytes of output buffer `b` that scatter() fills for `frames` frames;
  // clearUnwritten() zeroes the rest of every buffer, so nothing is written
  // twice and nothing is left stale.
  std::int64_t scatteredBytes(const hal::AudioBufferList* output, std::uint32_t b,
                              std::int64_t frames) const noexcept;
  void clearUnwritten(hal::AudioBufferList* output, std::int64_t frames) noexcept;
  void postFirstCallback() noexcept;

  std::shared_ptr<DSPChain> dsp_;
  std::int64_t capacityFrames_;
  std::int64_t workChannels_;
  StreamLayout outLayout_;
  std::unique_ptr<float[]> scratch_;

  std::atomic<bool> didLogFirst_{false};
  std::atomic<std::int64_t> callbacks_{0};
  std::atomic<std::int64_t> lastInFrames_{0};
  std::atomic<std::int64_t> lastOutFrames_{0};
  std::atomic<float> inputPeak_{0.0f};

  // The first call's figures, kept until the relay has accepted them; the
  // audio thread retries on later calls when the relay's mailbox was full.
  std::array<std::int64_t, 12> firstCallback_{};
  bool firstCallbackPending_ = false;

  // The sample time the next cycle has if it follows on without a gap.
  bool haveNextSampleTime_ = false;
  double nextSampleTime_ = 0;
};

}  // namespace audio
