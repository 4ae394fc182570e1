// SPDX-License-Identifier: GPL-3.0-or-later
// A frozen program does not silence the machine: stopped (SIGSTOP, as a hang
// or a debugger's breakpoint would) while five other applications play
// through it, its guardian puts every stream back on its own device within
// the bound; when it runs again it switches processing off with an error and
// can be switched on again. Against the real program in a private session
// (see support/KillRounds.h).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "integration/support/KillRounds.h"
#include "integration/support/Session.h"

namespace {

using namespace std::chrono_literals;

TEST(PipeWireFreeze, AStoppedProgramsStreamsPlayOnTheirOwnDevicesAndItStopsWhenItRunsAgain) {
  itest::FiveStreams streams(THRUMMER_PROGRAM);
  ASSERT_TRUE(streams.ready()) << streams.problem();
  // The guardian steps in after 2.5 s without a beat (Liveness.h); the
  // restore itself takes a fraction of a second, more on a loaded machine.
  const itest::FreezeOutcome outcome = streams.freeze(4s, 6s);
  ASSERT_TRUE(outcome.reached) << outcome.detail;
  ASSERT_TRUE(outcome.backAfter) << outcome.detail;
  EXPECT_GT(outcome.speakersRms, 0.01) << "the speakers are silent";
  EXPECT_GT(outcome.headphonesRms, 0.01) << "the headphones are silent";
  EXPECT_TRUE(outcome.stoppedWithError) << outcome.detail;
  EXPECT_TRUE(outcome.routingExact) << outcome.detail;
  EXPECT_TRUE(outcome.onAgain) << outcome.detail;
  EXPECT_TRUE(outcome.restoredAtQuit) << outcome.detail;
  std::printf("frozen: every stream back after %lld ms; RMS speakers %.3f headphones %.3f\n",
              static_cast<long long>(outcome.backAfter->count()), outcome.speakersRms,
              outcome.headphonesRms);
}

// With nothing playing the graph sleeps and our data path with it: that is
// not a hang, however long it lasts, and the first stream that starts is
// routed as always.
TEST(PipeWireFreeze, AGraphAsleepWithNothingPlayingIsNoHang) {
  itest::TempDir dir;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string log = dir.path() + "/thrummer.log";
  itest::Child app({THRUMMER_PROGRAM}, log);
  const std::string control = std::string(THRUMMER_PROGRAM) + " 2>&1 ";
  ASSERT_TRUE(itest::waitFor(
      [&] { return itest::run(control + "--status").output.find("enabled:") != std::string::npos; },
      8s));
  itest::run(control + "--on");
  ASSERT_TRUE(itest::waitFor([] { return !itest::ourNode("thrummer.tap").empty(); }, 8s));
  std::this_thread::sleep_for(7500ms);  // three times the bound
  const std::string status = itest::run(control + "--status").output;
  EXPECT_NE(status.find("enabled: true"), std::string::npos) << status;
  EXPECT_NE(status.find("lastError: none"), std::string::npos) << status;
  EXPECT_NE(status.find("lastErrorCode: none"), std::string::npos) << status;
  const std::string tone = itest::writeTone(dir.path(), 440, 0.1, 30);
  itest::Child player = itest::playTone(tone, "late", "node.name=late");
  EXPECT_TRUE(itest::waitFor(
      [] {
        const auto peers = itest::linkedNodeNames("late");
        return !peers.empty() && peers[0].rfind("thrummer.tap", 0) == 0;
      },
      8s))
      << "the stream that starts is not routed";
  const std::string logged = itest::run("cat " + log).output;
  EXPECT_EQ(logged.find("has not responded"), std::string::npos) << logged;
}

}  // namespace
