// SPDX-License-Identifier: GPL-3.0-or-later
// However the program ends — killed at any moment of a run, its guardian
// killed first, a closed terminal, a closed pipe — every other application's
// stream ends up back on its own device, with the "default" metadata as it
// was before the start, and no journal is left. Against the real program in
// a private session with five streams (see support/KillRounds.h).

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
