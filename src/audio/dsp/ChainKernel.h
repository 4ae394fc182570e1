// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The inner loop of DSPChain::process, in interchangeable implementations that
// produce bit-identical output and memories. DSPChain picks one at
// construction from the CPU's features; tests and benchmarks call them
// directly to compare them.
//
// Audio thread, real-time safe: no allocation, lock or system call. The
// caller has already checked the arguments and set flush-to-zero (see
// DenormalGuard.h); the kernels assume both.

#include <cstdint>

namespace audio::dsp {

inline constexpr int kBands = 10;
inline constexpr int kCoefficientsPerBand = 5;
inline constexpr int kCoefficientCount = kBands * kCoefficientsPerBand;  // b0 b1 b2 a1 a2 per band
inline constexpr int kFilterChannels = 2;
inline constexpr int kStateCount = kFilterChannels * kBands * 2;  // [c*20 + k*2 + m]

struct KernelBlock {
  float* samples;       // interleaved, `stride` floats per frame
  std::int64_t frames;  // > 0
  std::int64_t stride;  // channel count of the buffer, > 0
  int channels;         // channels processed per frame: 1 or 2
  float targetGain;     // finite, already made safe for the smoother
  bool eqEnabled;
  bool limiterEnabled;
  const double* coefficients;  // kCoefficientCount values, read only
  double* state;               // kStateCount memories, updated
  float* gain;                 // smoothed gain, carried from block to block
  // Where not null: the largest magnitude of each processed channel's output
  // (peaks[1] is 0 for mono), taken in the last stage that writes it.
  float* peaks = nullptr;
};

using Kernel = void (*)(const KernelBlock& block) noexcept;

// Plain C++: the reference, and the path on every CPU.
void processPortable(const KernelBlock& block) noexcept;

// x86-64 with AVX2: the equaliser runs as a pipeline of 20 lanes (2 channels x
// 10 bands, band k working on frame f - k), the same operations in the same
// order per lane. nullptr where it cannot run.
Kernel avx2KernelIfSupported() noexcept;

// x86-64 with AVX-512 (F, DQ, VL): the same pipeline in 24 lanes (three
// vectors of eight, four lanes padding), which fits the 32 registers without
// spilling. nullptr where it cannot run.
Kernel avx512KernelIfSupported() noexcept;

// AArch64 (Advanced SIMD, part of every AArch64 CPU): the same pipeline in
// 20 lanes (ten vectors of two, band k of both channels in vector k), so no
// step needs a permute. nullptr on other CPUs.
Kernel neonKernelIfSupported() noexcept;

// The fastest kernel this CPU runs, and its name for reports.
Kernel bestKernel() noexcept;
const char* kernelName(Kernel kernel) noexcept;

}  // namespace audio::dsp
