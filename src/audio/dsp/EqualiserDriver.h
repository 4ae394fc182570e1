// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The block driver of the pipelined equaliser, shared by the vector kernels:
// ChainKernelAvx2.cpp and ChainKernelAvx512.cpp each include it and compile
// it with their own instruction set. Include it only from those files:
// everything here has internal linkage, so no code built for one instruction
// set can be shared with the rest of the program by the linker.
//
// The ten bands of one channel are a chain: band k needs band k-1's output of
// the same frame. Skewing them in time breaks the chain: at step t band k
// works on frame t - k, so its input is band k-1's output of the previous
// step, and all 2 channels x 10 bands are independent within a step. A block
// fills the pipeline in its first 9 steps and drains it in its last 9; lanes
// whose frame lies outside the block keep their memories (masked), so
// splitting a signal into blocks of any size gives the same result as one
// call. Mono runs the same pipeline with the channel-1 lanes masked out.
//
// A kernel describes its pipeline with a struct L of static members:
//   Pipeline, Masks, ChannelMask       the vectors, one mask per vector, and
//                                      the lanes of the channels processed
//   channelMask(stereo)
//   load(Pipeline&, coefficients, state), store(const Pipeline&, state)
//   steadyMasks(Masks&, ChannelMask)
//   activeLanes(Masks&, t, frames, ChannelMask)   lanes on a frame of the block
//   step<kMasked>(Pipeline&, const double* frame, const Masks&)
//                                      one step, frame t's (ch 0, ch 1) into band 0
//   output(const Pipeline&, double* frame)        band 9's (ch 0, ch 1)
//   applyGains<kChannels>(samples, gains, frames, stride, pairs)
//   narrowStage<kChannels>(pairs, frames, stride, samples)
//   limitGroups<n>(float*)             limits n * kLimitGroup contiguous samples in
//                                      place, the n groups' operations interleaved
//                                      (where kLimitsRuns is false)
//   kLimitGroup, kLimitBatch           samples per group, groups per batch
//   kLimitsRuns, limitRun(float*, n)   where true, the kernel's own limiter over n
//                                      contiguous samples, called instead

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/Stages.h"

