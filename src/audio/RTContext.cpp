// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/RTContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/EngineLog.h"
#include "audio/RealtimeLog.h"
#include "audio/dsp/Stages.h"

namespace audio {

namespace {

// Samples are 32-bit floats, so this converts between the byte sizes in the buffer lists and
// sample counts.
constexpr std::int64_t kBytesPerSample = 4;
// The peak is measured only this many calls, so a long run does not pay for it.
constexpr std::int64_t kPeakMeasuredCalls = 999;

// Positions in the first-callback payload.
enum FirstCallbackField {
  // These index the 12-element payload, from 0 to 8; the elements beyond stay 0. render() fills
  // the payload and writeFirstCallback() reads it through the same names, so a new field has to be
  // added in both.
  kInFrames,
  kOutFrames,
  kInBuffers,
  kTotalInCh,
  kOutBuffers,
  kOutCh,
  kOutInterleaved,
  kWork,
  kTapSkip,
};

// Passed to the relay as a plain function pointer and given nothing but the copied payload, so it
// must not depend on an RTContext, which may be destroyed by the time this runs.
void writeFirstCallback(const RealtimeLog::Payload& p) {
  engineLog().info(
      "IO first callback: inFrames=%ld outFrames=%ld inBuffers=%ld totalInCh=%ld outBuffers=%ld "
      "outCh=%ld outInterleaved=%{bool}d work=%ld tapSkip=%ld",
      long(p[kInFrames]), long(p[kOutFrames]), long(p[kInBuffers]), long(p[kTotalInCh]),
      long(p[kOutBuffers]), long(p[kOutCh]), p[kOutInterleaved] != 0, long(p[kWork]),
      long(p[kTapSkip]));
}

// A null list counts as having no buffers, so loops bounded by this never dereference it.
std::uint32_t bufferCount(const hal::AudioBufferList* list) {
  return list != nullptr ? list->mNumberBuffers : 0;
}

// Whole frames of `channels` samples that fit in the buffer.
std::int64_t framesThatFit(const hal::AudioBuffer& buffer, std::int64_t channels) {
  // Integer division drops a partial frame: 4100 bytes with 2 channels give 4100 / 8 = 512 frames,
  // and the last 4 bytes are ignored. A channel count of 0 is treated as 1 to avoid dividing by
  // zero.
  return std::int64_t(buffer.mDataByteSize) /
         (kBytesPerSample * std::max<std::int64_t>(channels, 1));
}

std::int64_t frameCount(const hal::AudioBuffer& buffer) {
  return framesThatFit(buffer, std::int64_t(buffer.mNumberChannels));
}

// The stereo work buffer from and to two planar buffers, the layout the
// graph's streams negotiate: four frames per step, the same values as the
// general loops below.
typedef float Floats4 __attribute__((vector_size(16)));

// The three ranges must not overlap, and `work` must have room for 2 * frames floats.
void interleave(const float* __restrict left, const float* __restrict right, float* __restrict work,
                std::int64_t frames) {
  std::int64_t f = 0;
  // With 10 frames, two steps cover frames 0 to 7 and the scalar loop below finishes 8 and 9.
  for (; f + 4 <= frames; f += 4) {
    Floats4 a, b;
    // Copying through memcpy puts no alignment demand on the caller's pointers.
    std::memcpy(&a, left + f, sizeof a);
    std::memcpy(&b, right + f, sizeof b);
    // Indices 0 to 3 pick from a and 4 to 7 from b, so low becomes L0 R0 L1 R1 and high becomes L2
    // R2 L3 R3.
    const Floats4 low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Floats4 high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    std::memcpy(work + 2 * f, &low, sizeof low);
    std::memcpy(work + 2 * f + 4, &high, sizeof high);
  }
  for (; f < frames; ++f) {
    work[2 * f] = left[f];
    work[2 * f + 1] = right[f];
  }
}

void deinterleave(const float* __restrict work, float* __restrict left, float* __restrict right,
                  std::int64_t frames) {
  std::int64_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    Floats4 x, y;
    std::memcpy(&x, work + 2 * f, sizeof x);
    std::memcpy(&y, work + 2 * f + 4, sizeof y);
    // x holds L0 R0 L1 R1 and y holds L2 R2 L3 R3, so the even positions collect the left samples
    // and the odd ones the right.
    const Floats4 a = __builtin_shufflevector(x, y, 0, 2, 4, 6);
    const Floats4 b = __builtin_shufflevector(x, y, 1, 3, 5, 7);
    std::memcpy(left + f, &a, sizeof a);
    std::memcpy(right + f, &b, sizeof b);
  }
  for (; f < frames; ++f) {
    left[f] = work[2 * f];
    right[f] = work[2 * f + 1];
  }
}

}  // namespace

