// SPDX-License-Identifier: GPL-3.0-or-later
// process() on 512-frame stereo blocks, every kernel this CPU runs, at boost
// 200 % (the gain settled at 2.0):
//   Kernel      a music-like level (the limiter rarely acts), equaliser on/off
//   Saturated   boost 300 % and full-scale noise: nearly every sample limited
//   NaNBursts   the music-like signal with a burst of NaN in every fourth block
//   Chain       the whole of DSPChain::process, whichever kernel it chose
//   SilenceAfterSignal  decaying memories, with and without flush-to-zero
//
//   build/bin/thrummer-bench-dsp [--benchmark_filter=...] [--benchmark_repetitions=N]
//
// Each case streams through 256 KiB of input and output (64 blocks), more
// than the L1 cache holds, copying each block before processing it (a
// fraction of a cycle per frame). Repetitions run interleaved in random
// order (7 unless told), and the medians are summarised at the end in cycles
// per frame (one frame = two samples) beside the floor of the bit-exact
// equaliser: about 17.5 cycles per frame, where the 45 vector operations and
// 5 permutes of a step are issued three per cycle (AVX2), and the chain of
// one band's recurrence takes about 10 cycles. Cycles are the CPU time times
// the core clock, measured around each repetition with a chain of dependent
// integer additions (one cycle each), as virtual machines seldom expose the
// cycle counter.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/DSPChain.h"
#include "audio/dsp/ChainKernel.h"
#include "audio/dsp/DenormalGuard.h"
#include "audio/dsp/PeakingDesign.h"

namespace {

using audio::DSPChain;
constexpr std::int64_t kFrames = 512;
constexpr std::int64_t kBlocks = 64;  // 64 x 512 frames x 2 x 4 bytes = 256 KiB each way
constexpr std::array<double, 10> kRockGainsDB{5, 4, 3, 1, -1, -1, 1, 3, 4, 4};
constexpr double kFloorCyclesPerFrame = 17.5;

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

// The core clock in Hz: 8 dependent additions per iteration, one cycle each.
// On x86-64 only, like the vector kernels it is for.
double coreClockInHz() {
  constexpr std::int64_t kIterations = 1 << 19;
  double best = 0.0;
  for (int trial = 0; trial < 3; ++trial) {
    std::uint64_t x = 0;
    std::uint64_t one = 1;
    __asm__ volatile("" : "+r"(one));
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < kIterations; ++i) {
#if defined(__x86_64__)
      // Register operands: some cores fold chains of immediate additions.
      __asm__ volatile(
          "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
          "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
          : "+r"(x)
          : "r"(one));
#else
      for (int j = 0; j < 8; ++j) __asm__ volatile("" : "+r"(x));  // not a clock elsewhere
#endif
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, 8.0 * kIterations / elapsed.count());
  }
  return best;
}

