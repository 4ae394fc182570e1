// The equaliser as a 20-lane pipeline in AVX2 doubles.
//
// The ten bands of one channel are a chain: band k needs band k-1's output of
// the same frame. Skewing them in time breaks the chain: at step t band k
// works on frame t - k, so its input is band k-1's output of the previous
// step, and all 2 channels x 10 bands are independent within a step. Five
// vectors of four lanes hold them, vector v carrying bands 2v and 2v+1 of both
// channels (lanes: band 2v ch 0, band 2v ch 1, band 2v+1 ch 0, band 2v+1 ch 1),
// so moving every output one band up is one cross-lane permute per vector.
//
// Each lane performs exactly the portable kernel's multiplications, additions
// and subtractions in the same order: this file is compiled with -mno-fma and
// -ffp-contract=off, and the gain and limiter are the shared scalar stages.
// A block fills the pipeline in its first 9 steps and drains it in its last
// 9; lanes whose frame lies outside the block keep their memories (a blend),
// so splitting a signal into blocks of any size gives the same result as one
// call. Mono runs the same pipeline with the channel-1 lanes masked out.
//
// Only intrinsics, builtins and `static` helpers are used here, so no code
// built for AVX2 can be shared with the rest of the program by the linker.

#include <immintrin.h>

#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/Stages.h"

namespace audio::dsp {

namespace {

constexpr int kVectors = 5;         // 20 lanes
constexpr int kPipelineDepth = 9;   // band 9 lags band 0 by nine frames

struct Pipeline {
  __m256d b0[kVectors], b1[kVectors], b2[kVectors], a1[kVectors], a2[kVectors];
  __m256d s1[kVectors], s2[kVectors], y[kVectors];
};

static inline int laneBand(int v, int lane) { return 2 * v + (lane >> 1); }
static inline int laneChannel(int lane) { return lane & 1; }

static inline void load(Pipeline& p, const double* c, const double* state) {
  for (int v = 0; v < kVectors; ++v) {
    alignas(32) double lanes[7][4];
    for (int lane = 0; lane < 4; ++lane) {
      const int k = laneBand(v, lane);
      const int ch = laneChannel(lane);
      for (int i = 0; i < kCoefficientsPerBand; ++i) lanes[i][lane] = c[k * kCoefficientsPerBand + i];
      lanes[5][lane] = state[ch * kBands * 2 + k * 2];
      lanes[6][lane] = state[ch * kBands * 2 + k * 2 + 1];
    }
    p.b0[v] = _mm256_load_pd(lanes[0]);
    p.b1[v] = _mm256_load_pd(lanes[1]);
    p.b2[v] = _mm256_load_pd(lanes[2]);
    p.a1[v] = _mm256_load_pd(lanes[3]);
    p.a2[v] = _mm256_load_pd(lanes[4]);
    p.s1[v] = _mm256_load_pd(lanes[5]);
    p.s2[v] = _mm256_load_pd(lanes[6]);
    p.y[v] = _mm256_setzero_pd();
  }
}

static inline void store(const Pipeline& p, double* state) {
  for (int v = 0; v < kVectors; ++v) {
    alignas(32) double s1[4], s2[4];
    _mm256_store_pd(s1, p.s1[v]);
    _mm256_store_pd(s2, p.s2[v]);
    for (int lane = 0; lane < 4; ++lane) {
      const int k = laneBand(v, lane);
      const int ch = laneChannel(lane);
      state[ch * kBands * 2 + k * 2] = s1[lane];
      state[ch * kBands * 2 + k * 2 + 1] = s2[lane];
    }
  }
}

// One step: band 0 takes `in` (frame t of both channels), every other band
// the previous step's output of the band below. Vectors run from the top down
// so each still reads the previous step's outputs of the one below it.
template <bool kMasked>
static inline __attribute__((always_inline)) void step(Pipeline& p, __m128d in,
                                                        const __m256d* active) {
#pragma GCC unroll 5
  for (int v = kVectors - 1; v >= 0; --v) {
    const __m256d x = v > 0 ? _mm256_permute2f128_pd(p.y[v - 1], p.y[v], 0x21)
                            : _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), p.y[0], 0x20);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(p.b0[v], x), p.s1[v]);
    const __m256d s1 = _mm256_add_pd(
        _mm256_sub_pd(_mm256_mul_pd(p.b1[v], x), _mm256_mul_pd(p.a1[v], y)), p.s2[v]);
    const __m256d s2 = _mm256_sub_pd(_mm256_mul_pd(p.b2[v], x), _mm256_mul_pd(p.a2[v], y));
    if constexpr (kMasked) {
      p.s1[v] = _mm256_blendv_pd(p.s1[v], s1, active[v]);
      p.s2[v] = _mm256_blendv_pd(p.s2[v], s2, active[v]);
    } else {
      p.s1[v] = s1;
      p.s2[v] = s2;
    }
    p.y[v] = y;
  }
}