// A negative capacity becomes 0, which makes every render() output silence. The work channel count
// is held to 1 or 2, which the two-element arrays in render() and gatherTap() rely on. The work
// buffer's size is computed from the clamped members, so they must stay declared before scratch_.
RTContext::RTContext(std::shared_ptr<DSPChain> dsp, std::int64_t capacityFrames,
                     std::int64_t workChannels, StreamLayout outLayout)
    : dsp_(std::move(dsp)),
      capacityFrames_(std::max<std::int64_t>(capacityFrames, 0)),
      workChannels_(std::clamp<std::int64_t>(workChannels, 1, 2)),
      outLayout_(outLayout),
      scratch_(new float[std::size_t(capacityFrames_ * workChannels_)]()) {
  // The logger first, so that it outlives the relay thread at exit.
  engineLog();
  // The relay watches the mailbox until this context's first-callback line is
  // written, and sleeps for the rest of the run.
  RealtimeLog::awaitLine();
}

RTContext::~RTContext() {
  // No cycle runs any more. A line the mailbox could not take yet gets one
  // last chance; a line that will never come is withdrawn.
  const bool handedOver =
      didLogFirst_.load(std::memory_order_relaxed) &&
      (!firstCallbackPending_ || RealtimeLog::postAwaited(&writeFirstCallback, firstCallback_));
  // Balances the constructor's awaitLine(). A posted line lowers the relay's count when it is
  // drained, so abandoning it as well would lower the count twice; doing neither would leave the
  // relay polling.
  if (!handedOver) RealtimeLog::abandonLine();
}

// Measures the last buffer, since gatherTap() takes the trailing channels of the list.
std::int64_t RTContext::inputFrameCount(const hal::AudioBufferList* list) noexcept {
  if (bufferCount(list) == 0) return 0;
  return frameCount(list->buffers()[list->mNumberBuffers - 1]);
}

std::int64_t RTContext::outputFrameCount(const hal::AudioBufferList* list) noexcept {
  if (bufferCount(list) == 0) return 0;
  return frameCount(list->buffers()[0]);
}

void RTContext::render(const hal::AudioBufferList* input, hal::AudioBufferList* output,
                       const hal::AudioTimeStamp* inputTime) noexcept {
  const std::uint32_t outBuffers = bufferCount(output);
  const std::uint32_t inBuffers = bufferCount(input);

  const std::int64_t outFrames = outputFrameCount(output);
  const std::int64_t inFrames = inputFrameCount(input);
  // The capacity bound keeps gatherTap() inside the work buffer. With 1024 output frames, 512
  // input frames and a capacity of 4096, 512 are processed and the rest of the output is cleared.
  const std::int64_t frames = std::min({outFrames, inFrames, capacityFrames_});

  std::int64_t totalInCh = 0;
  for (std::uint32_t b = 0; b < inBuffers; ++b) totalInCh += input->buffers()[b].mNumberChannels;

  // A separate load and store is enough because the audio thread is the only writer.
  const std::int64_t calls = callbacks_.load(std::memory_order_relaxed) + 1;
  callbacks_.store(calls, std::memory_order_relaxed);
  lastInFrames_.store(inFrames, std::memory_order_relaxed);
  lastOutFrames_.store(outFrames, std::memory_order_relaxed);

  // The flag marks the figures as captured, not as logged; firstCallbackPending_ tracks whether
  // the mailbox still has to take them.
  if (!didLogFirst_.load(std::memory_order_relaxed)) {
    didLogFirst_.store(true, std::memory_order_relaxed);
    firstCallback_ = {};
    firstCallback_[kInFrames] = inFrames;
    firstCallback_[kOutFrames] = outFrames;
    firstCallback_[kInBuffers] = inBuffers;
    firstCallback_[kTotalInCh] = totalInCh;
    firstCallback_[kOutBuffers] = outBuffers;
    firstCallback_[kOutCh] = outLayout_.channels;
    firstCallback_[kOutInterleaved] = outLayout_.interleaved ? 1 : 0;
    firstCallback_[kWork] = workChannels_;
    firstCallback_[kTapSkip] = std::max<std::int64_t>(totalInCh - workChannels_, 0);
    firstCallbackPending_ = true;
  }
  if (firstCallbackPending_) postFirstCallback();

  // A cycle at sample time 1000 with 512 output frames predicts 1512; any other time next is a
  // gap. The prediction uses outFrames rather than `frames`, so a cycle cut short by its input or
  // the capacity does not look like one. This comes before the early return so that cycles with
  // nothing to process still advance it.
  if (inputTime != nullptr && (inputTime->mFlags & hal::kAudioTimeStampSampleTimeValid) != 0) {
    if (haveNextSampleTime_ && inputTime->mSampleTime != nextSampleTime_ && dsp_)
      dsp_->resumeAfterGap();
    haveNextSampleTime_ = true;
    nextSampleTime_ = inputTime->mSampleTime + double(outFrames);
  }

  if (frames <= 0) {
    clearUnwritten(output, 0);
    return;
  }

  gatherTap(input, frames, totalInCh);

  // Reads the work buffer before the chain changes it. Each measured call replaces the previous
  // peak, so the value left afterwards is that of the last measured call, not a maximum over the
  // run.
  if (calls <= kPeakMeasuredCalls) {
    float peak = 0.0f;
    const float* samples = scratch_.get();
    for (std::int64_t i = 0, n = frames * workChannels_; i < n; ++i) {
      const float magnitude = std::fabs(samples[i]);
      if (magnitude > peak) peak = magnitude;  // false for NaN, which is skipped
    }
    inputPeak_.store(peak, std::memory_order_relaxed);
  }

  // Without a chain the gathered samples go to the output unchanged.
  if (dsp_) {
    float peaks[2];
    dsp_->process(scratch_.get(), frames, workChannels_, peaks);
    dsp_->outputMeter.publishPeaks(peaks, workChannels_,
                                   dsp_->limiterEnabled.load(std::memory_order_relaxed),
                                   dsp::stages::kLimiterThreshold);
  }

  // Both calls need the same frame count, because clearUnwritten() works out from it which bytes
  // scatter() has filled.
  scatter(output, frames);
  clearUnwritten(output, frames);
}

