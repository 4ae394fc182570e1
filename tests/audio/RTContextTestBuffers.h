// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Buffer lists for render-context tests: each buffer owns its samples plus a
// canary tail, so a test can see whether anything was written past
// mDataByteSize.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/hal/HalTypes.h"

namespace audio::testing {

struct BufferSpec {
  std::uint32_t channels = 2;
  std::uint32_t bytes = 0;  // mDataByteSize
  bool nullData = false;

  static BufferSpec frames(std::uint32_t channels, std::uint32_t frames) {
    return {channels, frames * channels * 4, false};
  }
  static BufferSpec null(std::uint32_t channels, std::uint32_t frames) {
    return {channels, frames * channels * 4, true};
  }
};

class TestBufferList {
 public:
  static constexpr unsigned char kCanary = 0xAB;
  static constexpr std::size_t kCanaryBytes = 64;

  explicit TestBufferList(const std::vector<BufferSpec>& specs) : specs_(specs) {
    const auto count = std::uint32_t(specs.size());
    list_.resize(hal::AudioBufferList::byteSizeForBuffers(count) / sizeof(std::uint64_t) + 1);
    list()->mNumberBuffers = count;
    for (std::size_t b = 0; b < specs.size(); ++b) {
      // Whole floats plus the canary tail, every byte set to the canary.
      const std::size_t floats = (specs[b].bytes + 3) / 4 + kCanaryBytes / 4;
      storage_.emplace_back(new float[floats]);
      std::memset(storage_.back().get(), kCanary, floats * 4);
      hal::AudioBuffer& buffer = list()->buffers()[b];
      buffer.mNumberChannels = specs[b].channels;
      buffer.mDataByteSize = specs[b].bytes;
      buffer.mData = specs[b].nullData ? nullptr : storage_.back().get();
    }
  }

  hal::AudioBufferList* list() { return reinterpret_cast<hal::AudioBufferList*>(list_.data()); }
  const BufferSpec& layoutOf(std::size_t b) const { return specs_[b]; }
  std::size_t size() const { return specs_.size(); }
  float* data(std::size_t b) { return storage_[b].get(); }
  // Elements that lie wholly inside mDataByteSize.
  std::size_t elements(std::size_t b) const { return specs_[b].bytes / 4; }

  // Channel c of frame f, for buffers with their own channel count.
  float& at(std::size_t b, std::int64_t f, std::uint32_t c) {
    return data(b)[f * specs_[b].channels + c];
  }

  // Fills every buffer with distinct, signed values well below full scale.
  void fillDistinct() {
    for (std::size_t b = 0; b < size(); ++b) {
      for (std::size_t i = 0; i < elements(b); ++i) data(b)[i] = distinct(b, i);
    }
  }
  static float distinct(std::size_t b, std::size_t i) {
    const float value = 0.1f * float(b + 1) + 0.0001f * float(i % 1000);
    return (i % 2 == 0) ? value : -value;
  }

  // True when every byte between mDataByteSize and the end of the tail is
  // still the canary.
  bool canariesIntact(std::size_t b) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(storage_[b].get());
    const std::size_t end = (specs_[b].bytes + 3) / 4 * 4 + kCanaryBytes;
    for (std::size_t i = specs_[b].bytes; i < end; ++i) {
      if (bytes[i] != kCanary) return false;
    }
    return true;
  }

 private:
  std::vector<BufferSpec> specs_;
  std::vector<std::uint64_t> list_;  // aligned storage for the variable-length list
  std::vector<std::unique_ptr<float[]>> storage_;
};

}  // namespace audio::testing
