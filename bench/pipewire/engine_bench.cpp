// SPDX-License-Identifier: GPL-3.0-or-later
// The audio engine on the PipeWire backend with the Rock preset on, as a
// process of its own, so that its CPU time can be measured against PipeWire's
// filter-chain on the same session and signal (see cpu-vs-filter-chain).
//
//   thrummer-bench-pw-engine DEVICE_UID     runs until SIGTERM or SIGINT

#include <pthread.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "audio/AudioEngine.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace {

// The engine's only job here is its two-second status report: not needed.
class NoJobs : public dispatch::MainQueue {
 public:
  void post(dispatch::Job) override {}
  std::shared_ptr<dispatch::DelayedJob> postAfter(std::chrono::nanoseconds,
                                                  dispatch::Job) override {
    struct None : dispatch::DelayedJob {
      void cancel() override {}
    };
    return std::make_shared<None>();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEVICE_UID\n", argv[0]);
    return 2;
  }
  // Blocked here and waited for below: the main thread sleeps without
  // waking, as the product's idle event loop does, so only the audio path
  // and the backend's own threads are measured.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  auto hardware = hal::pipewire::makePipeWireHardware();
  NoJobs jobs;
  auto engine = audio::AudioEngine::make(*hardware, jobs);
  const std::array<double, 10> rock{5, 4, 3, 1, -1, -1, 1, 3, 4, 4};
  engine->dsp->setBandGains(rock);
  engine->dsp->eqEnabled = true;
  try {
    engine->start(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "start failed: %s\n", error.what());
    return 1;
  }
  std::printf("running\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  engine->stop();
  return 0;
}