// Has to mirror the choices in scatter(): if the two disagree, fresh audio is zeroed or stale
// bytes are left. For 512 frames of interleaved stereo that fit, the result is 512 * 2 * 4 = 4096
// bytes in buffer 0 and 0 in the others.
std::int64_t RTContext::scatteredBytes(const hal::AudioBufferList* output, std::uint32_t b,
                                       std::int64_t frames) const noexcept {
  const hal::AudioBuffer& buffer = output->buffers()[b];
  const std::int64_t outCh = std::max<std::int64_t>(outLayout_.channels, 1);
  if (outLayout_.interleaved) {
    if (b != 0) return 0;
    return std::min(frames, framesThatFit(buffer, outCh)) * outCh * kBytesPerSample;
  }
  // Planar buffers beyond the layout's channel count receive no audio and are cleared whole.
  if (std::int64_t(b) >= outCh) return 0;
  return std::min(frames, framesThatFit(buffer, 1)) * kBytesPerSample;
}

void RTContext::clearUnwritten(hal::AudioBufferList* output, std::int64_t frames) noexcept {
  for (std::uint32_t b = 0; b < bufferCount(output); ++b) {
    hal::AudioBuffer& buffer = output->buffers()[b];
    if (buffer.mData == nullptr) continue;
    const std::int64_t written = frames > 0 ? scatteredBytes(output, b, frames) : 0;
    if (written < std::int64_t(buffer.mDataByteSize))
      std::memset(static_cast<char*>(buffer.mData) + written, 0,
                  std::size_t(std::int64_t(buffer.mDataByteSize) - written));
  }
}

// When the mailbox is full the flag stays set, so the next render() or the destructor tries again.
void RTContext::postFirstCallback() noexcept {
  if (RealtimeLog::postAwaited(&writeFirstCallback, firstCallback_)) firstCallbackPending_ = false;
}

