// SPDX-License-Identifier: GPL-3.0-or-later
// Added latency, in graph cycles, between what the tap receives and what our
// playback stream sends, measured inside the graph by a probe node that sees
// both in the same cycle; side by side with PipeWire's own pw-loopback doing
// the same job (capture a sink's monitor, play to another sink). Run inside a
// private session: scripts/pw-session run -- thrummer-bench-pw-latency
//
// Prints, for both, the share of cycles whose output equals the gain times
// the input of 0, 1, 2 and 3 cycles before.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "coreaudio/AggregateDevice.h"
#include "integration/support/CycleProbe.h"
#include "integration/support/GainBlock.h"
#include "integration/support/InProcessTone.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

int sh(const std::string& command) {
  return std::system(command.c_str());
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Links the probe and reports the lag histogram after `cycles` cycles with signal.
bool measure(const char* what, const std::string& inPort, const std::string& outPort, float gain) {
  itest::CycleProbe probe(std::string("probe_") + what, gain);
  if (sh("pw-link " + inPort + " " + probe.nodeName() + ":tap") != 0 ||
      sh("pw-link " + outPort + " " + probe.nodeName() + ":out") != 0) {
    std::printf("%-12s could not link the probe\n", what);
    return false;
  }
  waitFor([&] { return probe.counts().cycles > 0; }, 5s);
  probe.reset();
  waitFor([&] { return probe.counts().cycles >= 200; }, 20s);
  const auto counts = probe.counts();
  std::printf("%-12s quantum %4lld, %lld cycles:", what, (long long)counts.quantum,
              (long long)counts.cycles);
  for (int lag = 0; lag < itest::CycleProbe::kLags; ++lag)
    std::printf("  lag %d: %5.1f%%", lag,
                counts.cycles ? 100.0 * double(counts.atLag[lag]) / double(counts.cycles) : 0.0);
  std::printf("\n");
  return counts.cycles > 0;
}

std::string nodeWithPrefix(const std::string& prefix) {
  FILE* pipe =
      ::popen("pw-cli ls Node 2>/dev/null | sed -n 's/.*node.name = \"\\(.*\\)\"/\\1/p'", "r");
  char line[512];
  std::string found;
  while (pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n')) name.pop_back();
    if (name.rfind(prefix, 0) == 0) found = name;
  }
  if (pipe != nullptr) ::pclose(pipe);
  return found;
}

}  // namespace

int main() {
  for (int quantum : {256, 1024}) {
    sh("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(quantum) + " >/dev/null");
    // 997 Hz: no whole number of periods fits a few quanta, so no lag matches by chance.
    itest::InProcessTone tone("bench_tone", 997, 0.25f);
    {
      // Ours: a pure gain of 2 as the IO block.
      auto hardware = hal::pipewire::makePipeWireHardware();
      auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({});
      description.setUUID("00000000-0000-4000-8000-00000000BE7C");
      hal::AudioObjectID tap = 0, device = 0;
      hal::AudioDeviceIOProcID proc = 0;
      hardware->createProcessTap(description, tap);
      hardware->createAggregateDevice(
          coreaudio::AggregateDevice::description(coreaudio::AggregateDevice::makeUID(),
                                                  "headphones", description.uuid),
          device);
      hardware->createIOProcIDWithBlock(
          proc, device, nullptr,
          [](const hal::AudioTimeStamp*, const hal::AudioBufferList* in, const hal::AudioTimeStamp*,
             hal::AudioBufferList* out,
             const hal::AudioTimeStamp*) { itest::applyGain(2.0f, in, out); });
      // The tap excludes no process, so the bench's own tone is routed into it too.
      if (hardware->deviceStart(device, proc) != 0) {
        std::printf("ours: could not start\n");
        return 1;
      }
      const std::string tapNode = nodeWithPrefix("thrummer.tap");
      std::this_thread::sleep_for(500ms);
      measure("thrummer", tapNode + ":monitor_FL", nodeWithPrefix("thrummer.output") + ":output_FL",
              2.0f);
      hardware->deviceStop(device, proc);
      hardware->destroyIOProcID(device, proc);
      hardware->destroyAggregateDevice(device);
      hardware->destroyProcessTap(tap);
    }
    {
      // PipeWire's loopback between the same two sinks; the tone is back on the speakers.
      pid_t loopback = 0;
      std::vector<std::string> args = {
          "pw-loopback", "-n", "bench-loop", "-C",
          "speakers",    "-P", "headphones", "--capture-props={ stream.capture.sink=true }"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::posix_spawnp(&loopback, "pw-loopback", nullptr, nullptr, argv.data(), environ);
      waitFor([] { return !nodeWithPrefix("output.bench-loop").empty(); }, 5s);
      std::this_thread::sleep_for(500ms);
      measure("pw-loopback", "speakers:monitor_FL", "output.bench-loop:output_FL", 1.0f);
      ::kill(loopback, SIGTERM);
      ::waitpid(loopback, nullptr, 0);
    }
  }
  return 0;
}
