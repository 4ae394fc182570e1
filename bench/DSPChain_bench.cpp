// SPDX-License-Identifier: GPL-3.0-or-later
// process() on 512-frame stereo blocks, every kernel this CPU runs, at boost
// 200 % (the gain settled at 2.0):
//   Kernel      a music-like level (the limiter rarely acts), equaliser on/off
//   Saturated   boost 300 % and full-scale noise: nearly every sample limited
//   NaNBursts   the music-like signal with a burst of NaN in every fourth block
//   Chain       the whole of DSPChain::process, whichever kernel it chose
//   Copy        the per-block copy alone, which every case above also does
//   SilenceAfterSignal  decaying memories, with and without flush-to-zero
//
//   build/bin/thrummer-bench-dsp [--benchmark_filter=...] [--benchmark_repetitions=N]
//
// Each case streams through 256 KiB of input and output (64 blocks), more
// than the L1 cache holds, copying each block before processing it. The
// output sits half a page away from the input: had they the same offset
// within a 4 KiB page, every load of the copy would seem to depend on the
// store just before it (4K aliasing), and the copy alone would cost about
// as much as the gain stage. The copy's own cost is measured and printed as
// the baseline. Repetitions run interleaved in random order (7 unless told),
// and the medians are summarised at the end in cycles per frame (one frame =
// two samples).
//
// The floor is measured on the machine, in the preamble, with the
// instructions the kernels use: the latency of dependent chains of vaddpd,
// vmulpd, vdivpd and vperm2f128, their throughput over independent
// registers, and the throughput of one pipeline step's arithmetic (25
// multiplications and 20 additions or subtractions: ten bands of two
// channels in five vectors of four), with the one permute that brings a
// frame in (the fewest any layout needs). One band's recurrence
// (s1 -> y = b0 x + s1 -> a1 y -> b1 x - a1 y -> + s2 -> s1) is three
// additions and one multiplication long, and no reordering may shorten it
// without changing the bits; it is measured as that chain itself, which on
// some cores is longer than the sum of its latencies (a result passed
// between the adder and the multiplier takes a cycle more). The floor of
// the bit-exact equaliser is the larger of that chain and the step's
// throughput. Where the CPU has AVX-512, the same for 512-bit registers and
// the AVX-512 kernel's step (15 multiplications, 12 additions or
// subtractions and one lane rotation: three vectors of eight lanes), which
// is that kernel's floor. Cycles are the CPU time
// times the core clock, measured with a chain of dependent integer additions
// (one cycle each), as virtual machines seldom expose the cycle counter.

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

// ---- The floor, measured on this machine ----

