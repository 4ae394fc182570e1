// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/CycleProbe.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace itest {

// Records each block of the tap input in a ring and compares the out input with the gain times the
// current and the earlier blocks, counting matches per lag. The constructor starts a thread loop,
// connects the filter and waits until state() reports it paused or streaming; process() then does
// the comparison on PipeWire's data thread. The ring belongs to process() alone, while results and
// requests cross threads as atomics. That is why a reset is merely requested from outside and
// carried out by the next processed cycle.
struct CycleProbe::Impl {
  static constexpr std::uint32_t kMaxFrames = 8192;
  pw_thread_loop* loop = nullptr;
  pw_filter* filter = nullptr;
  void* tapPort = nullptr;
  void* outPort = nullptr;
  float gain = 1;
  std::atomic<bool> paused{false};
  // The tap inputs of the last kLags cycles, newest first (a ring).
  std::vector<float> history = std::vector<float>(std::size_t(kLags) * kMaxFrames, 0.0f);
  std::uint32_t historyFrames[kLags] = {};
  int newest = 0;
  std::atomic<std::int64_t> cycles{0}, quantum{0};
  std::atomic<std::int64_t> atLag[kLags] = {};
  std::atomic<int> firstSameCycle{-1};
  std::atomic<bool> resetRequested{false};

  static void state(void* data, pw_filter_state, pw_filter_state state, const char*) {
    auto& self = *static_cast<Impl*>(data);
    // This latches: once the filter has reached either state, ready() stays true whatever state
    // follows.
    if (state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING) self.paused = true;
    pw_thread_loop_signal(self.loop, false);
  }

  static void process(void* data, spa_io_position* position) {
    auto& self = *static_cast<Impl*>(data);
    const auto frames = std::uint32_t(position->clock.duration);
    // A block longer than a ring slot would overrun it. Returning here also leaves a pending reset
    // for a later cycle.
    if (frames == 0 || frames > kMaxFrames) return;
    const auto* tap = static_cast<const float*>(pw_filter_get_dsp_buffer(self.tapPort, frames));
    const auto* out = static_cast<const float*>(pw_filter_get_dsp_buffer(self.outPort, frames));
    if (self.resetRequested.exchange(false)) {
      self.cycles = 0;
      for (auto& count : self.atLag) count = 0;
      // A length of 0 marks a slot as empty, since frames is at least 1 here; the old samples need
      // no clearing.
      for (auto& n : self.historyFrames) n = 0;
      self.firstSameCycle = -1;
    }
    self.quantum = frames;
    if (tap == nullptr || out == nullptr) return;
    self.newest = (self.newest + 1) % kLags;
    std::copy(tap, tap + frames, self.history.begin() + std::ptrdiff_t(self.newest) * kMaxFrames);
    self.historyFrames[self.newest] = frames;
    float peak = 0;
    for (std::uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(tap[i]));
    // Silence would match silence at every lag, so quiet cycles are not counted. Their blocks are
    // already in the ring, because a later cycle may need them as its past.
    if (peak <= 0.01f) return;
    ++self.cycles;
    for (int lag = 0; lag < kLags; ++lag) {
      // Adding kLags keeps the index from going negative: with newest 1 and lag 3, (1 - 3 + 4) % 4
      // is slot 2.
      const int slot = (self.newest - lag + kLags) % kLags;
      // Blocks of another length, from before a quantum change or never filled, cannot be compared
      // sample by sample.
      if (self.historyFrames[slot] != frames) continue;
      const float* then = self.history.data() + std::ptrdiff_t(slot) * kMaxFrames;
      bool matches = true;
      for (std::uint32_t i = 0; i < frames && matches; ++i)
        matches = std::abs(out[i] - self.gain * then[i]) <= 1e-6f;
      // Several lags can match in one cycle when the signal repeats with the block length, so the
      // counts may add up to more than cycles.
      if (matches) ++self.atLag[lag];
      if (lag == 0 && self.firstSameCycle.load(std::memory_order_relaxed) < 0)
        self.firstSameCycle = matches ? 1 : 0;
    }
  }
};

CycleProbe::CycleProbe(std::string nodeName, float gain)
    : nodeName_(std::move(nodeName)), impl_(std::make_unique<Impl>()) {
  impl_->gain = gain;
  pw_init(nullptr, nullptr);
  impl_->loop = pw_thread_loop_new("probe", nullptr);
  pw_thread_loop_start(impl_->loop);
  pw_thread_loop_lock(impl_->loop);
  static const pw_filter_events events = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.state_changed = &Impl::state;
    e.process = &Impl::process;
    return e;
  }();
  impl_->filter = pw_filter_new_simple(
      pw_thread_loop_get_loop(impl_->loop), nodeName_.c_str(),
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                        PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, nodeName_.c_str(), nullptr),
      &events, impl_.get());
  auto port = [&](const char* name) {
    return pw_filter_add_port(impl_->filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                PW_KEY_PORT_NAME, name, nullptr),
                              nullptr, 0);
  };
  impl_->tapPort = port("tap");
  impl_->outPort = port("out");
  pw_filter_connect(impl_->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
  // The deadline is absolute, so repeated wake-ups do not extend the five seconds. The wait
  // releases the loop lock, letting state() run; after a timeout construction still finishes and
  // ready() returns false.
  timespec deadline{};
  pw_thread_loop_get_time(impl_->loop, &deadline, 5'000'000'000LL);
  while (!impl_->paused && pw_thread_loop_timed_wait_full(impl_->loop, &deadline) == 0) {
  }
  pw_thread_loop_unlock(impl_->loop);
}

CycleProbe::~CycleProbe() {
  pw_thread_loop_lock(impl_->loop);
  pw_filter_destroy(impl_->filter);
  // The lock is released before the stop, which joins the loop thread; that thread needs the lock
  // to finish.
  pw_thread_loop_unlock(impl_->loop);
  pw_thread_loop_stop(impl_->loop);
  pw_thread_loop_destroy(impl_->loop);
}

bool CycleProbe::ready() const {
  return impl_->paused;
}

CycleProbe::Counts CycleProbe::counts() const {
  Counts counts;
  // A reset takes effect in the next cycle, which may be far off while the graph sleeps.
  if (impl_->resetRequested) return counts;
  counts.cycles = impl_->cycles;
  counts.quantum = impl_->quantum;
  for (int lag = 0; lag < kLags; ++lag) counts.atLag[lag] = impl_->atLag[lag];
  counts.sameCycle = counts.atLag[0];
  counts.previousCycle = counts.atLag[1];
  counts.firstSameCycle = impl_->firstSameCycle;
  return counts;
}

void CycleProbe::reset() {
  impl_->resetRequested = true;
}

}  // namespace itest
