// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands complete coefficient sets from one writer thread (main) to one reader
// thread (audio) without locks and without either side ever waiting.
//
// A triple buffer: three pre-allocated sets. The writer owns one (`back`), the
// reader owns one (`front`), and the third sits in `middle_`, an atomic that
// holds its index plus a "fresh" bit. The writer fills its set completely,
// then swaps it into the middle with the fresh bit set (release). The reader,
// once per block, swaps its front with the middle only when the fresh bit is
// set (acquire) and then reads its own set for the whole block. Each side only
// ever touches the set it owns, so a set is never read while it is written,
// and the reader sees either the previous whole set or the newest whole set,
// never a mixture. Both operations are one atomic exchange: wait-free.

#include <array>
#include <atomic>
#include <cstdint>

namespace audio::dsp {

template <typename Set>
class TripleBuffer {
 public:
  // Main thread, before the reader starts: every slot holds `initial`.
  explicit TripleBuffer(const Set& initial) noexcept {
    for (auto& slot : slots_) slot.value = initial;
  }

  // Writer thread. Fill the returned set completely, then publish().
  Set& back() noexcept { return slots_[back_].value; }
  void publish() noexcept {
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndexMask;
  }

  // Reader thread (audio thread, real-time safe). The newest published set,
  // stable until the next call to acquire().
  const Set& acquire() noexcept {
    if (middle_.load(std::memory_order_relaxed) & kFresh) {
      front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndexMask;
    }
    return slots_[front_].value;
  }

 private:
  static constexpr std::uint8_t kIndexMask = 0x3;
  static constexpr std::uint8_t kFresh = 0x4;

  struct alignas(64) Slot {
    Set value;
  };
  std::array<Slot, 3> slots_;
  std::uint8_t back_ = 0;               // writer only
  alignas(64) std::uint8_t front_ = 1;  // reader only
  alignas(64) std::atomic<std::uint8_t> middle_{2};
};

}  // namespace audio::dsp
