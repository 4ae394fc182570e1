// SPDX-License-Identifier: GPL-3.0-or-later
// Random kill rounds against the real program (the integration test's
// five-stream set-up) and the time until every stream is back where it was.
//
//   thrummer-bench-pw-kill-rounds THRUMMER [ROUNDS [SEED]]    inside pw-session run --

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "integration/support/KillRounds.h"

// Sets the streams up once, then in each round draws a kill moment, runs it against that same
// set-up with a ten-second limit and prints the outcome at once. Restore times gather in a list
// that is sorted after the last round for the closing statistics. A round that is not restored
// does not end the run, but it makes the exit status 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s THRUMMER [ROUNDS [SEED]]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  // A given seed repeats the same sequence of moments and delays; without one, each run draws its
  // own.
  std::mt19937 random(argc > 3 ? unsigned(std::atoi(argv[3])) : std::random_device{}());
  itest::FiveStreams streams(argv[1]);
  if (!streams.ready()) {
    std::fprintf(stderr, "set-up failed: %s\n", streams.problem().c_str());
    return 1;
  }
  using itest::KillMoment;
  const KillMoment moments[] = {KillMoment::startDelay, KillMoment::running, KillMoment::duringStop,
                                KillMoment::restoreSent, KillMoment::guardianFirst};
  std::vector<long long> times;
  int failures = 0, over = 0;
  for (int i = 0; i < rounds; ++i) {
    itest::KillRound round{moments[random() % std::size(moments)]};
    // Only two moments take a drawn delay, here 0 to 1499 ms; the others keep the round's default.
    if (round.moment == KillMoment::startDelay)
      round.delay = std::chrono::milliseconds(random() % 1500);
    if (round.moment == KillMoment::duringStop)
      round.delay = std::chrono::milliseconds(random() % 150);
    const auto outcome = streams.run(round, std::chrono::seconds(10));
    const long long ms = outcome.restoreTime.count();
    std::printf("round %2d  %-30s delay %4lld ms  %s after %5lld ms\n", i + 1,
                itest::name(round.moment), static_cast<long long>(round.delay.count()),
                outcome.restored ? "restored" : "NOT RESTORED", ms);
    std::fflush(stdout);
    // Failed rounds skip the list, so the median, p90, maximum and over-1 s count describe
    // restored rounds only.
    if (!outcome.restored) {
      ++failures;
      std::printf("  %s\n", outcome.detail.c_str());
      continue;
    }
    times.push_back(ms);
    if (ms > 1000) ++over;
  }
  std::sort(times.begin(), times.end());
  // Needs the sorted list; the index is truncated, so with 30 times p90 reads index 26 (0.9 x 29 =
  // 26.1).
  auto at = [&](double q) {
    return times.empty() ? 0 : times[std::size_t(q * (times.size() - 1))];
  };
  std::printf(
      "\n%d rounds: %d not restored; restore time median %lld ms, p90 %lld ms, max %lld "
      "ms; %d over 1 s\n",
      rounds, failures, at(0.5), at(0.9), times.empty() ? 0 : times.back(), over);
  return failures == 0 ? 0 : 1;
}
