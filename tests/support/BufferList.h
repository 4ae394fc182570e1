// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owned AudioBufferLists of 32-bit float samples for driving IO cycles in tests.

#include <cstdint>
#include <vector>

#include "platform/hal/HalTypes.h"

namespace sim {

class BufferList {
 public:
  // One buffer per entry of `channelsPerBuffer`, each `frames` frames long, zeroed.
  BufferList(std::vector<std::uint32_t> channelsPerBuffer, std::uint32_t frames)
      : storage_(
            (hal::AudioBufferList::byteSizeForBuffers(std::uint32_t(channelsPerBuffer.size())) +
             7) /
                8,
            0),
        samples_(channelsPerBuffer.size()) {
    auto* list = get();
    list->mNumberBuffers = std::uint32_t(channelsPerBuffer.size());
    for (std::size_t i = 0; i < channelsPerBuffer.size(); ++i) {
      samples_[i].assign(std::size_t(channelsPerBuffer[i]) * frames, 0.0f);
      list->buffers()[i] =
          hal::AudioBuffer{channelsPerBuffer[i], std::uint32_t(samples_[i].size() * sizeof(float)),
                           samples_[i].data()};
    }
  }
  BufferList(const BufferList&) = delete;
  BufferList& operator=(const BufferList&) = delete;

  hal::AudioBufferList* get() { return reinterpret_cast<hal::AudioBufferList*>(storage_.data()); }
  std::vector<float>& samples(std::size_t buffer) { return samples_[buffer]; }

 private:
  std::vector<std::uint64_t> storage_;
  std::vector<std::vector<float>> samples_;
};

}  // namespace sim