// Cycles per iteration of `loop(iterations)`, the best of 25 short trials (a
// shared machine interrupts some).
template <typename Loop>
double cyclesPerIteration(Loop loop, double clockHz) {
  constexpr long kIterations = 1 << 18;
  double best = std::numeric_limits<double>::infinity();
  for (int trial = 0; trial < 25; ++trial) {
    const auto start = std::chrono::steady_clock::now();
    loop(kIterations);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best * clockHz / kIterations;
}

#if defined(__x86_64__)
#define THRUMMER_X4(s) s s s s
#define THRUMMER_X8(s) THRUMMER_X4(s) THRUMMER_X4(s)
// Every register the loops below touch.
#define THRUMMER_YMM_CLOBBERS                                                              \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc"
// Runs BODY `n` times with R14 = a and R15 = b broadcast, R0 = a, in the
// registers R names ("ymm" or "zmm").
#define THRUMMER_VECTOR_LOOP(R, BODY)          \
  [](long n) {                                 \
    const double a = 1.2345678, b = 1.0000001; \
    __asm__ volatile("vbroadcastsd %[a], %%" R \
                     "14\n\t"                  \
                     "vbroadcastsd %[b], %%" R \
                     "15\n\t"                  \
                     "vmovapd %%" R "14, %%" R \
                     "0\n\t"                   \
                     "1:\n\t" BODY             \
                     "dec %[n]\n\t"            \
                     "jnz 1b\n\t"              \
                     "vzeroupper"              \
                     : [n] "+r"(n)             \
                     : [a] "m"(a), [b] "m"(b)  \
                     : THRUMMER_YMM_CLOBBERS); \
  }
#define THRUMMER_YMM_LOOP(BODY) THRUMMER_VECTOR_LOOP("ymm", BODY)
#define THRUMMER_ZMM_LOOP(BODY) THRUMMER_VECTOR_LOOP("zmm", BODY)
// Twelve results from the two constant registers: no chain between them.
#define THRUMMER_INDEPENDENT12(op)                                         \
  op " %%ymm15, %%ymm14, %%ymm0\n\t" op " %%ymm15, %%ymm14, %%ymm1\n\t" op \
     " %%ymm15, %%ymm14, %%ymm2\n\t" op " %%ymm15, %%ymm14, %%ymm3\n\t" op \
     " %%ymm15, %%ymm14, %%ymm4\n\t" op " %%ymm15, %%ymm14, %%ymm5\n\t" op \
     " %%ymm15, %%ymm14, %%ymm6\n\t" op " %%ymm15, %%ymm14, %%ymm7\n\t" op \
     " %%ymm15, %%ymm14, %%ymm8\n\t" op " %%ymm15, %%ymm14, %%ymm9\n\t" op \
     " %%ymm15, %%ymm14, %%ymm10\n\t" op " %%ymm15, %%ymm14, %%ymm11\n\t"
// One band's recurrence on register R: y = s + b, m = b y, u = a - m,
// s = u + b (bounded: s -> a - s roughly).
#define THRUMMER_RECURRENCE(R)       \
  "vaddpd %%" R "15, %%" R "0, %%" R \
  "1\n\t"                            \
  "vmulpd %%" R "15, %%" R "1, %%" R \
  "2\n\t"                            \
  "vsubpd %%" R "2, %%" R "14, %%" R \
  "3\n\t"                            \
  "vaddpd %%" R "15, %%" R "3, %%" R "0\n\t"
// Five multiplications and four additions or subtractions to independent
// destinations in the registers R names: a fifth of the arithmetic of a
// pipeline step ("ymm"), a third of the AVX-512 kernel's step ("zmm").
#define THRUMMER_STEP_PART(R)         \
  "vmulpd %%" R "15, %%" R "14, %%" R \
  "0\n\t"                             \
  "vaddpd %%" R "15, %%" R "14, %%" R \
  "1\n\t"                             \
  "vmulpd %%" R "15, %%" R "14, %%" R \
  "2\n\t"                             \
  "vsubpd %%" R "15, %%" R "14, %%" R \
  "3\n\t"                             \
  "vmulpd %%" R "15, %%" R "14, %%" R \
  "4\n\t"                             \
  "vmulpd %%" R "15, %%" R "14, %%" R \
  "6\n\t"                             \
  "vaddpd %%" R "15, %%" R "14, %%" R \
  "7\n\t"                             \
  "vmulpd %%" R "15, %%" R "14, %%" R \
  "8\n\t"                             \
  "vsubpd %%" R "15, %%" R "14, %%" R "9\n\t"
#endif

struct Floor {
  bool measured = false;
  double addLatency = 0, mulLatency = 0, divLatency = 0, permLatency = 0;
  double addPerCycle = 0, mulPerCycle = 0, divPerCycle = 0, permPerCycle = 0;
  double recurrenceChain = 0;  // the band's recurrence, measured as one chain
  double stepCycles = 0;       // one pipeline step's mix, independent
  double recurrence() const { return recurrenceChain; }
  double throughput() const { return stepCycles; }
  double cyclesPerFrame() const { return std::max(recurrence(), throughput()); }
  // The same in 512-bit registers, for the AVX-512 kernel.
  bool wideMeasured = false;
  double wideAddLatency = 0, wideMulLatency = 0, wideRecurrence = 0, wideStepCycles = 0;
  double wideCyclesPerFrame() const { return std::max(wideRecurrence, wideStepCycles); }
};

Floor measureFloor(double clockHz) {
  Floor f;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return f;
  f.measured = true;
  const auto latency = [&](auto loop) { return cyclesPerIteration(loop, clockHz) / 8; };
  const auto perCycle = [&](auto loop) { return 12 / cyclesPerIteration(loop, clockHz); };
  f.addLatency = latency(THRUMMER_YMM_LOOP(THRUMMER_X8("vaddpd %%ymm15, %%ymm0, %%ymm0\n\t")));
  f.mulLatency = latency(THRUMMER_YMM_LOOP(THRUMMER_X8("vmulpd %%ymm15, %%ymm0, %%ymm0\n\t")));
  f.divLatency = latency(THRUMMER_YMM_LOOP(THRUMMER_X8("vdivpd %%ymm15, %%ymm0, %%ymm0\n\t")));
  f.permLatency =
      latency(THRUMMER_YMM_LOOP(THRUMMER_X8("vperm2f128 $0x21, %%ymm15, %%ymm0, %%ymm0\n\t")));
  f.addPerCycle = perCycle(THRUMMER_YMM_LOOP(THRUMMER_INDEPENDENT12("vaddpd")));
  f.mulPerCycle = perCycle(THRUMMER_YMM_LOOP(THRUMMER_INDEPENDENT12("vmulpd")));
  f.divPerCycle = perCycle(THRUMMER_YMM_LOOP(THRUMMER_INDEPENDENT12("vdivpd")));
  f.permPerCycle = perCycle(THRUMMER_YMM_LOOP(THRUMMER_INDEPENDENT12("vperm2f128 $0x21,")));
  f.stepCycles = cyclesPerIteration(
      THRUMMER_YMM_LOOP(THRUMMER_STEP_PART("ymm") THRUMMER_STEP_PART("ymm")
                            THRUMMER_STEP_PART("ymm") THRUMMER_STEP_PART("ymm") THRUMMER_STEP_PART(
                                "ymm") "vperm2f128 $0x20, %%ymm15, %%ymm14, %%ymm5\n\t"),
      clockHz);
  f.recurrenceChain =
      cyclesPerIteration(THRUMMER_YMM_LOOP(THRUMMER_RECURRENCE("ymm") THRUMMER_RECURRENCE("ymm")),
                         clockHz) /
      2;
  if (audio::dsp::avx512KernelIfSupported() != nullptr) {
    f.wideMeasured = true;
    f.wideAddLatency =
        latency(THRUMMER_ZMM_LOOP(THRUMMER_X8("vaddpd %%zmm15, %%zmm0, %%zmm0\n\t")));
    f.wideMulLatency =
        latency(THRUMMER_ZMM_LOOP(THRUMMER_X8("vmulpd %%zmm15, %%zmm0, %%zmm0\n\t")));
    f.wideRecurrence =
        cyclesPerIteration(THRUMMER_ZMM_LOOP(THRUMMER_RECURRENCE("zmm") THRUMMER_RECURRENCE("zmm")),
                           clockHz) /
        2;
    f.wideStepCycles = cyclesPerIteration(
        THRUMMER_ZMM_LOOP(THRUMMER_STEP_PART("zmm") THRUMMER_STEP_PART("zmm")
                              THRUMMER_STEP_PART("zmm") "valignq $6, %%zmm15, %%zmm14, %%zmm5\n\t"),
        clockHz);
  }
#else
  (void)clockHz;
#endif
  return f;
}

void printFloor(const Floor& f, double clockHz) {
  std::printf("Core clock %.2f GHz (dependent integer additions).\n", clockHz * 1e-9);
  if (!f.measured) {
    std::printf("No AVX2 here: the floor is not measured.\n\n");
    return;
  }
  std::printf(
      "Measured on this CPU, 256-bit registers:\n"
      "  %-11s %8s %10s\n"
      "  %-11s %8.2f %10.2f\n  %-11s %8.2f %10.2f\n  %-11s %8.2f %10.2f\n  %-11s %8.2f %10.2f\n"
      "  one pipeline step (25 vmulpd, 20 vaddpd/vsubpd, 1 vperm2f128, independent): %.2f "
      "cycles\n"
      "Floor of the bit-exact equaliser: recurrence %.2f cycles/frame as one chain (its "
      "latencies add up to 3 x %.2f + %.2f = %.2f), throughput %.2f; floor %.2f cycles/frame.\n",
      "instruction", "latency", "per cycle", "vaddpd", f.addLatency, f.addPerCycle, "vmulpd",
      f.mulLatency, f.mulPerCycle, "vdivpd", f.divLatency, f.divPerCycle, "vperm2f128",
      f.permLatency, f.permPerCycle, f.stepCycles, f.recurrence(), f.addLatency, f.mulLatency,
      3 * f.addLatency + f.mulLatency, f.throughput(), f.cyclesPerFrame());
  if (f.wideMeasured) {
    std::printf(
        "512-bit registers: vaddpd latency %.2f, vmulpd %.2f; the AVX-512 kernel's step (15 "
        "vmulpd,\n  12 vaddpd/vsubpd, 1 valignq, independent) %.2f cycles, the recurrence %.2f; "
        "its floor %.2f cycles/frame.\n",
        f.wideAddLatency, f.wideMulLatency, f.wideStepCycles, f.wideRecurrence,
        f.wideCyclesPerFrame());
  }
  std::printf("\n");
}

// The input and the output of the block loop in one allocation, the output
// half a page (2 KiB) further on within its 4 KiB page than the input, so
// that no load of the copy meets a store to the same page offset.
struct StreamBuffers {
  static constexpr std::size_t kAlign = 4096;
  static constexpr std::size_t kHalfPage = 2048 / sizeof(float);
  explicit StreamBuffers(const std::vector<float>& source)
      : count(source.size()), storage(2 * count + kHalfPage + 2 * kAlign / sizeof(float)) {
    auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    address = (address + kAlign - 1) / kAlign * kAlign;
    input = reinterpret_cast<float*>(address);
    const std::size_t pages = (count * sizeof(float) + kAlign - 1) / kAlign;
    output = input + pages * kAlign / sizeof(float) + kHalfPage;
    std::copy(source.begin(), source.end(), input);
  }
  std::size_t count;
  std::vector<float> storage;
  float* input = nullptr;
  float* output = nullptr;
};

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
  const StreamBuffers buffers(source);
  std::int64_t block = 0;
  for (auto _ : state) {
    float* samples = buffers.output + 2 * kFrames * block;
    std::copy_n(buffers.input + 2 * kFrames * block, 2 * kFrames, samples);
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
  const StreamBuffers buffers(source);
  {  // let the gain settle at 2.0 first
    std::vector<float> warm = source;
    for (int i = 0; i < 8; ++i) chain.process(warm.data(), kFrames * kBlocks, 2);
  }
  std::int64_t block = 0;
  for (auto _ : state) {
    float* samples = buffers.output + 2 * kFrames * block;
    std::copy_n(buffers.input + 2 * kFrames * block, 2 * kFrames, samples);
    block = (block + 1) % kBlocks;
    chain.process(samples, kFrames, 2);
    benchmark::DoNotOptimize(samples);
    benchmark::ClobberMemory();
  }
  state.SetLabel(chain.kernelName());
  setPerFrame(state, clock);
}

// The copy every case above makes before processing a block, alone.
void BM_Copy(benchmark::State& state) {
  const double clock = coreClockInHz();
  const StreamBuffers buffers(noise(2 * kFrames * kBlocks, kMusic.amplitude));
  std::int64_t block = 0;
  for (auto _ : state) {
    float* samples = buffers.output + 2 * kFrames * block;
    std::copy_n(buffers.input + 2 * kFrames * block, 2 * kFrames, samples);
    block = (block + 1) % kBlocks;
    benchmark::DoNotOptimize(samples);
    benchmark::ClobberMemory();
  }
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
  benchmark::RegisterBenchmark("Copy/block", BM_Copy);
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

void printSummary(const SummaryReporter& r, const Floor& floor) {
  const auto get = [&](const std::string& name) {
    const auto it = r.medianCyclesPerFrame.find(name);
    return it == r.medianCyclesPerFrame.end() ? std::nan("") : it->second;
  };
  const double floorCycles = floor.measured ? floor.cyclesPerFrame() : std::nan("");
  // Each kernel beside the floor of its registers' width.
  const auto floorOf = [&](const std::string& kernel) {
    return kernel == "avx512" && floor.wideMeasured ? floor.wideCyclesPerFrame() : floorCycles;
  };
  std::printf(
      "\nMedians, cycles per stereo frame, each including the block copy (%.2f cycles/frame "
      "alone);\nthe equaliser's increment (eq - eq off) beside the measured floor (%.2f; "
      "AVX-512: %.2f).\n"
      "Goals: increment <= 1.15x the floor; eq off <= 4 cycles/frame; saturated limiter <= "
      "1.3x the normal cost.\n\n",
      get("Copy/block"), floorCycles,
      floor.wideMeasured ? floor.wideCyclesPerFrame() : std::nan(""));
  std::printf("  %-9s %7s %7s %9s %8s %10s %9s %10s %9s\n", "kernel", "eq", "eq off", "increment",
              "x floor", "saturated", "x normal", "NaN bursts", "x normal");
  for (const auto& [name, kernel] : kernels()) {
    const std::string n = name;
    const double kernelFloor = floorOf(n);
    const double eq = get("Kernel/" + n + "/eq");
    const double off = get("Kernel/" + n + "/eq_off");
    const double saturated = get("Saturated/" + n + "/eq");
    const double nan = get("NaNBursts/" + n + "/eq");
    if (std::isnan(eq) && std::isnan(saturated) && std::isnan(nan)) continue;  // filtered out
    std::printf("  %-9s %7.1f %7.1f %9.1f %7.2fx %10.1f %8.2fx %10.1f %8.2fx\n", name, eq, off,
                eq - off, (eq - off) / kernelFloor, saturated, saturated / eq, nan, nan / eq);
  }
  const double chain = get("Chain/process");
  if (std::isnan(chain)) return;
  const auto label = r.labels.find("Chain/process");
  const std::string chainKernel = label == r.labels.end() ? "?" : label->second;
  std::printf("  DSPChain::process (%s), equaliser on: %.1f cycles/frame, %.2fx the floor\n",
              chainKernel.c_str(), chain, chain / floorOf(chainKernel));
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
  const double clockHz = coreClockInHz();
  const Floor floor = measureFloor(clockHz);
  printFloor(floor, clockHz);
  registerAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter, floor);
  benchmark::Shutdown();
  return 0;
}
