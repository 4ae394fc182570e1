// SPDX-License-Identifier: GPL-3.0-or-later
// Idle on a real session: while processing is on and nothing plays into the
// tap, the graph sleeps. The IO block is not called, our nodes are not
// running and no thread of this process (backend or probe) is woken; when a
// stream starts, the very first cycle that carries it comes out processed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "integration/support/CycleProbe.h"
#include "integration/support/GainBlock.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Context switches of every thread of this process but the main one (the
// test's own, which polls): each is a wake-up after a sleep or a preemption.
std::int64_t backgroundSwitches() {
  std::int64_t total = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
  }
  return total;
}

struct Quiet {
  std::int64_t wakeUps = 0;
  std::uint64_t ioCalls = 0;
};

std::string nodeState(const std::string& name) {
  for (const auto& object : itest::dump())
    if (object.value("type", "") == "PipeWire:Interface:Node" &&
        itest::props(object).value("node.name", "") == name)
      return object.contains("info") ? object["info"].value("state", "") : "";
  return "gone";
}

enum class Silence { streamEnds, streamPauses };

class PipeWireIdle : public itest::SessionTest, public ::testing::WithParamInterface<Silence> {};

TEST_P(PipeWireIdle, NothingRunsWhileNothingPlaysAndTheFirstCycleOfAStreamIsProcessed) {
  const Silence silence = GetParam();
  ASSERT_NO_FATAL_FAILURE(makeTapAndDevice("00000000-0000-4000-8000-0000000000D1"));
  std::atomic<std::uint64_t> ioCalls{0};
  hal::AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(hardware->createIOProcIDWithBlock(
                proc, device, nullptr,
                [&ioCalls](const hal::AudioTimeStamp*, const hal::AudioBufferList* in,
                           const hal::AudioTimeStamp*, hal::AudioBufferList* out,
                           const hal::AudioTimeStamp*) {
                  ioCalls.fetch_add(1, std::memory_order_relaxed);
                  itest::applyGain(2.0f, in, out);
                }),
            0);
  // Started with nothing playing: the start does not wait for a cycle.
  ASSERT_EQ(hardware->deviceStart(device, proc), 0);

  // The tap is our capture stream itself; its monitor ports show what it takes in.
  ASSERT_NO_FATAL_FAILURE(waitForOurNodes());
  // The probe watches passively: its links never make the graph run either.
  itest::CycleProbe probe("thrummer_probe", 2.0f);
  ASSERT_TRUE(probe.ready());
  ASSERT_NO_FATAL_FAILURE(linkProbe("thrummer_probe", true));

  // A second with no wake-up and no IO cycle, waited for from `since`; the
  // time it took is printed.
  auto waitQuiet = [&](const char* what, Clock::time_point since) {
    Quiet last;
    const bool quiet = itest::waitFor(
        [&] {
          const std::int64_t switches = backgroundSwitches();
          const std::uint64_t calls = ioCalls.load();
          std::this_thread::sleep_for(1s);
          last = {backgroundSwitches() - switches, ioCalls.load() - calls};
          return last.wakeUps == 0 && last.ioCalls == 0;
        },
        8s);
    std::printf("%s: quiet %.2f s later (last second: %lld wake-ups, %llu IO cycles)\n", what,
                std::chrono::duration<double>(Clock::now() - since).count() - 1.0,
                (long long)last.wakeUps, (unsigned long long)last.ioCalls);
    EXPECT_TRUE(quiet) << what << ": " << last.wakeUps << " wake-ups and " << last.ioCalls
                       << " IO cycles in the last second";
    for (const auto& node : {tapNode, playbackNode}) EXPECT_NE(nodeState(node), "running") << node;
  };
  waitQuiet("started with nothing playing", Clock::now());

  // The first cycle that carries the stream already comes out processed.
  auto expectProcessedFromTheFirstCycle = [&](const char* what) {
    ASSERT_TRUE(itest::waitFor([&] { return probe.counts().cycles >= 50; }, 10s)) << what;
    const auto counts = probe.counts();
    EXPECT_EQ(counts.firstSameCycle, 1) << what;
    EXPECT_GE(counts.sameCycle, counts.cycles * 95 / 100) << what;
    for (const auto& node : {tapNode, playbackNode}) EXPECT_EQ(nodeState(node), "running");
  };
  auto player = itest::Child({itest::playerPath(), "tonegen", "997", "0.25"},
                             itest::runtimeDirectory() + "/player.log");
  expectProcessedFromTheFirstCycle("a new stream");

  const auto stopped = Clock::now();
  if (silence == Silence::streamEnds) {
    player.kill(SIGTERM);
    player.wait();
  } else {
    player.kill(SIGUSR1);
  }
  waitQuiet(silence == Silence::streamEnds ? "after the stream ended" : "after the stream paused",
            stopped);
  EXPECT_EQ(probe.counts().firstSameCycle, 1);

  probe.reset();
  if (silence == Silence::streamEnds)
    player = itest::Child({itest::playerPath(), "tonegen", "997", "0.25"});
  else
    player.kill(SIGUSR2);
  expectProcessedFromTheFirstCycle(silence == Silence::streamEnds ? "another new stream"
                                                                  : "the resumed stream");

  hardware->deviceStop(device, proc);
  hardware->destroyIOProcID(device, proc);
  hardware->destroyAggregateDevice(device);
  hardware->destroyProcessTap(tap);
}

INSTANTIATE_TEST_SUITE_P(Silences, PipeWireIdle,
                         ::testing::Values(Silence::streamEnds, Silence::streamPauses),
                         [](const auto& info) {
                           return std::string(info.param == Silence::streamEnds ? "StreamEnds"
                                                                                : "StreamPauses");
                         });

}  // namespace
