// SPDX-License-Identifier: GPL-3.0-or-later
// However the program ends — killed at any moment of a run, its guardian
// killed first, a closed terminal, a closed pipe — every other application's
// stream ends up back on its own device, with the "default" metadata as it
// was before the start, and no journal is left. Against the real program in
// a private session with five streams (see support/KillRounds.h).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "integration/support/KillRounds.h"

namespace {

using namespace std::chrono_literals;
using itest::KillMoment;

TEST(PipeWireKillMoments, EveryStreamIsBackWhereItWasHoweverTheProgramEnds) {
  itest::FiveStreams streams(THRUMMER_PROGRAM);
  ASSERT_TRUE(streams.ready()) << streams.problem();
  const itest::KillRound rows[] = {
      {KillMoment::idle},
      {KillMoment::duringStart},
      {KillMoment::running},
      {KillMoment::duringStop, 0ms},
      {KillMoment::duringStop, 40ms},
      {KillMoment::restoreSent},
      {KillMoment::guardianFirst},
      {KillMoment::hangUp},
      {KillMoment::brokenPipe},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(itest::name(row.moment));
    // Generous for a loaded two-core machine; the goal (1 s) is measured by
    // bench/pipewire/kill-rounds.
    const itest::KillOutcome outcome = streams.run(row, 6s);
    EXPECT_TRUE(outcome.reached) << outcome.detail;
    EXPECT_TRUE(outcome.restored) << outcome.detail;
    if (row.moment == KillMoment::hangUp || row.moment == KillMoment::brokenPipe) {
      EXPECT_TRUE(outcome.orderlyExit) << "ended by the signal instead of quitting";
    }
    std::printf("%-30s %4lld ms delay: restored after %lld ms\n", itest::name(row.moment),
                static_cast<long long>(row.delay.count()),
                static_cast<long long>(outcome.restoreTime.count()));
  }
}

// The guardian's wait for the server's confirmation on a loaded machine:
// several sessions at once, each with five streams, a processing program
// killed while running and its guardian restoring. The child sessions run
// this same test in child mode (THRUMMER_KILL_ROUNDS_HERE=<rounds>).
// Not in the default run: one of its sessions now and then starts with a
// stream the starved session manager linked twice, and then fails every
// round whatever the guardian does. Run it by hand: scripts/pw-session run --
// build/tests/pipewire_kill_moments_test --gtest_also_run_disabled_tests
// --gtest_filter='*UnderLoad*'.
TEST(PipeWireKillMoments, DISABLED_UnderLoadTheGuardianWaitsForEveryConfirmation) {
  constexpr int kSessions = 4;
  constexpr int kRounds = 5;
  if (const char* here = std::getenv("THRUMMER_KILL_ROUNDS_HERE")) {
    itest::FiveStreams streams(THRUMMER_PROGRAM);
    ASSERT_TRUE(streams.ready()) << streams.problem();
    for (int round = 0; round < std::atoi(here); ++round) {
      // Beyond the guardian's 30 s limit: a slow confirmation shows as a
      // long time, a guardian that gave up as a journal left.
      // The last two rounds with a starved session manager as well (it can
      // leave stale links behind, which later rounds would trip over).
      const bool starved = round >= std::atoi(here) - 2;
      const itest::KillOutcome outcome = streams.run({KillMoment::running, 0ms, starved}, 35s);
      EXPECT_TRUE(outcome.reached) << outcome.detail;
      EXPECT_TRUE(outcome.restored) << outcome.detail;
      std::printf("round %d%s: restored after %lld ms\n", round,
                  starved ? " (session manager starved)" : "",
                  static_cast<long long>(outcome.restoreTime.count()));
    }
    return;
  }
  const std::string self = itest::selfPath();
  ASSERT_FALSE(self.empty());
  itest::TempDir dir;
  std::vector<itest::Child> sessions;
  ::setenv("THRUMMER_KILL_ROUNDS_HERE", std::to_string(kRounds).c_str(), 1);
  for (int i = 0; i < kSessions; ++i)
    sessions.emplace_back(
        std::vector<std::string>{THRUMMER_PW_SESSION, "run", "--", self,
                                 "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=PipeWireKillMoments.*UnderLoad*"},
        dir.path() + "/session" + std::to_string(i) + ".log");
  ::unsetenv("THRUMMER_KILL_ROUNDS_HERE");
  for (int i = 0; i < kSessions; ++i) {
    // Bounded: a session that hangs is stopped (by its PID) and fails.
    itest::Child& session = sessions[std::size_t(i)];
    const bool ended = itest::waitFor([&] { return !session.running(); }, 250s);
    EXPECT_TRUE(ended) << "session " << i << " did not end";
    const std::string log = dir.path() + "/session" + std::to_string(i) + ".log";
    std::ifstream in(log);
    std::string line, failures;
    bool inFailure = false, passed = false;
    while (std::getline(in, line)) {
      passed = passed || line.rfind("[  PASSED  ] 1 test", 0) == 0;
      if (line.rfind("round ", 0) == 0) std::printf("session %d %s\n", i, line.c_str());
      // A failure's text runs until the next round's line or gtest's own.
      if (line.find("Failure") != std::string::npos) inFailure = true;
      if (line.rfind("round ", 0) == 0 || line.rfind("[", 0) == 0) inFailure = false;
      if (inFailure) failures += "\n  " + line;
    }
    EXPECT_TRUE(passed) << "session " << i << " failed:" << failures;
  }
}

}  // namespace
