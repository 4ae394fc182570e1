// SPDX-License-Identifier: GPL-3.0-or-later
// A move made in a mixer wins: with processing on, a Pulse-API client moving
// a stream (what pavucontrol and the desktops' sound settings do through
// pipewire-pulse; thrummer_itest_mixer here) puts it on the device the user
// chose, Thrummer leaves it there, and `--off` does not take it back. Twenty
// moves against the real program in a private session, while three more
// sessions do the same beside it; what `pactl list sink-inputs` shows of the
// streams is printed. Mixers list the tap as "Thrummer → Speakers", and a
// user who makes it the default gets their previous default back at once.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/Session.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kMoves = 20;
constexpr int kLoadSessions = 3;

struct SinkInput {
  std::string sink;  // as the mixer shows it: the sink's index, or 4294967295
};

// node.name -> what `pactl list sink-inputs` says of it.
std::map<std::string, SinkInput> sinkInputs() {
  std::map<std::string, SinkInput> inputs;
  std::istringstream text(itest::run("pactl list sink-inputs 2>/dev/null").output);
  std::string line, sink;
  while (std::getline(text, line)) {
    if (line.rfind("Sink Input #", 0) == 0) sink.clear();
    if (const auto at = line.find("\tSink: "); at != std::string::npos) sink = line.substr(at + 7);
    if (const auto at = line.find("node.name = \""); at != std::string::npos) {
      const std::string name = line.substr(at + 13, line.rfind('"') - at - 13);
      inputs[name] = SinkInput{sink};
    }
  }
  return inputs;
}

// node.name -> Description, of every sink `pactl list sinks` shows.
std::map<std::string, std::string> sinkDescriptions() {
  std::map<std::string, std::string> sinks;
  std::istringstream text(itest::run("pactl list sinks 2>/dev/null").output);
  std::string line, name;
  while (std::getline(text, line)) {
    if (const auto at = line.find("\tName: "); at != std::string::npos) name = line.substr(at + 7);
    if (const auto at = line.find("\tDescription: "); at != std::string::npos)
      sinks[name] = line.substr(at + 14);
  }
  return sinks;
}

// The property lines of the sink input of node `name`, as `pactl list sink-inputs` prints them.
std::string sinkInputProperties(const std::string& name) {
  std::istringstream text(itest::run("pactl list sink-inputs 2>/dev/null").output);
  std::string line, block;
  while (std::getline(text, line)) {
    if (line.rfind("Sink Input #", 0) == 0) {
      if (block.find("node.name = \"" + name + "\"") != std::string::npos) return block;
      block.clear();
    }
    if (line.find(" = \"") != std::string::npos) block += line + "\n";
  }
  return block.find("node.name = \"" + name + "\"") != std::string::npos ? block : "";
}

