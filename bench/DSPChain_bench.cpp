// process() at 512 frames of stereo: each kernel with the equaliser on and
// off, the chain as the engine calls it, and the silence after a signal with
// and without flush-to-zero.
//
//   build/bin/thrummer-bench-dsp [--benchmark_filter=...]
//
// The time_per_frame counter is the figure to compare (one frame = two
// samples); sox's equalisers cost about 800 instructions per frame.

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "audio/DSPChain.h"
#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/DenormalGuard.h"
#include "audio/dsp/PeakingDesign.h"

namespace {

using audio::DSPChain;
constexpr std::int64_t kFrames = 512;
constexpr std::array<double, 10> kRockGainsDB{5, 4, 3, 1, -1, -1, 1, 3, 4, 4};

DSPChain::Coefficients rockAt48k() {
  DSPChain::Coefficients c{};
  for (int k = 0; k < 10; ++k) {
    const auto band =
        audio::dsp::designPeaking(DSPChain::bandFrequencies[k], kRockGainsDB[k], 48000);
    std::copy(band.begin(), band.end(), c.begin() + k * 5);
  }
  return c;
}

std::vector<float> noise(std::size_t count, float amplitude) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  std::vector<float> v(count);
  for (auto& x : v) x = u(rng);
  return v;
}

void setPerFrame(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["time_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

audio::dsp::Kernel kernelFor(benchmark::State& state, bool optimised) {
  if (!optimised) return &audio::dsp::processPortable;
  audio::dsp::Kernel k = audio::dsp::avx2KernelIfSupported();
  if (k == nullptr) state.SkipWithError("this CPU has no AVX2");
  return k;
}

// A fresh 512-frame block of music-like level each time, boost 100 %
// (gain settled at 1.0) with the limiter on, as in normal use.
void BM_Kernel(benchmark::State& state) {
  const bool optimised = state.range(0) != 0;
  const bool eq = state.range(1) != 0;
  const audio::dsp::Kernel kernel = kernelFor(state, optimised);
  if (kernel == nullptr) return;
  const auto coefficients = rockAt48k();
  DSPChain::FilterState memories{};
  float gain = 1.0f;
  const std::vector<float> source = noise(2 * kFrames * 64, 0.5f);
  std::vector<float> block(2 * kFrames);
  std::size_t offset = 0;
  for (auto _ : state) {
    std::copy_n(source.begin() + offset, block.size(), block.begin());
    offset = (offset + block.size()) % source.size();
    const audio::dsp::KernelBlock b{block.data(),        kFrames,         2,    2, 1.0f, eq, true,
                                    coefficients.data(), memories.data(), &gain};
    const audio::dsp::DenormalGuard flush;
    kernel(b);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  setPerFrame(state);
}
BENCHMARK(BM_Kernel)
    ->ArgNames({"optimised", "eq"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

// The whole of process() as the render context calls it, whichever kernel
// the chain chose.
void BM_ChainProcess(benchmark::State& state) {
  DSPChain chain;
  chain.setBandGains(kRockGainsDB);
  chain.eqEnabled = state.range(0) != 0;
  const std::vector<float> source = noise(2 * kFrames * 64, 0.5f);
  std::vector<float> block(2 * kFrames);
  std::size_t offset = 0;
  for (auto _ : state) {
    std::copy_n(source.begin() + offset, block.size(), block.begin());
    offset = (offset + block.size()) % source.size();
    chain.process(block.data(), kFrames, 2);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(chain.kernelName());
  setPerFrame(state);
}
BENCHMARK(BM_ChainProcess)->ArgName("eq")->Arg(0)->Arg(1);

// The silence after a signal: memories left by a signal, scaled down to
// where the next few hundred frames of decay run through the subnormal
// range, then a block of silence, again and again. With flush-to-zero this
// costs what BM_Kernel/eq:1 costs; without it (shown for contrast only, the
// chain never runs that way) it is many times slower.
void BM_SilenceAfterSignal(benchmark::State& state) {
  const bool optimised = state.range(0) != 0;
  const bool flushToZero = state.range(1) != 0;
  const audio::dsp::Kernel kernel = kernelFor(state, optimised);
  if (kernel == nullptr) return;
  const auto coefficients = rockAt48k();
  DSPChain::FilterState afterSignal{};
  float gain = 1.0f;
  {
    std::vector<float> signal = noise(2 * 48000, 0.9f);
    const audio::dsp::KernelBlock b{
        signal.data(),      48000, 2, 2, 1.0f, true, true, coefficients.data(),
        afterSignal.data(), &gain};
    audio::dsp::processPortable(b);
    for (double& s : afterSignal) s *= 1e-305;
  }
  DSPChain::FilterState memories{};
  std::vector<float> block(2 * kFrames);
  for (auto _ : state) {
    memories = afterSignal;
    std::fill(block.begin(), block.end(), 0.0f);
    const audio::dsp::KernelBlock b{block.data(),        kFrames,         2,    2, 1.0f, true, true,
                                    coefficients.data(), memories.data(), &gain};
    if (flushToZero) {
      const audio::dsp::DenormalGuard flush;
      kernel(b);
    } else {
      kernel(b);
    }
    benchmark::DoNotOptimize(memories.data());
    benchmark::ClobberMemory();
  }
  setPerFrame(state);
}
BENCHMARK(BM_SilenceAfterSignal)
    ->ArgNames({"optimised", "ftz"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0});

}  // namespace

BENCHMARK_MAIN();