namespace audio::dsp {
namespace {

constexpr int kPipelineDepth = 9;  // band 9 lags band 0 by nine frames

// Steps are taken in chunks: the gain stage fills a chunk's inputs at once
// and the narrowing stage empties a chunk's outputs at once.
constexpr int kChunk = 32;

// The gain stage's plain loop, for the frames from `i` on that the vector
// loop leaves: applies the gains, mutes non-finite results and widens into
// (channel 0, channel 1) pairs.
template <int kChannels>
static inline void applyGainsFrom(std::int64_t i, const float* samples, const float* gains,
                                  std::int64_t frames, std::int64_t stride, double* pairs) {
  for (; i < frames; ++i) {
    const float* in = samples + i * stride;
    pairs[2 * i] = stages::finiteOrZero(in[0] * gains[i]);
    pairs[2 * i + 1] = kChannels == 2 ? stages::finiteOrZero(in[1] * gains[i]) : 0.0f;
  }
}

// The narrowing stage's plain loop, for the frames from `i` on: pairs back
// to 32-bit samples, with non-finite results muted.
template <int kChannels>
static inline void narrowFrom(std::int64_t i, const double* pairs, std::int64_t frames,
                              std::int64_t stride, float* samples) {
  for (; i < frames; ++i) {
    float* out = samples + i * stride;
    out[0] = stages::finiteOrZero(static_cast<float>(pairs[2 * i]));
    if (kChannels == 2) out[1] = stages::finiteOrZero(static_cast<float>(pairs[2 * i + 1]));
  }
}

// Plain vectors of kLimitGroup floats, and their integer twins, in the
// instruction set the including kernel file is built for. (GCC ignores a
// vector_size that depends on a template parameter.)
typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef float Floats16 __attribute__((vector_size(64)));
typedef std::int32_t Ints16 __attribute__((vector_size(64)));
template <class L>
struct Group {
  using Floats = std::conditional_t<L::kLimitGroup == 8, Floats8, Floats16>;
  using Ints = std::conditional_t<L::kLimitGroup == 8, Ints8, Ints16>;
  static_assert(sizeof(Floats) == 4 * L::kLimitGroup);
  static Floats load(const float* x) {
    Floats v;
    __builtin_memcpy(&v, x, sizeof v);
    return v;
  }
  static void store(float* x, Floats v) { __builtin_memcpy(x, &v, sizeof v); }
  static Floats magnitude(Floats v) {
    return __builtin_bit_cast(Floats, __builtin_bit_cast(Ints, v) & 0x7fffffff);
  }
  // Lane-wise maximum of two magnitudes (neither is NaN: outputs are finite).
  static Floats max(Floats a, Floats b) { return a > b ? a : b; }
  // Channel c's largest lane where the lanes alternate between `channels`.
  static float lanePeak(Floats m, int channels, int c) {
    float peak = 0.0f;
    for (int i = c; i < L::kLimitGroup; i += channels) peak = m[i] > peak ? m[i] : peak;
    return peak;
  }
};

// N vectors of doubles (V) that the shared tanh (Stages.h) treats as one
// value: each of its operations is issued for all N before the next, so N
// independent dependent chains (each a nine-term polynomial and a division,
// over a hundred cycles long) advance side by side instead of each waiting
// behind the one before it for room in the scheduler. U is V's unsigned
// 64-bit twin, for the exponent arithmetic.
template <class U, int N>
struct InterleavedLanes {
  U v[N];
  friend InterleavedLanes operator+(InterleavedLanes a, std::uint64_t b) {
#pragma GCC unroll 16
    for (U& x : a.v) x = x + b;
    return a;
  }
  friend InterleavedLanes operator<<(InterleavedLanes a, int n) {
#pragma GCC unroll 16
    for (U& x : a.v) x = x << n;
    return a;
  }
};
template <class V, int N>
struct Interleaved {
  V v[N];
#define THRUMMER_INTERLEAVED_OPERATOR(op)                                           \
  friend Interleaved operator op(Interleaved a, const Interleaved& b) {             \
    _Pragma("GCC unroll 16") for (int i = 0; i < N; ++i) a.v[i] = a.v[i] op b.v[i]; \
    return a;                                                                       \
  }                                                                                 \
  friend Interleaved operator op(Interleaved a, double b) {                         \
    _Pragma("GCC unroll 16") for (int i = 0; i < N; ++i) a.v[i] = a.v[i] op b;      \
    return a;                                                                       \
  }
  THRUMMER_INTERLEAVED_OPERATOR(+)
  THRUMMER_INTERLEAVED_OPERATOR(-)
  THRUMMER_INTERLEAVED_OPERATOR(*)
  THRUMMER_INTERLEAVED_OPERATOR(/)
#undef THRUMMER_INTERLEAVED_OPERATOR
};

// The output peaks of a block: the largest magnitude per channel.
struct Peaks {
  float value[2] = {0.0f, 0.0f};
  void add(int c, float x) {
    const float m = __builtin_fabsf(x);
    if (m > value[c]) value[c] = m;
  }
  void store(const KernelBlock& b) const {
    if (b.peaks == nullptr) return;
    b.peaks[0] = value[0];
    b.peaks[1] = b.channels == 2 ? value[1] : 0.0f;
  }
};

// The kernel's own limiter over n contiguous samples, where it has one
// (kLimitsRuns); nothing is asked of the others.
template <class L>
static inline void limitRun(float* x, std::int64_t n) {
  if constexpr (L::kLimitsRuns) L::limitRun(x, n);
}

// The limiter (when on) over n groups of contiguous samples, then their
// magnitudes into the running maximum.
template <class L, int n>
static inline void limitAndMeasure(float* x, bool limiter, typename Group<L>::Floats& most) {
  using G = Group<L>;
  if constexpr (!L::kLimitsRuns) {
    if (limiter) L::template limitGroups<n>(x);
  }
#pragma GCC unroll 4
  for (int g = 0; g < n; ++g) most = G::max(most, G::magnitude(G::load(x + g * L::kLimitGroup)));
}

// The last n (< one batch) of contiguous samples, through a batch-sized copy
// padded with zeros (which no stage changes and which change no peak): the
// kernel's vector stages for every sample, and a whole batch's chains in
// flight. `before` runs on the copy first (the gain, where it applies).
template <class L, class Before>
static inline void finishTail(float* x, std::int64_t n, bool limiter,
                              typename Group<L>::Floats& most, Before before) {
  constexpr int kBatch = L::kLimitBatch * L::kLimitGroup;
  alignas(64) float tail[kBatch];
  for (int j = 0; j < kBatch; ++j) tail[j] = j < n ? x[j] : 0.0f;
  before(tail);
  limitAndMeasure<L, L::kLimitBatch>(tail, limiter, most);
  for (int j = 0; j < n; ++j) x[j] = tail[j];
}

// The last pass over a block the equaliser has written: the limiter (when
// on), batches of contiguous samples through the kernel's vector limiter,
// and the output peaks in the same pass.
template <class L>
static void finishBlock(const KernelBlock& b) noexcept {
  using G = Group<L>;
  constexpr std::int64_t kBatch = L::kLimitBatch * L::kLimitGroup;
  Peaks peaks;
  bool limiter = b.limiterEnabled;
  if (b.stride == b.channels) {  // the samples are contiguous
    const std::int64_t count = b.frames * b.stride;
    if (L::kLimitsRuns && limiter) {
      limitRun<L>(b.samples, count);
      limiter = false;  // what follows only measures
    }
    std::int64_t i = 0;
    typename G::Floats most{};
    for (; i + kBatch <= count; i += kBatch) {
      limitAndMeasure<L, L::kLimitBatch>(b.samples + i, limiter, most);
    }
    if (i < count) finishTail<L>(b.samples + i, count - i, limiter, most, [](float*) {});
    for (int c = 0; c < b.channels; ++c) peaks.value[c] = G::lanePeak(most, b.channels, c);
  } else {
    float* frame = b.samples;
    for (std::int64_t f = 0; f < b.frames; ++f, frame += b.stride) {
      for (int c = 0; c < b.channels; ++c) {
        if (limiter) frame[c] = stages::limit(frame[c]);
        peaks.add(c, frame[c]);
      }
    }
  }
  peaks.store(b);
}

// Gain and equaliser for one block; the limiter runs afterwards over the
// block, so this loop makes no calls and its vectors can stay in registers.
template <class L, int kChannels>
static void runEqualiser(const KernelBlock& b) noexcept {
  typename L::Pipeline p;
  L::load(p, b.coefficients, b.state);
  const typename L::ChannelMask channelMask = L::channelMask(kChannels == 2);
  typename L::Masks active;
  typename L::Masks steadyMasks;
  L::steadyMasks(steadyMasks, channelMask);

  float g = *b.gain;
  const float target = b.targetGain;
  const std::int64_t stride = b.stride;
  const std::int64_t frames = b.frames;
  float* const samples = b.samples;
  alignas(64) double in[2 * kChunk];
  alignas(64) double out[2 * kChunk];
  // The smoother is a serial chain of float operations. Its values for the
  // next chunk are worked out one per step while the pipeline runs, where
  // they cost nothing; only the first chunk's are computed up front.
  alignas(64) float gains[kChunk];
  alignas(64) float nextGains[kChunk];
  // A gain already settled (see below) needs no steps at all.
  const auto settledAt = [target](float gain) {
    return __builtin_bit_cast(std::uint32_t, stages::smoothGain(gain, target)) ==
           __builtin_bit_cast(std::uint32_t, gain);
  };
  if (settledAt(g)) {
    for (float& first : gains) first = g;
  } else {
    for (std::int64_t f = 0; f < kChunk && f < frames; ++f) {
      g = stages::smoothGain(g, target);
      gains[f] = g;
    }
  }

  // Step t feeds frame t into band 0 and takes frame t - 9 out of band 9:
  // the first nine steps fill the pipeline, the last nine drain it, and a
  // block shorter than the pipeline is all fill and drain.
  const std::int64_t steps = frames + kPipelineDepth;
  for (std::int64_t t0 = 0; t0 < steps; t0 += kChunk) {
    const std::int64_t n = steps - t0 < kChunk ? steps - t0 : kChunk;
    const std::int64_t fed = std::clamp<std::int64_t>(frames - t0, 0, n);
    L::template applyGains<kChannels>(samples + t0 * stride, gains, fed, stride, in);
    for (std::int64_t i = fed; i < n; ++i) in[2 * i] = in[2 * i + 1] = 0.0;
    // A step that leaves the gain exactly where it is (settled, or stuck a
    // rounding step short of the target) leaves it there for ever, the step
    // depending on nothing else: then the rest of the block needs no steps.
    const bool settled = settledAt(g);
    if (settled) {
      for (float& next : nextGains) next = g;
    }

    // Steps i in [steadyFrom, steadyTo) have every band on a frame of the
    // block and run unmasked; those before and after fill and drain. Steps
    // below smoothTo also work out a gain of the next chunk.
    const std::int64_t steadyFrom = std::clamp<std::int64_t>(kPipelineDepth - t0, 0, n);
    const std::int64_t steadyTo = std::clamp<std::int64_t>(frames - t0, steadyFrom, n);
    const std::int64_t smoothTo =
        settled ? 0 : std::clamp<std::int64_t>(frames - kChunk - t0, 0, n);
    const auto run = [&](auto masked, std::int64_t from, std::int64_t to, bool smooth)
        __attribute__((always_inline)) {
      for (std::int64_t i = from; i < to; ++i) {
        if constexpr (decltype(masked)::value) {
          L::activeLanes(active, t0 + i, frames, channelMask);
          L::template step<true>(p, in + 2 * i, active);
        } else {
          // Mono keeps the channel-1 lanes' memories as they are.
          L::template step<kChannels != 2>(p, in + 2 * i, steadyMasks);
        }
        L::output(p, out + 2 * i);
        if (smooth && i < smoothTo) {
          g = stages::smoothGain(g, target);
          nextGains[i] = g;
        }
      }
    };
    using Masked = std::true_type;
    using Steady = std::false_type;
    run(Masked{}, 0, steadyFrom, true);
    // The steady part split where the smoother stops, so that its loops test
    // nothing but their end.
    const std::int64_t split = std::clamp(smoothTo, steadyFrom, steadyTo);
    run(Steady{}, steadyFrom, split, true);
    run(Steady{}, split, steadyTo, false);
    run(Masked{}, steadyTo, n, true);
    for (int i = 0; i < kChunk; ++i) gains[i] = nextGains[i];

    const std::int64_t firstOut = t0 < kPipelineDepth ? kPipelineDepth - t0 : 0;
    if (firstOut < n) {
      L::template narrowStage<kChannels>(out + 2 * firstOut, n - firstOut, stride,
                                         samples + (t0 + firstOut - kPipelineDepth) * stride);
    }
  }

  *b.gain = g;
  L::store(p, b.state);
}

// The gain and the limiter alone, with the equaliser off. While the gain
// glides, the smoother is a serial chain of float operations and each frame
// waits for it; once a step leaves the gain where it is, it stays there for
// ever (see runEqualiser), and the rest of the block is one multiplication
// per sample, kLimitGroup samples per instruction where they are contiguous.
template <class L>
static void runGainAndLimiter(const KernelBlock& b) noexcept {
  using G = Group<L>;
  Peaks peaks;
  float g = *b.gain;
  const float target = b.targetGain;
  const bool limiter = b.limiterEnabled;
  float* frame = b.samples;
  std::int64_t f = 0;
  for (; f < b.frames; ++f, frame += b.stride) {
    const float next = stages::smoothGain(g, target);
    if (__builtin_bit_cast(std::uint32_t, next) == __builtin_bit_cast(std::uint32_t, g)) break;
    g = next;
    for (int c = 0; c < b.channels; ++c) {
      const float x = stages::finiteOrZero(frame[c] * g);
      frame[c] = limiter ? stages::limit(x) : x;
      peaks.add(c, frame[c]);
    }
  }
  *b.gain = g;

  // Settled from frame f on.
  if (f < b.frames && b.stride == b.channels) {  // the samples are contiguous
    const std::int64_t count = (b.frames - f) * b.stride;
    float* x = frame;
    std::int64_t i = 0;
    typename G::Floats most{};
    // The gain, with non-finite results muted, over n groups.
    const auto applyGain = [g](float* group, int n) __attribute__((always_inline)) {
#pragma GCC unroll 4
      for (int k = 0; k < n; ++k) {
        typename G::Floats v = G::load(group + k * L::kLimitGroup) * g;
        // finiteOrZero: a magnitude below infinity's keeps its bits.
        const typename G::Ints bits = __builtin_bit_cast(typename G::Ints, v);
        const typename G::Ints finite = (bits & 0x7fffffff) < 0x7f800000;
        G::store(group + k * L::kLimitGroup, __builtin_bit_cast(typename G::Floats, bits & finite));
      }
    };
    constexpr std::int64_t kBatch = L::kLimitBatch * L::kLimitGroup;
    if (L::kLimitsRuns && limiter) {
      // The gain over the run, then the kernel's limiter over it, then the
      // peaks.
      for (; i + kBatch <= count; i += kBatch) applyGain(x + i, L::kLimitBatch);
      for (; i < count; ++i) x[i] = stages::finiteOrZero(x[i] * g);
      limitRun<L>(x, count);
      for (i = 0; i + kBatch <= count; i += kBatch) {
        limitAndMeasure<L, L::kLimitBatch>(x + i, false, most);
      }
      if (i < count) finishTail<L>(x + i, count - i, false, most, [](float*) {});
    } else {
      for (; i + kBatch <= count; i += kBatch) {
        applyGain(x + i, L::kLimitBatch);
        limitAndMeasure<L, L::kLimitBatch>(x + i, limiter, most);
      }
      if (i < count) {
        finishTail<L>(x + i, count - i, limiter, most,
                      [&](float* tail) { applyGain(tail, L::kLimitBatch); });
      }
    }
    for (int c = 0; c < b.channels; ++c) peaks.add(c, G::lanePeak(most, b.channels, c));
  } else {
    for (; f < b.frames; ++f, frame += b.stride) {
      for (int c = 0; c < b.channels; ++c) {
        const float x = stages::finiteOrZero(frame[c] * g);
        frame[c] = limiter ? stages::limit(x) : x;
        peaks.add(c, frame[c]);
      }
    }
  }
  peaks.store(b);
}

// A whole block: gain and equaliser, then the limiter and the peaks over the
// block.
template <class L>
static void processWith(const KernelBlock& b) noexcept {
  if (!b.eqEnabled) {
    runGainAndLimiter<L>(b);
    return;
  }
  if (b.channels == 2) {
    runEqualiser<L, 2>(b);
  } else {
    runEqualiser<L, 1>(b);
  }
  finishBlock<L>(b);
}

}  // namespace
}  // namespace audio::dsp