std::string defaultSink() {
  std::string name = itest::run("pactl get-default-sink 2>/dev/null").output;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The user's configured default as the "default" metadata holds it ("" when unset).
std::string configuredSink() {
  const std::string text =
      itest::run("pw-metadata -n default 0 default.configured.audio.sink 2>/dev/null").output;
  const auto at = text.find("value:'");
  if (at == std::string::npos) return {};
  return text.substr(at + 7, text.find('\'', at + 7) - at - 7);
}

// The sink's index as the mixers show it (its object.serial), by node name.
std::string sinkIndex(const std::string& name) {
  const auto id = itest::nodeId("node.name", name);
  return id ? itest::nodeProperty(*id, "object.serial").value_or("?") : "?";
}

bool on(const std::string& stream, const std::string& sink) {
  return itest::linkedNodeNames(stream) == std::vector<std::string>{sink};
}
bool inTap(const std::string& stream) {
  const auto peers = itest::linkedNodeNames(stream);
  return peers.size() == 1 && peers[0].rfind("thrummer.tap", 0) == 0;
}

// On `sink` within `reach`, then for all of `hold` without a glance elsewhere.
bool held(const std::string& stream, const std::string& sink, std::chrono::milliseconds reach,
          std::chrono::milliseconds hold, std::chrono::milliseconds& reachedAfter) {
  const auto start = Clock::now();
  if (!itest::waitFor([&] { return on(stream, sink); }, reach)) return false;
  reachedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  const auto until = Clock::now() + hold;
  while (Clock::now() < until) {
    if (!on(stream, sink)) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The mixer program, driven over its standard input and output.
class Mixer {
 public:
  Mixer() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(THRUMMER_ITEST_MIXER), nullptr};
    if (::posix_spawn(&pid_, THRUMMER_ITEST_MIXER, &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    commands_ = ::fdopen(in[1], "w");
    replies_ = ::fdopen(out[0], "r");
  }
  ~Mixer() {
    if (commands_ != nullptr) std::fclose(commands_);  // end of input: it quits
    if (replies_ != nullptr) std::fclose(replies_);
    if (pid_ > 0) {
      if (!itest::waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 2s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }
  bool ready() { return reply() == "ready"; }
  std::string move(const std::string& index, const std::string& sink) {
    std::fprintf(commands_, "move %s %s\n", index.c_str(), sink.c_str());
    std::fflush(commands_);
    return reply();
  }

 private:
  // One line, or "(no answer)" after 15 s: a mixer that hangs fails the move, not the run.
  std::string reply() {
    if (replies_ == nullptr) return "(none)";
    pollfd ready{::fileno(replies_), POLLIN, 0};
    if (::poll(&ready, 1, 15000) <= 0) return "(no answer)";
    char line[256];
    if (std::fgets(line, sizeof line, replies_) == nullptr) return "(none)";
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  pid_t pid_ = -1;
  std::FILE* commands_ = nullptr;
  std::FILE* replies_ = nullptr;
};

bool remote(const std::string& option) {
  return itest::run("timeout 20 " + std::string(THRUMMER_PROGRAM) + " " + option +
                    " >/dev/null 2>&1")
             .status == 0;
}

// The moves in this session; returns how many held and survived --off.
void moveRounds(const std::string& label) {
  itest::session("launch pipewire-pulse");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  itest::TempDir dir;
  const std::string tone = itest::writeTone(dir.path(), 440, 0.1, 150);
  // One stream of a PipeWire client, one of a Pulse-API client.
  itest::Child native({itest::playerPath(), "native", "440", "0.1"});
  itest::Child pulse({"paplay", "-n", "pulse", tone});
  for (const char* name : {"native", "pulse"})
    ASSERT_TRUE(itest::waitFor([&] { return itest::nodeId("node.name", name).has_value(); }, 5s))
        << "no stream " << name;
  std::map<std::string, std::string> place = {{"native", "speakers"}, {"pulse", "speakers"}};
  for (const auto& [stream, sink] : place)
    ASSERT_TRUE(itest::waitFor([&] { return on(stream, sink); }, 5s)) << stream;
  // The user's own choice of default, as a mixer writes it.
  ASSERT_EQ(itest::run("pactl set-default-sink speakers").status, 0);
  ASSERT_TRUE(
      itest::waitFor([] { return configuredSink().find("speakers") != std::string::npos; }, 2s));
  const std::string log = dir.path() + "/thrummer.log";
  itest::Child app({THRUMMER_PROGRAM}, log);
  ASSERT_TRUE(itest::waitFor([] { return remote("--status"); }, 10s))
      << itest::run("tail -n 20 " + log).output;
  Mixer mixer;
  ASSERT_TRUE(mixer.ready()) << "the mixer did not connect";

  // While processing the mixers list the tap by where its sound goes and show
  // the streams on it; a user who makes it the default output gets the
  // previous default back at once, and processing goes on.
  ASSERT_TRUE(remote("--on"));
  ASSERT_TRUE(itest::waitFor([&] { return inTap("native") && inTap("pulse"); }, 5s));
  const std::string tap = itest::linkedNodeNames("native").at(0);
  const std::string tapShown = sinkIndex(tap);
  const auto sinks = sinkDescriptions();
  EXPECT_EQ(sinks.count(tap) ? sinks.at(tap) : "(not listed)", "Thrummer \u2192 Speakers");
  EXPECT_TRUE(itest::waitFor([&] { return sinkInputs()["native"].sink == tapShown; }, 2s))
      << "the mixer shows native on " << sinkInputs()["native"].sink << ", not " << tapShown;
  // Our own stream is shown by what it is, with the application's name and icon.
  const std::string ours = sinkInputProperties("thrummer.output");
  for (const char* shown : {"media.name = \"Processed sound\"", "application.name = \"Thrummer\"",
                            "application.icon_name = \"org.thrummer.Thrummer\""})
    EXPECT_NE(ours.find(shown), std::string::npos) << "no " << shown << " in:\n" << ours;
  const std::string configuredBefore = configuredSink(), defaultBefore = defaultSink();
  std::printf("%s: the tap %s is sink %s, \"%s\"; the default is %s (configured %s)\n",
              label.c_str(), tap.c_str(), tapShown.c_str(),
              sinks.count(tap) ? sinks.at(tap).c_str() : "-", defaultBefore.c_str(),
              configuredBefore.c_str());
  ASSERT_EQ(itest::run("pactl set-default-sink " + tap).status, 0);
  const auto setAt = Clock::now();
  EXPECT_TRUE(itest::waitFor([&] { return configuredSink() == configuredBefore; }, 2s))
      << "configured default now " << configuredSink();
  const auto restoredAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - setAt);
  EXPECT_EQ(defaultSink(), defaultBefore);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(configuredSink(), configuredBefore);
  EXPECT_TRUE(inTap("native") && inTap("pulse")) << "processing stopped";
  EXPECT_TRUE(remote("--status"));
  ASSERT_TRUE(remote("--off"));
  ASSERT_TRUE(
      itest::waitFor([&] { return on("native", "speakers") && on("pulse", "speakers"); }, 5s));
  EXPECT_EQ(defaultSink(), defaultBefore);
  EXPECT_EQ(configuredSink(), configuredBefore);
  std::printf("%s: set-default-sink %s: the configured default back to %s after %lld ms\n",
              label.c_str(), tap.c_str(), configuredSink().c_str(),
              static_cast<long long>(restoredAfter.count()));

  int heldCount = 0, survivedCount = 0;
  for (int move = 0; move < kMoves; ++move) {
    SCOPED_TRACE(label + " move " + std::to_string(move + 1));
    const std::string stream = move % 2 == 0 ? "native" : "pulse";
    const std::string other = move % 2 == 0 ? "pulse" : "native";
    // Each stream goes to the other device than it is on now: a move away
    // from what it had before the start as much as back to it.
    const std::string sink = place[stream] == "speakers" ? "headphones" : "speakers";
    ASSERT_TRUE(remote("--on"));
    ASSERT_TRUE(itest::waitFor([&] { return inTap(stream) && inTap(other); }, 5s))
        << "not in the tap: " << stream << " -> "
        << testing::PrintToString(itest::linkedNodeNames(stream)) << "; " << other << " -> "
        << testing::PrintToString(itest::linkedNodeNames(other));
    const auto index =
        itest::nodeProperty(itest::nodeId("node.name", stream).value_or(0), "object.serial");
    ASSERT_TRUE(index);
    // Every --on makes a new tap; the mixer shows the stream on it.
    const std::string tapNow = sinkIndex(itest::linkedNodeNames(stream).at(0));
    EXPECT_TRUE(itest::waitFor([&] { return sinkInputs()[stream].sink == tapNow; }, 2s))
        << "the mixer shows " << stream << " on " << sinkInputs()[stream].sink << ", not the tap "
        << tapNow;
    const std::string shownBefore = sinkInputs()[stream].sink;
    ASSERT_EQ(mixer.move(*index, sink), "ok");
    std::chrono::milliseconds reached{0};
    bool keptThere = held(stream, sink, 3s, 500ms, reached);
    // The player's title changes (the next track): still the user's choice.
    if (stream == "native") native.kill(SIGHUP);
    std::chrono::milliseconds ignoredToo{0};
    keptThere = held(stream, sink, 1s, 500ms, ignoredToo) && keptThere;
    const auto shown = sinkInputs();
    EXPECT_TRUE(keptThere) << stream << " -> "
                           << testing::PrintToString(itest::linkedNodeNames(stream)) << ", not "
                           << sink;
    EXPECT_TRUE(inTap(other)) << "the other stream left the tap";
    ASSERT_TRUE(remote("--off"));
    ASSERT_TRUE(itest::waitFor([&] { return !inTap(other); }, 5s));
    std::chrono::milliseconds ignored{0};
    const bool survived = held(stream, sink, 3s, 1s, ignored);
    EXPECT_TRUE(survived) << "after --off " << stream << " -> "
                          << testing::PrintToString(itest::linkedNodeNames(stream)) << ", not "
                          << sink;
    EXPECT_TRUE(on(other, place[other]))
        << "after --off " << other << " is not back on " << place[other];
    heldCount += keptThere;
    survivedCount += survived;
    std::printf(
        "%s move %2d: %-6s -> %-10s reached in %4lld ms, %s, %s; mixer shows it on %s "
        "(before the move %s; %s is %s), the other on %s\n",
        label.c_str(), move + 1, stream.c_str(), sink.c_str(),
        static_cast<long long>(reached.count()), keptThere ? "held" : "NOT HELD",
        survived ? "survived --off" : "LOST AT --off",
        shown.count(stream) ? shown.at(stream).sink.c_str() : "-", shownBefore.c_str(),
        sink.c_str(), sinkIndex(sink).c_str(),
        shown.count(other) ? shown.at(other).sink.c_str() : "-");
    if (survived) place[stream] = sink;
  }
  std::printf("%s: %d of %d moves held, %d survived --off\n", label.c_str(), heldCount, kMoves,
              survivedCount);

  // A last move while processing, then the program quits: the move stays.
  const std::string sink = place["native"] == "speakers" ? "headphones" : "speakers";
  ASSERT_TRUE(remote("--on"));
  ASSERT_TRUE(itest::waitFor([&] { return inTap("native") && inTap("pulse"); }, 5s));
  const auto index =
      itest::nodeProperty(itest::nodeId("node.name", "native").value_or(0), "object.serial");
  ASSERT_TRUE(index);
  ASSERT_EQ(mixer.move(*index, sink), "ok");
  std::chrono::milliseconds reached{0};
  EXPECT_TRUE(held("native", sink, 3s, 500ms, reached));
  app.kill(SIGTERM);
  app.wait();
  std::chrono::milliseconds ignored{0};
  const bool survivedQuit = held("native", sink, 3s, 1s, ignored);
  EXPECT_TRUE(survivedQuit) << "after the quit native -> "
                            << testing::PrintToString(itest::linkedNodeNames("native")) << ", not "
                            << sink;
  EXPECT_TRUE(itest::waitFor([&] { return on("pulse", place["pulse"]); }, 3s));
  std::printf("%s: a move while processing %s the quit\n", label.c_str(),
              survivedQuit ? "survived" : "DID NOT SURVIVE");
}

TEST(PipeWireMixerMoves, AMoveInAMixerWinsAndSurvivesOff) {
  if (itest::run("command -v pactl && command -v pipewire-pulse >/dev/null").status != 0)
    GTEST_SKIP() << "needs pactl and pipewire-pulse (scripts/setup installs them)";
  if (const char* child = std::getenv("THRUMMER_MIXER_LOAD_CHILD")) {
    moveRounds(std::string("load session ") + child);
    return;
  }
  const std::string self = itest::selfPath();
  ASSERT_FALSE(self.empty());
  itest::TempDir dir;
  std::vector<itest::Child> load;
  for (int i = 0; i < kLoadSessions; ++i) {
    ::setenv("THRUMMER_MIXER_LOAD_CHILD", std::to_string(i + 1).c_str(), 1);
    load.emplace_back(std::vector<std::string>{THRUMMER_PW_SESSION, "run", "--", self,
                                               "--gtest_filter=PipeWireMixerMoves.*"},
                      dir.path() + "/load" + std::to_string(i + 1) + ".log");
  }
  ::unsetenv("THRUMMER_MIXER_LOAD_CHILD");
  moveRounds("this session");
  for (int i = 0; i < kLoadSessions; ++i) {
    // Bounded: a session that hangs is stopped (by its PID) and fails.
    itest::Child& session = load[std::size_t(i)];
    const bool ended = itest::waitFor([&] { return !session.running(); }, 200s);
    EXPECT_TRUE(ended) << "load session " << i + 1 << " did not end";
    std::ifstream in(dir.path() + "/load" + std::to_string(i + 1) + ".log");
    std::string line, failures;
    bool passed = false;
    while (std::getline(in, line)) {
      passed = passed || line.rfind("[  PASSED  ] 1 test", 0) == 0;
      if (line.rfind("load session", 0) == 0) std::printf("%s\n", line.c_str());
      if (line.find("Failure") != std::string::npos || line.find("NOT") != std::string::npos ||
          line.find("LOST") != std::string::npos)
        failures += "\n  " + line;
    }
    EXPECT_TRUE(passed) << "load session " << i + 1 << " failed:" << failures;
  }
}

// A switch of output while processing (the default output changes, or the
// pinned device goes and comes back, so the engine starts anew with a new
// tap) is not the user switching off and on: a stream the user moved to a
// device of their choosing stays there, the other streams go into each new
// tap. It stays there at --off too; only the user's own --on takes it again.
struct OutputSwitch {
  const char* what;
  const char* pinned;  // the device given to --device first, made here; none: the default
  // pw-session commands (or "pactl ..." commands), each followed by the
  // device the new tap's sound must go to.
  std::vector<std::pair<const char*, const char*>> steps;
};

class PipeWireMixerSwitch : public ::testing::TestWithParam<OutputSwitch> {};

TEST_P(PipeWireMixerSwitch, AMoveInAMixerSurvivesASwitchOfOutput) {
  if (itest::run("command -v pactl && command -v pipewire-pulse >/dev/null").status != 0)
    GTEST_SKIP() << "needs pactl and pipewire-pulse (scripts/setup installs them)";
  const OutputSwitch& change = GetParam();
  itest::session("launch pipewire-pulse");
  if (change.pinned != nullptr)
    itest::session(std::string("add-sink ") + change.pinned + " " + change.pinned);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  itest::TempDir dir;
  itest::Child native({itest::playerPath(), "native", "440", "0.1"});
  itest::Child pulse({"paplay", "-n", "pulse", itest::writeTone(dir.path(), 440, 0.1, 150)});
  for (const char* name : {"native", "pulse"})
    ASSERT_TRUE(itest::waitFor([&] { return on(name, "speakers"); }, 5s)) << name;
  ASSERT_EQ(itest::run("pactl set-default-sink speakers").status, 0);
  ASSERT_TRUE(
      itest::waitFor([] { return configuredSink().find("speakers") != std::string::npos; }, 2s));
  const std::string log = dir.path() + "/thrummer.log";
  itest::Child app({THRUMMER_PROGRAM}, log);
  ASSERT_TRUE(itest::waitFor([] { return remote("--status"); }, 10s))
      << itest::run("tail -n 20 " + log).output;
  if (change.pinned != nullptr) {
    ASSERT_TRUE(remote(std::string("--device ") + change.pinned));
  }
  Mixer mixer;
  ASSERT_TRUE(mixer.ready()) << "the mixer did not connect";

  ASSERT_TRUE(remote("--on"));
  ASSERT_TRUE(itest::waitFor([&] { return inTap("native") && inTap("pulse"); }, 5s));
  std::string tap = itest::linkedNodeNames("pulse").at(0);
  const auto index =
      itest::nodeProperty(itest::nodeId("node.name", "native").value_or(0), "object.serial");
  ASSERT_TRUE(index);
  ASSERT_EQ(mixer.move(*index, "headphones"), "ok");
  std::chrono::milliseconds reached{0};
  ASSERT_TRUE(held("native", "headphones", 3s, 500ms, reached));

  bool keptThroughout = true;
  for (const auto& [command, output] : change.steps) {
    SCOPED_TRACE(command);
    if (std::string(command).rfind("pactl", 0) == 0)
      ASSERT_EQ(itest::run(command).status, 0);
    else
      itest::session(command);
    // Processing follows with a new tap, its sound on the new output.
    const std::string previous = tap;
    EXPECT_TRUE(itest::waitFor(
        [&] {
          if (!inTap("pulse")) return false;
          tap = itest::linkedNodeNames("pulse").at(0);
          return tap != previous;
        },
        10s))
        << "pulse -> " << testing::PrintToString(itest::linkedNodeNames("pulse"));
    EXPECT_TRUE(itest::waitFor([&] { return on("thrummer.output", output); }, 5s))
        << "the processed sound goes to "
        << testing::PrintToString(itest::linkedNodeNames("thrummer.output")) << ", not " << output;
    const bool kept = held("native", "headphones", 1s, 1s, reached);
    EXPECT_TRUE(kept) << "after the switch native -> "
                      << testing::PrintToString(itest::linkedNodeNames("native"));
    EXPECT_TRUE(inTap("pulse")) << "the other stream left the tap";
    keptThroughout = keptThroughout && kept;
  }

  ASSERT_TRUE(remote("--off"));
  ASSERT_TRUE(itest::waitFor([&] { return !inTap("pulse"); }, 5s));
  EXPECT_TRUE(held("native", "headphones", 1s, 1s, reached))
      << "after --off native -> " << testing::PrintToString(itest::linkedNodeNames("native"));

  // The user's own start takes every stream again.
  ASSERT_TRUE(remote("--on"));
  EXPECT_TRUE(itest::waitFor([&] { return inTap("native") && inTap("pulse"); }, 5s))
      << "native -> " << testing::PrintToString(itest::linkedNodeNames("native"));
  ASSERT_TRUE(remote("--off"));
  EXPECT_TRUE(itest::waitFor([&] { return on("native", "headphones"); }, 5s));
  std::printf("%s: the moved stream %s every new tap\n", change.what,
              keptThroughout ? "stayed out of" : "WAS TAKEN INTO");
  app.kill(SIGTERM);
  app.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, PipeWireMixerSwitch,
    ::testing::Values(OutputSwitch{"the default output changes",
                                   nullptr,
                                   {{"pactl set-default-sink headphones", "headphones"}}},
                      OutputSwitch{"the pinned device unplugged and plugged in again",
                                   "usbdac",
                                   {{"remove-sink usbdac", "speakers"},
                                    {"add-sink usbdac usbdac", "usbdac"}}}),
    [](const ::testing::TestParamInfo<OutputSwitch>& info) {
      return info.param.pinned != nullptr ? std::string("pinnedReplugged")
                                          : std::string("defaultChanged");
    });

// A user who picks the tap as the default output while Thrummer hangs (no one
// to put it back): the guardian that takes over clears that choice along with
// the moves, so no name of a tap stays the user's configured default, and the
// real device is the default throughout.
TEST(PipeWireMixerDefault, AHungRunsGuardianClearsATapChosenAsTheDefault) {
  if (itest::run("command -v pactl && command -v pipewire-pulse >/dev/null").status != 0)
    GTEST_SKIP() << "needs pactl and pipewire-pulse (scripts/setup installs them)";
  itest::session("launch pipewire-pulse");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  itest::TempDir dir;
  itest::Child pulse({"paplay", "-n", "pulse", itest::writeTone(dir.path(), 440, 0.1, 150)});
  ASSERT_TRUE(itest::waitFor([&] { return on("pulse", "speakers"); }, 5s));
  ASSERT_EQ(itest::run("pactl set-default-sink speakers").status, 0);
  const std::string log = dir.path() + "/thrummer.log";
  itest::Child app({THRUMMER_PROGRAM}, log);
  ASSERT_TRUE(itest::waitFor([] { return remote("--status"); }, 10s))
      << itest::run("tail -n 20 " + log).output;
  ASSERT_TRUE(remote("--on"));
  ASSERT_TRUE(itest::waitFor([&] { return inTap("pulse"); }, 5s));
  const std::string tap = itest::linkedNodeNames("pulse").at(0);

  app.kill(SIGSTOP);
  ASSERT_EQ(itest::run("pactl set-default-sink " + tap).status, 0);
  EXPECT_TRUE(itest::waitFor([&] { return configuredSink().find(tap) != std::string::npos; }, 2s))
      << "configured default " << configuredSink();
  EXPECT_EQ(defaultSink(), "speakers");
  // The guardian takes over after the hang bound and puts everything back.
  EXPECT_TRUE(itest::waitFor([&] { return on("pulse", "speakers"); }, 10s));
  EXPECT_TRUE(itest::waitFor(
      [&] { return configuredSink().find("thrummer.tap") == std::string::npos; }, 10s))
      << "configured default " << configuredSink();
  EXPECT_EQ(defaultSink(), "speakers");
  app.kill(SIGKILL);
  app.wait();
  std::printf("hung run: the guardian left the configured default as \"%s\", the default %s\n",
              configuredSink().c_str(), defaultSink().c_str());
}

}  // namespace
