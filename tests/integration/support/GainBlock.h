// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The IO block of the helper programs and tests: a pure gain that works on
// whatever layout the backend hands over (one interleaved buffer or one
// buffer per channel), so that they check the backend's data path rather
// than assume its format.
//
// Audio thread, real-time safe.

#include <algorithm>
#include <cstdint>

#include "platform/hal/HalTypes.h"

namespace itest {

// Output channel c becomes gain × input channel (c mod the input's channels);
// frames the input lacks are 0.
inline void applyGain(float gain, const hal::AudioBufferList* in,
                      hal::AudioBufferList* out) noexcept {
  std::uint32_t inChannels = 0;
  for (std::uint32_t b = 0; b < in->mNumberBuffers; ++b)
    inChannels += in->mBuffers[b].mNumberChannels;
  std::uint32_t outChannel = 0;
  for (std::uint32_t b = 0; b < out->mNumberBuffers; ++b) {
    hal::AudioBuffer& target = out->mBuffers[b];
    const std::uint32_t stride = std::max<std::uint32_t>(target.mNumberChannels, 1);
    const std::uint32_t frames = target.mDataByteSize / (4 * stride);
    auto* d = static_cast<float*>(target.mData);
    for (std::uint32_t j = 0; j < target.mNumberChannels; ++j, ++outChannel) {
      // Find the buffer and position of the input channel this one copies.
      const float* s = nullptr;
      std::uint32_t inStride = 1, inFrames = 0;
      if (inChannels > 0) {
        std::uint32_t wanted = outChannel % inChannels;
        for (std::uint32_t i = 0; i < in->mNumberBuffers; ++i) {
          const hal::AudioBuffer& source = in->mBuffers[i];
          if (wanted < source.mNumberChannels) {
            inStride = source.mNumberChannels;
            inFrames = source.mDataByteSize / (4 * inStride);
            s = static_cast<const float*>(source.mData) + wanted;
            break;
          }
          wanted -= source.mNumberChannels;
        }
      }
      if (d == nullptr) continue;
      for (std::uint32_t f = 0; f < frames; ++f)
        d[f * stride + j] = s != nullptr && f < inFrames ? gain * s[f * inStride] : 0.0f;
    }
  }
}

}  // namespace itest