// Per-frame counters: time, and cycles at the clock measured before and after.
void setPerFrame(benchmark::State& state, double clockBefore) {
  const double clock = 0.5 * (clockBefore + coreClockInHz());
  const double frames = static_cast<double>(state.iterations() * kFrames);
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["time_per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cycles_per_frame"] =
      benchmark::Counter(frames / clock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["GHz"] = clock * 1e-9;
}

const std::vector<std::pair<const char*, audio::dsp::Kernel>>& kernels() {
  static const auto list = [] {
    std::vector<std::pair<const char*, audio::dsp::Kernel>> k{
        {"portable", &audio::dsp::processPortable}};
    if (auto avx2 = audio::dsp::avx2KernelIfSupported()) k.push_back({"avx2", avx2});
    if (auto avx512 = audio::dsp::avx512KernelIfSupported()) k.push_back({"avx512", avx512});
    return k;
  }();
  return list;
}

struct Signal {
  float amplitude;
  float gain;
  bool nanBursts;
};

// One kernel over the 64-block input again and again: each block is copied to
// its place in the output and processed there.
void runKernel(benchmark::State& state, audio::dsp::Kernel kernel, bool eq, Signal signal) {
  const double clock = coreClockInHz();
  const auto coefficients = rockAt48k();
  DSPChain::FilterState memories{};
  float gain = signal.gain;
  std::vector<float> source = noise(2 * kFrames * kBlocks, signal.amplitude);
  if (signal.nanBursts) {
    // 64 frames of NaN in every fourth block: muted, and gone from the
    // memories at once.
    for (std::int64_t b = 0; b < kBlocks; b += 4) {
      std::fill_n(source.begin() + 2 * (b * kFrames + 100), 2 * 64,
                  std::numeric_limits<float>::quiet_NaN());
    }
  }
  std::vector<float> out(source.size());
  std::int64_t block = 0;
  for (auto _ : state) {
    float* samples = out.data() + 2 * kFrames * block;
    std::copy_n(source.data() + 2 * kFrames * block, 2 * kFrames, samples);
    block = (block + 1) % kBlocks;
    const audio::dsp::KernelBlock b{
        samples, kFrames, 2, 2, signal.gain, eq, true, coefficients.data(), memories.data(), &gain};
    const audio::dsp::DenormalGuard flush;
    kernel(b);
    benchmark::DoNotOptimize(samples);
    benchmark::ClobberMemory();
  }
  setPerFrame(state, clock);
}

constexpr Signal kMusic{0.25f, 2.0f, false};     // boost 200 %
constexpr Signal kSaturated{1.0f, 3.0f, false};  // boost 300 %, full scale
constexpr Signal kMusicWithNaN{0.25f, 2.0f, true};

// The whole of process() as the render context calls it.
void BM_Chain(benchmark::State& state) {
  const double clock = coreClockInHz();
  DSPChain chain;
  chain.setBandGains(kRockGainsDB);
  chain.eqEnabled = true;
  chain.targetGain = 2.0f;
  const std::vector<float> source = noise(2 * kFrames * kBlocks, kMusic.amplitude);
  std::vector<float> out(source.size());
  {  // let the gain settle at 2.0 first
    std::vector<float> warm = source;
    for (int i = 0; i < 8; ++i) chain.process(warm.data(), kFrames * kBlocks, 2);
  }
  std::int64_t block = 0;
  for (auto _ : state) {
    float* samples = out.data() + 2 * kFrames * block;
    std::copy_n(source.data() + 2 * kFrames * block, 2 * kFrames, samples);
    block = (block + 1) % kBlocks;
    chain.process(samples, kFrames, 2);
    benchmark::DoNotOptimize(samples);
    benchmark::ClobberMemory();
  }
  state.SetLabel(chain.kernelName());
  setPerFrame(state, clock);
}

// The silence after a signal: memories left by a signal, scaled down to
// where the next few hundred frames of decay run through the subnormal
// range, then a block of silence, again and again. With flush-to-zero this
// costs what a signal costs; without it (shown for contrast only, the chain
// never runs that way) it is many times slower.
void silenceAfterSignal(benchmark::State& state, audio::dsp::Kernel kernel, bool flushToZero) {
  const double clock = coreClockInHz();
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
  setPerFrame(state, clock);
}

void registerAll() {
  for (const auto& [name, kernel] : kernels()) {
    const std::string n = name;
    const audio::dsp::Kernel k = kernel;
    benchmark::RegisterBenchmark(("Kernel/" + n + "/eq").c_str(),
                                 [k](benchmark::State& s) { runKernel(s, k, true, kMusic); });
    benchmark::RegisterBenchmark(("Kernel/" + n + "/eq_off").c_str(),
                                 [k](benchmark::State& s) { runKernel(s, k, false, kMusic); });
    benchmark::RegisterBenchmark(("Saturated/" + n + "/eq").c_str(),
                                 [k](benchmark::State& s) { runKernel(s, k, true, kSaturated); });
    benchmark::RegisterBenchmark(("NaNBursts/" + n + "/eq").c_str(), [k](benchmark::State& s) {
      runKernel(s, k, true, kMusicWithNaN);
    });
    for (bool ftz : {true, false}) {
      benchmark::RegisterBenchmark(
          ("SilenceAfterSignal/" + n + (ftz ? "/ftz" : "/no_ftz")).c_str(),
          [k, ftz](benchmark::State& s) { silenceAfterSignal(s, k, ftz); });
    }
  }
  benchmark::RegisterBenchmark("Chain/process", BM_Chain);
}

// Shows the usual table and keeps each case's median for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medianCyclesPerFrame;
  std::map<std::string, std::string> labels;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const auto it = run.counters.find("cycles_per_frame");
      if (it == run.counters.end()) continue;
      medianCyclesPerFrame[run.run_name.function_name] = it->second.value;
      if (!run.report_label.empty()) labels[run.run_name.function_name] = run.report_label;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void printSummary(const SummaryReporter& r) {
  const auto get = [&](const std::string& name) {
    const auto it = r.medianCyclesPerFrame.find(name);
    return it == r.medianCyclesPerFrame.end() ? std::nan("") : it->second;
  };
  std::printf(
      "\nMedians, cycles per stereo frame; bit-exact equaliser floor %.1f cycles/frame.\n"
      "Goals: equaliser <= 1.3x the floor with AVX-512, <= 1.6x with AVX2;\n"
      "saturated limiter <= 1.5x the normal cost.\n\n",
      kFloorCyclesPerFrame);
  std::printf("  %-9s %9s %8s %10s %9s %10s %9s %8s\n", "kernel", "eq", "x floor", "saturated",
              "x normal", "NaN bursts", "x normal", "eq off");
  for (const auto& [name, kernel] : kernels()) {
    const std::string n = name;
    const double eq = get("Kernel/" + n + "/eq");
    const double saturated = get("Saturated/" + n + "/eq");
    const double nan = get("NaNBursts/" + n + "/eq");
    if (std::isnan(eq) && std::isnan(saturated) && std::isnan(nan)) continue;  // filtered out
    std::printf("  %-9s %9.1f %7.2fx %10.1f %8.2fx %10.1f %8.2fx %8.1f\n", name, eq,
                eq / kFloorCyclesPerFrame, saturated, saturated / eq, nan, nan / eq,
                get("Kernel/" + n + "/eq_off"));
  }
  const double chain = get("Chain/process");
  if (std::isnan(chain)) return;
  const auto label = r.labels.find("Chain/process");
  std::printf("  DSPChain::process (%s): %.1f cycles/frame, %.2fx the floor\n",
              label == r.labels.end() ? "?" : label->second.c_str(), chain,
              chain / kFloorCyclesPerFrame);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults that a command line can override: interleaved repetitions,
  // medians only.
  std::vector<char*> args{argv[0]};
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string minTime = "--benchmark_min_time=0.05";
  args.push_back(repetitions.data());
  args.push_back(interleave.data());
  args.push_back(aggregates.data());
  args.push_back(minTime.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  registerAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