// Lanes whose band k works on a frame of this block at step t: t - (frames-1) <= k <= t.
static inline void activeLanes(__m256d* active, std::int64_t t, std::int64_t frames,
                               __m256d channelMask) {
  const __m256d lo = _mm256_set1_pd(static_cast<double>(t - frames + 1));
  const __m256d hi = _mm256_set1_pd(static_cast<double>(t));
  for (int v = 0; v < kVectors; ++v) {
    const __m256d band = _mm256_set_pd(2 * v + 1, 2 * v + 1, 2 * v, 2 * v);
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(band, lo, _CMP_GE_OQ),
                                         _mm256_cmp_pd(band, hi, _CMP_LE_OQ));
    active[v] = _mm256_and_pd(inside, channelMask);
  }
}

// Gain and equaliser for one block; the limiter runs afterwards over the
// block (limitBlock), so this loop makes no calls and its vectors can stay in
// registers.
template <int kChannels>
static void runEqualiser(const KernelBlock& b) noexcept {
  Pipeline p;
  load(p, b.coefficients, b.state);
  const __m256d channelMask =
      kChannels == 2 ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1))
                     : _mm256_castsi256_pd(_mm256_set_epi64x(0, -1, 0, -1));

  float g = *b.gain;
  const float target = b.targetGain;
  const std::int64_t stride = b.stride;
  const std::int64_t frames = b.frames;
  float* const samples = b.samples;

  // Frame f after the gain, both channels, widened for the equaliser.
  const auto input = [&](std::int64_t f) {
    g = stages::smoothGain(g, target);
    const float* in = samples + f * stride;
    const double x0 = stages::finiteOrZero(in[0] * g);
    const double x1 = kChannels == 2 ? stages::finiteOrZero(in[1] * g) : 0.0f;
    return _mm_set_pd(x1, x0);
  };
  // The top band's output belongs to frame f, nine frames back.
  const auto output = [&](std::int64_t f) {
    const __m128d top = _mm256_extractf128_pd(p.y[kVectors - 1], 1);
    float* out = samples + f * stride;
    out[0] = stages::finiteOrZero(static_cast<float>(_mm_cvtsd_f64(top)));
    if constexpr (kChannels == 2) {
      out[1] = stages::finiteOrZero(static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(top, top))));
    }
  };

  __m256d active[kVectors];
  __m256d steadyMask[kVectors];
  for (auto& m : steadyMask) m = channelMask;

  // Fill (steps 0-8), steady middle, drain (the last nine steps). A block
  // shorter than the pipeline is all fill and drain.
  const std::int64_t steadyBegin = frames < kPipelineDepth ? frames : kPipelineDepth;
  std::int64_t t = 0;
  for (; t < steadyBegin; ++t) {
    activeLanes(active, t, frames, channelMask);
    step<true>(p, input(t), active);
  }
  for (; t < frames; ++t) {
    // Mono keeps the channel-1 lanes' memories as they are.
    step<kChannels != 2>(p, input(t), steadyMask);
    output(t - kPipelineDepth);
  }
  for (; t < frames + kPipelineDepth; ++t) {
    activeLanes(active, t, frames, channelMask);
    step<true>(p, _mm_setzero_pd(), active);
    if (t >= kPipelineDepth) output(t - kPipelineDepth);
  }

  *b.gain = g;
  store(p, b.state);
}

static void limitBlock(const KernelBlock& b) noexcept {
  float* frame = b.samples;
  for (std::int64_t f = 0; f < b.frames; ++f, frame += b.stride) {
    for (int c = 0; c < b.channels; ++c) frame[c] = stages::limit(frame[c]);
  }
}

void processAvx2(const KernelBlock& b) noexcept {
  if (!b.eqEnabled) {
    processPortable(b);  // gain and limiter only: nothing to vectorise
    return;
  }
  if (b.channels == 2) {
    runEqualiser<2>(b);
  } else {
    runEqualiser<1>(b);
  }
  if (b.limiterEnabled) limitBlock(b);
}

}  // namespace

Kernel avx2KernelIfSupported() noexcept {
  return __builtin_cpu_supports("avx2") ? &processAvx2 : nullptr;
}

}  // namespace audio::dsp