void RTContext::gatherTap(const hal::AudioBufferList* input, std::int64_t frames,
                          std::int64_t totalInChannels) noexcept {
  const std::int64_t skip = std::max<std::int64_t>(totalInChannels - workChannels_, 0);
  const std::uint32_t buffers = bufferCount(input);
  float* work = scratch_.get();

  // Each work channel's source: its buffer, channel count and offset.
  struct Source {
    const float* samples = nullptr;
    std::int64_t stride = 0;
    std::int64_t frames = 0;  // whole frames the buffer holds, at most `frames`
  } sources[2];
  // Finds the buffer holding each wanted channel. With two stereo buffers and two work channels,
  // skip is 2; work channel 1 wants channel 3, passes the first buffer (base becomes 2) and lands
  // at offset 1 of the second.
  for (std::int64_t c = 0; c < workChannels_; ++c) {
    const std::int64_t wanted = skip + c;
    const hal::AudioBuffer* holder = nullptr;
    std::int64_t base = 0;
    for (std::uint32_t b = 0; b < buffers; ++b) {
      const hal::AudioBuffer& buffer = input->buffers()[b];
      if (base + std::int64_t(buffer.mNumberChannels) > wanted) {
        holder = &buffer;
        break;
      }
      base += buffer.mNumberChannels;
    }

    // A channel with no holder or no data keeps the default of 0 frames and is gathered as
    // silence. Mono input with two work channels therefore fills only the first.
    if (holder != nullptr && holder->mData != nullptr) {
      const std::int64_t n = holder->mNumberChannels;
      sources[c] = {static_cast<const float*>(holder->mData) + (wanted - base), n,
                    std::min(frames, framesThatFit(*holder, n))};
    }
  }

  // The fast path needs two single-channel buffers that both hold every frame, since interleave()
  // neither strides nor pads.
  if (workChannels_ == 2 && sources[0].stride == 1 && sources[1].stride == 1 &&
      sources[0].frames == frames && sources[1].frames == frames) {
    interleave(sources[0].samples, sources[1].samples, work, frames);
    return;
  }
  for (std::int64_t c = 0; c < workChannels_; ++c) {
    const Source& source = sources[c];
    for (std::int64_t f = 0; f < source.frames; ++f)
      work[f * workChannels_ + c] = source.samples[f * source.stride];
    // The work buffer still holds the previous cycle's samples, so the missing frames must be
    // overwritten.
    for (std::int64_t f = source.frames; f < frames; ++f) work[f * workChannels_ + c] = 0.0f;
  }
}

void RTContext::scatter(hal::AudioBufferList* output, std::int64_t frames) noexcept {
  const std::int64_t outCh = std::max<std::int64_t>(outLayout_.channels, 1);
  const std::uint32_t buffers = bufferCount(output);
  const float* work = scratch_.get();
  // Output channels beyond the work channels repeat the last one: stereo work on four outputs maps
  // to 0, 1, 1, 1, and mono work feeds them all.
  auto workChannelFor = [this](std::int64_t j) { return std::min(j, workChannels_ - 1); };

  if (outLayout_.interleaved) {
    if (buffers == 0 || output->buffers()[0].mData == nullptr) return;
    hal::AudioBuffer& buffer = output->buffers()[0];
    float* target = static_cast<float*>(buffer.mData);
    const std::int64_t written = std::min(frames, framesThatFit(buffer, outCh));
    for (std::int64_t f = 0; f < written; ++f) {
      for (std::int64_t j = 0; j < outCh; ++j) {
        target[f * outCh + j] = work[f * workChannels_ + workChannelFor(j)];
      }
    }
    return;
  }

  std::int64_t j = 0;
  // If either buffer is null or too short, j stays 0 and the general loop handles both with its
  // own checks; otherwise it continues from channel 2.
  if (workChannels_ == 2 && outCh >= 2 && buffers >= 2) {
    hal::AudioBuffer& left = output->buffers()[0];
    hal::AudioBuffer& right = output->buffers()[1];
    if (left.mData != nullptr && right.mData != nullptr && framesThatFit(left, 1) >= frames &&
        framesThatFit(right, 1) >= frames) {
      deinterleave(work, static_cast<float*>(left.mData), static_cast<float*>(right.mData), frames);
      j = 2;
    }
  }
  for (; j < outCh && j < std::int64_t(buffers); ++j) {
    hal::AudioBuffer& buffer = output->buffers()[j];
    if (buffer.mData == nullptr) continue;
    float* target = static_cast<float*>(buffer.mData);
    const std::int64_t written = std::min(frames, framesThatFit(buffer, 1));
    const std::int64_t w = workChannelFor(j);
    for (std::int64_t f = 0; f < written; ++f) target[f] = work[f * workChannels_ + w];
  }
}

// Each counter is read independently, so values read together may come from different callbacks.
std::int64_t RTContext::callbacks() const {
  return callbacks_.load(std::memory_order_relaxed);
}
std::int64_t RTContext::lastInFrames() const {
  return lastInFrames_.load(std::memory_order_relaxed);
}
std::int64_t RTContext::lastOutFrames() const {
  return lastOutFrames_.load(std::memory_order_relaxed);
}
float RTContext::inputPeak() const {
  return inputPeak_.load(std::memory_order_relaxed);
}
bool RTContext::didLogFirst() const {
  return didLogFirst_.load(std::memory_order_relaxed);
}

}  // namespace audio
