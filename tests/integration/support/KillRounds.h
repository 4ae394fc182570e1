// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Kill moments against the real program, for the integration test and the
// benchmark-style run (bench/pipewire/kill-rounds): five other applications'
// streams play, two on Speakers (the default) and three on Headphones — one
// by its own target property, one moved by name, one moved by id and serial
// as mixers do; `thrummer --selftest` routes them into its tap; it is ended
// at a chosen moment; then every stream must be back on its own device and
// the "default" metadata as it was before the start.
//
// Needs a private session (pw-session run --) with the stand-in sinks.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/support/Session.h"

namespace itest {

enum class KillMoment {
  idle,           // processing off: nothing moved
  duringStart,    // as soon as the journal exists
  running,        // every stream is in the tap
  duringStop,     // SIGTERM, then SIGKILL after `delay`
  restoreSent,    // SIGTERM, then SIGKILL the moment the first restore shows
  guardianFirst,  // the guardian killed, then the app once a new one runs
  hangUp,         // SIGHUP: an orderly quit
  brokenPipe,     // SIGPIPE: an orderly quit
  startDelay,     // SIGKILL `delay` after the launch
};
const char* name(KillMoment moment);

struct KillRound {
  KillMoment moment;
  std::chrono::milliseconds delay{0};
  // From the kill until restored, the session manager (which serves the
  // "default" metadata, and so every confirmation) runs 5 ms in each second,
  // as on a machine loaded far beyond its cores: confirmations take 5-10 s.
  bool starveSessionManager = false;
};

struct KillOutcome {
  bool reached = false;   // the moment happened as meant (e.g. the tap was reached)
  bool restored = false;  // every stream back and the metadata as before
  std::chrono::milliseconds restoreTime{0};  // from the (last) signal to restored
  bool orderlyExit = false;                  // exited by itself, not by a signal
  std::string detail;                        // what was wrong, when something was
};

// A frozen app (SIGSTOP while every stream is in the tap), then thawed.
struct FreezeOutcome {
  bool reached = false;                                // every stream was in the tap
  std::optional<std::chrono::milliseconds> backAfter;  // from SIGSTOP to all on their own sinks
  double speakersRms = 0, headphonesRms = 0;           // the sinks' monitors while still frozen
  bool stoppedWithError = false;  // after SIGCONT: processing off, the not-responding error
  bool routingExact = false;      // after SIGCONT: placement and metadata as before
  bool onAgain = false;           // switched on again: every stream back in the tap
  bool restoredAtQuit = false;    // after SIGTERM: exact again, no journal
  std::string detail;
};

class FiveStreams {
 public:
  // Starts the five players and waits until each plays where it should.
  explicit FiveStreams(const std::string& program);
  ~FiveStreams();
  bool ready() const { return ready_; }
  const std::string& problem() const { return problem_; }

  KillOutcome run(const KillRound& round, std::chrono::milliseconds restoreTimeout);
  // Runs the program (no self-test), switches processing on with `--on`,
  // stops it with SIGSTOP for up to `frozenFor`, then lets it run again.
  FreezeOutcome freeze(std::chrono::milliseconds backWithin, std::chrono::milliseconds frozenFor);

  // Where every stream plays now, as "stream->sink", and the metadata lines.
  std::vector<std::string> placement() const;

 private:
  bool allIn(const std::string& nodePrefix) const;
  // Every stream on its own device (with `extraLinksAllowed`: among others).
  bool restoredPlacement(bool extraLinksAllowed = false) const;
  bool restored(bool extraLinksAllowed = false) const;

  std::string program_;
  TempDir dir_;
  std::vector<Child> players_;
  std::vector<std::pair<std::string, std::string>> expected_;  // stream, sink
  std::vector<std::string> metadataBefore_;
  bool ready_ = false;
  std::string problem_;
};

// Children of `parent` whose command name starts with `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);

}  // namespace itest
