// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sets flush-to-zero and denormals-are-zero for the current thread while it
// lives, and restores the previous mode on destruction.
//
// Why a guard rather than flushing the memories: after a signal stops, the
// filter memories decay through the subnormal range, where every operation
// costs about a hundred times the normal case. With FTZ/DAZ those values are
// zero, so the silence after a signal costs what any other block costs. The
// mode only changes results that involve subnormal numbers, and every kernel
// runs under the same guard, so the kernels still agree bit for bit.
//
// Audio thread, real-time safe: writing MXCSR/FPCR is an ordinary
// instruction, not a system call.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace audio::dsp {

class DenormalGuard {
 public:
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
  DenormalGuard() noexcept : saved_(_mm_getcsr()) {
    _mm_setcsr(saved_ | kFtz | kDaz);
  }
  ~DenormalGuard() {
    _mm_setcsr(saved_);
  }

 private:
  static constexpr unsigned kFtz = 1u << 15;
  static constexpr unsigned kDaz = 1u << 6;
  unsigned saved_;
#elif defined(__aarch64__)
  DenormalGuard() noexcept {
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
    const std::uint64_t flushing = saved_ | kFz;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(flushing));
  }
  ~DenormalGuard() {
    __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
  }

 private:
  // FZ flushes subnormal inputs and outputs alike on AArch64.
  static constexpr std::uint64_t kFz = 1ull << 24;
  std::uint64_t saved_;
#else
  // Elsewhere the mode stays as it is; results are the same, only slower on
  // subnormals.
  DenormalGuard() noexcept = default;
#endif

  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;
};

}  // namespace audio::dsp
