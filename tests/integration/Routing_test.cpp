// SPDX-License-Identifier: GPL-3.0-or-later
// The audio engine on the PipeWire backend against a real session: other
// applications' sound is captured, processed and played on the chosen
// device, and every stream goes back exactly where it was at stop.

#include <gtest/gtest.h>
#include <cstring>

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/AudioEngine.h"
#include "coreaudio/CAError.h"
#include "integration/support/HalView.h"
#include "integration/support/InProcessTone.h"
#include "integration/support/KillRounds.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace {

using namespace std::chrono_literals;
using itest::linkedTo;

// The sine's peak, not its RMS. Doubled by a gain of 2 it peaks at 0.5.
constexpr double kToneAmplitude = 0.25;  // twice that stays below the limiter's knee
// A sine's RMS is its peak divided by the square root of two: 0.25 / 1.4142 is about 0.177, and
// about 0.354 at twice the gain.
const double kToneRms = kToneAmplitude / std::sqrt(2.0);
// An RMS level below this counts as silent; the unamplified tone lies about 177 times higher.
constexpr double kSilence = 1e-3;

// Records `sink` until its level is within 1 % of `expected` (or silent, for
// 0), at most for `timeout`; returns the last measurement.
itest::Level settledLevel(const std::string& sink, double expected,
                          std::chrono::milliseconds timeout = 6000ms) {
  itest::Level level;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The body runs before the deadline is looked at, so even a tiny timeout yields one measurement,
  // and the last recording may run past the deadline.
  do {
    level = itest::recordMonitor(sink);
    // The tolerance is relative: for 0.177 it is about 0.0018 either way. For an expected 0 it
    // would shrink to nothing and demand exact zeros, hence the separate silence threshold.
    const bool settled =
        expected == 0 ? level.rms < kSilence : std::abs(level.rms - expected) <= 0.01 * expected;
    if (settled) break;
  } while (std::chrono::steady_clock::now() < deadline);
  // After a timeout this is simply the last level measured, with no sign that it never settled;
  // callers must compare it with what they expect.
  return level;
}

// Our nodes (tap and streams) still in the graph.
int ourNodes() {
  // Counts by property rather than by name, and whatever the property's value: nodes of another
  // running instance are included. A test that expects 0 therefore needs every instance to be
  // gone.
  int count = 0;
  for (const auto& object : itest::dump()) {
    if (object.value("type", "") != "PipeWire:Interface:Node") continue;
    if (itest::props(object).contains("thrummer.instance")) ++count;
  }
  return count;
}

class PipeWireRouting : public itest::SessionTest {
 protected:
  PipeWireRouting()
      : engine(audio::AudioEngine::make(*hardware, mainQueue)),
        tone(itest::writeTone(dir.path(), 1000, kToneAmplitude, 60)) {}

  std::shared_ptr<audio::AudioEngine> engine;
  std::string tone;
};

TEST_F(PipeWireRouting, TheToneIsHeardOnlyOnTheChosenDeviceAtTwiceItsLevelUntilStop) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  // The baseline: untouched, the tone plays on the speakers at its own level. Without this, a
  // wrong level later could be the player's fault as well as the engine's.
  const auto original = settledLevel("speakers", kToneRms);
  ASSERT_NEAR(original.rms, kToneRms, 0.01 * kToneRms);
  // Taken with the player already routed, so that the comparison after the stop covers this
  // stream's entries too.
  const auto before = itest::defaultMetadata();

  engine->dsp->targetGain = 2.0f;
  engine->start("headphones");
  ASSERT_TRUE(engine->isRunning());

  // Expected is 2 x 0.177 = 0.354, within about 0.0035. The engine's start takes a while to be
  // heard, which is why the level is polled.
  const auto boosted = settledLevel("headphones", 2 * kToneRms);
  EXPECT_NEAR(boosted.rms, 2 * kToneRms, 0.01 * 2 * kToneRms);
  EXPECT_NEAR(boosted.frequencyInHz, 1000, 5);
  // Silence here shows that the stream was moved and not merely copied: a second path to the
  // speakers would still sound.
  EXPECT_LT(itest::recordMonitor("speakers").rms, kSilence);
  auto rt = engine->renderContext();
  ASSERT_TRUE(rt);
  EXPECT_GT(rt->callbacks(), 10);
  EXPECT_GT(rt->lastOutFrames(), 0);
  // The input peak is taken ahead of the gain: it stays at 0.25 although the output is doubled.
  EXPECT_NEAR(rt->inputPeak(), kToneAmplitude, 0.01);

  engine->stop();
  // Waiting for the tone to return to the speakers comes first; only then does silence on the
  // headphones mean that the stream has left them.
  const auto restored = settledLevel("speakers", kToneRms);
  EXPECT_NEAR(restored.rms, kToneRms, 0.01 * kToneRms);
  EXPECT_LT(itest::recordMonitor("headphones").rms, kSilence);
  EXPECT_EQ(itest::defaultMetadata(), before);
  EXPECT_EQ(ourNodes(), 0);
}

TEST_F(PipeWireRouting, EveryStreamsRoutingIsRestoredExactlyIncludingStreamsStartedWhileRunning) {
  const std::uint32_t headphones = itest::nodeId("node.name", "headphones").value();
  // PipeWire tells an object's id from its serial: the id addresses the stream as a metadata
  // subject, while the serial can name the target in target.object. The string must outlive the
  // rows, which keep pointers into it.
  const std::string headphonesSerial = itest::nodeProperty(headphones, "object.serial").value();
  struct Row {
    const char* stream;
    const char* value;  // target.object before the run; null: none
    const char* type;
    const char* device;  // where it plays
  };
  // One row for each form a target can take: no entry, a node's name, a serial without a type, and
  // the same serial typed. A restore that kept the value but lost the type would pass the link
  // checks and fail only the metadata comparison.
  const Row rows[] = {
      {"follows_default", nullptr, "", "speakers"},
      {"by_name", "headphones", "", "headphones"},
      {"by_serial", headphonesSerial.c_str(), "", "headphones"},
      {"by_typed_id", headphonesSerial.c_str(), "Spa:Id", "headphones"},
  };
  // Keeps the players' handles until the end of the test, beyond the loop that starts them.
  std::vector<itest::Child> players;
  for (const auto& row : rows)
    players.push_back(itest::playTone(tone, row.stream, std::string("node.name=") + row.stream));
  for (const auto& row : rows) {
    // A metadata entry hangs on the node's id, so the node must be in the graph before its target
    // can be written.
    ASSERT_TRUE(
        itest::waitFor([&] { return itest::nodeId("node.name", row.stream).has_value(); }, 5s));
    if (row.value != nullptr)
      itest::setMetadata(itest::nodeId("node.name", row.stream).value(), "target.object", row.value,
                         row.type);
  }
  // The snapshot below is worth comparing with only once the session manager has acted on all the
  // targets.
  for (const auto& row : rows)
    ASSERT_TRUE(itest::waitFor([&] { return linkedTo(row.stream, row.device); }, 5s)) << row.stream;
  const auto before = itest::defaultMetadata();

  engine->start("speakers");
  for (const auto& row : rows)
    EXPECT_TRUE(itest::waitFor([&] { return linkedTo(row.stream, "thrummer.tap"); }, 5s))
        << row.stream;
  // This stream has no earlier routing to return to: it is taken while the engine runs and must
  // end on the default device with no target of its own.
  auto late = itest::playTone(tone, "late", "node.name=late");
  EXPECT_TRUE(itest::waitFor([&] { return linkedTo("late", "thrummer.tap"); }, 5s));
  const std::uint32_t lateId = itest::nodeId("node.name", "late").value();

  engine->stop();
  for (const auto& row : rows)
    EXPECT_TRUE(itest::waitFor([&] { return linkedTo(row.stream, row.device); }, 5s)) << row.stream;
  EXPECT_TRUE(itest::waitFor([&] { return linkedTo("late", "speakers"); }, 5s));
  EXPECT_FALSE(itest::metadataValue(lateId, "target.object"));
  // The late player was not there for the first snapshot, so its lines are dropped before the two
  // are compared; all others must match exactly.
  auto after = itest::defaultMetadata();
  // The trailing space ends the number: without it, id 6 would also strip the lines of id 61.
  const std::string lateSubject = "update: id:" + std::to_string(lateId) + " ";
  after.erase(
      std::remove_if(after.begin(), after.end(),
                     [&](const std::string& line) { return line.rfind(lateSubject, 0) == 0; }),
      after.end());
  EXPECT_EQ(after, before);
}

TEST_F(PipeWireRouting, StreamsAreMovedOnlyWhileTheIoRunsAndNothingIsLeftAfterwards) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
  const std::uint32_t stream = itest::nodeId("node.name", "tonegen").value();

  std::int32_t pid = ::getpid();
  hal::AudioObjectID self = 0;
  std::uint32_t size = 4;
  hardware->getPropertyData(1,
                            {hal::kAudioHardwarePropertyTranslatePIDToProcessObject,
                             hal::kAudioObjectPropertyScopeGlobal, 0},
                            4, &pid, size, &self);
  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({self});
  description.setUUID("00000000-0000-4000-8000-0000000000AA");
  description.setName("Thrummer");
  ASSERT_NO_FATAL_FAILURE(makeTapAndDevice(description, "headphones"));
  hal::AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(
      hardware->createIOProcIDWithBlock(proc, device, nullptr, [](auto, auto, auto, auto, auto) {}),
      0);
  EXPECT_FALSE(itest::metadataValue(stream, "target.object"));
  EXPECT_TRUE(linkedTo("tonegen", "speakers"));

  ASSERT_EQ(hardware->deviceStart(device, proc), 0);
  EXPECT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "thrummer.tap"); }, 5s));
  EXPECT_EQ(hardware->deviceStop(device, proc), 0);
  EXPECT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
  EXPECT_FALSE(itest::metadataValue(stream, "target.object"));

  EXPECT_EQ(hardware->destroyIOProcID(device, proc), 0);
  EXPECT_EQ(hardware->destroyAggregateDevice(device), 0);
  EXPECT_EQ(hardware->destroyProcessTap(tap), 0);
  EXPECT_EQ(ourNodes(), 0);
}

// A start that fails right after making its tap destroys the tap at once,
// while the backend may still have work queued for it: over many rounds no
// node is made anew for a destroyed tap and nothing is left behind.
TEST_F(PipeWireRouting, ATapDestroyedRightAfterItsCreationLeavesNothingBehind) {
  for (int round = 0; round < 40; ++round) {
    auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({});
    description.setUUID("00000000-0000-4000-8000-0000000000EE");
    hal::AudioObjectID tap = 0;
    ASSERT_EQ(hardware->createProcessTap(description, tap), 0);
    ASSERT_EQ(hardware->destroyProcessTap(tap), 0);
  }
  // Counted once after all rounds, so a node left by any of them shows; the wait gives queued work
  // time to finish.
  EXPECT_TRUE(itest::waitFor([&] { return ourNodes() == 0; }, 2s));
}

TEST_F(PipeWireRouting, FailedCreationsReportAnErrorAndLeaveNothingInTheGraph) {
  // Any standard exception will do here; the tests for a refused start check the exact status.
  EXPECT_THROW(engine->start("no-such-device"), std::exception);
  EXPECT_FALSE(engine->isRunning());
  EXPECT_EQ(ourNodes(), 0);

  // The sub-device is real and only the tap's UID is unknown, so the error has to come from the
  // tap.
  hal::Dictionary unknownTap{
      {hal::kAudioAggregateDeviceMainSubDeviceKey, std::string("speakers")},
      {hal::kAudioAggregateDeviceTapListKey,
       hal::Dictionary::List{hal::Dictionary{{hal::kAudioSubTapUIDKey, std::string("nope")}}}}};
  hal::AudioObjectID device = 0;
  EXPECT_NE(hardware->createAggregateDevice(unknownTap, device), 0);
  // A failed creation must not hand out an object ID: the output keeps its initial 0.
  EXPECT_EQ(device, 0u);
  // Neither this device nor this proc was ever created by the test; the call must answer with an
  // error status.
  EXPECT_NE(hardware->deviceStart(12345, 1), 0);
  EXPECT_EQ(ourNodes(), 0);
}

// A process that routes and is killed: its guardian puts the stream back and
// removes the journal; when the guardian died with it (killed first, while
// the process could not start another), the tap's death sends the stream to
// the default and the next start undoes the journal.
TEST_F(PipeWireRouting, AKilledProcessesMovesAreUndoneByItsGuardianOrElseByTheNextStart) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
  const std::uint32_t stream = itest::nodeId("node.name", "tonegen").value();
  // Another process runs the routing; this test's own backend is not running yet.
  hardware.reset();
  engine.reset();
  const std::string journalDir = itest::runtimeDirectory() + "/thrummer";
  // Counts the journal files. With the error_code overload a missing directory gives an empty
  // range instead of an exception, so it counts as 0.
  auto journals = [&] {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(journalDir, error))
      if (entry.path().extension() == ".json") ++count;
    return count;
  };

  // The guarded round has to come first: no backend of this test exists yet, so the clean-up can
  // only be the guardian's. The second round ends by making one.
  for (const bool guarded : {true, false}) {
    SCOPED_TRACE(guarded ? "with its guardian" : "its guardian killed first");
    const std::string output = dir.path() + "/tool.out";
    itest::Child tool({itest::toolPath(), "run", "headphones", "2", "0"}, output);
    ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "thrummer.tap"); }, 8s))
        << itest::run("cat " + output).output;
    // Kept to show later that, with no guardian, the dead run's entry is still the very same.
    const auto deadTap = itest::metadataValue(stream, "target.object");
    ASSERT_TRUE(deadTap);
    EXPECT_EQ(journals(), 1);

    if (!guarded) {
      // Stopped, the process cannot notice its guardian's end and start another.
      tool.kill(SIGSTOP);
      // The guardian is looked up while its parent still exists; once the parent is dead, its
      // children belong to another process.
      const auto guardians = itest::childrenNamed(tool.pid(), "thrummer-guardian");
      ASSERT_EQ(guardians.size(), 1u);
      ::kill(guardians[0], SIGKILL);
    }
    // SIGKILL also ends a stopped process, so the round without a guardian needs no SIGCONT first.
    tool.kill(SIGKILL);
    tool.wait();
    const auto killedAt = std::chrono::steady_clock::now();
    // Holds in both rounds: the sound comes back without the journal being undone. The wait allows
    // 5 s, but the check below accepts only 2.
    ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 2s);
    if (guarded) {
      // Deadlines for a loaded machine: how fast the guardian is, is the
      // kill-rounds benchmark's business.
      EXPECT_TRUE(
          itest::waitFor([&] { return !itest::metadataValue(stream, "target.object"); }, 10s));
      EXPECT_TRUE(itest::waitFor([&] { return journals() == 0; }, 10s));
      continue;
    }
    // What the dead run wrote is still there, until the next start undoes it.
    EXPECT_EQ(itest::metadataValue(stream, "target.object"), deadTap);
    EXPECT_EQ(journals(), 1);
    // Making the backend is enough to undo the journal; no engine is made or started here.
    hardware = hal::pipewire::makePipeWireHardware();
    EXPECT_TRUE(itest::waitFor([&] { return !itest::metadataValue(stream, "target.object"); }, 5s));
    EXPECT_TRUE(itest::waitFor([&] { return journals() == 0; }, 10s));
    EXPECT_TRUE(linkedTo("tonegen", "speakers"));
  }
}

// Without a guardian a crash could not be undone until the next start: the
// start is refused with its own status, and no stream is moved.
TEST_F(PipeWireRouting, NoGuardianRefusesTheStartAndMovesNothing) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
  const auto before = itest::defaultMetadata();
  engine.reset();
  hardware.reset();
  // Copied into a string at once, because the setenv below may invalidate the pointer getenv
  // returned.
  const std::string found = std::getenv("THRUMMER_GUARDIAN");
  ::setenv("THRUMMER_GUARDIAN", (dir.path() + "/no-such-guardian").c_str(), 1);
  // The bad path is in place only while the backend is made and is put back straight after, so the
  // test relies on the path being read during this call.
  hardware = hal::pipewire::makePipeWireHardware();
  ::setenv("THRUMMER_GUARDIAN", found.c_str(), 1);
  engine = audio::AudioEngine::make(*hardware, mainQueue);
  try {
    engine->start("headphones");
    ADD_FAILURE() << "the start was not refused";
  } catch (const CA::Error& error) {
    // The exact status matters: a start that failed for some other reason would also throw.
    EXPECT_EQ(error.status, hal::kRoutingGuardianMissingError) << error.description();
  }
  EXPECT_FALSE(engine->isRunning());
  // Gives a wrongly queued move time to show. Polling would not do, as the unchanged state would
  // satisfy it at once.
  itest::run("sleep 0.5");
  EXPECT_EQ(itest::defaultMetadata(), before);
  EXPECT_TRUE(linkedTo("tonegen", "speakers"));
  EXPECT_TRUE(itest::waitFor([&] { return ourNodes() == 0; }, 2s));
}

// The journal's directory cannot be made (a file stands in its place): the
// start is refused and no stream is moved.
TEST_F(PipeWireRouting, AJournalThatCannotBeWrittenRefusesTheStartAndMovesNothing) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
  const auto before = itest::defaultMetadata();
  // The old backend goes before its directory is removed, and the new one is made only once the
  // file is in the way.
  engine.reset();
  hardware.reset();
  const std::string blocked = itest::runtimeDirectory() + "/thrummer";
  std::filesystem::remove_all(blocked);
  { std::ofstream(blocked) << "in the way"; }
  hardware = hal::pipewire::makePipeWireHardware();
  engine = audio::AudioEngine::make(*hardware, mainQueue);
  try {
    engine->start("headphones");
    ADD_FAILURE() << "the start was not refused";
  } catch (const CA::Error& error) {
    EXPECT_EQ(error.status, hal::kRoutingJournalUnwritableError) << error.description();
  }
  EXPECT_FALSE(engine->isRunning());
  // As above, a fixed pause: the absence of a change cannot be polled for.
  itest::run("sleep 0.5");
  EXPECT_EQ(itest::defaultMetadata(), before);
  EXPECT_TRUE(linkedTo("tonegen", "speakers"));
  EXPECT_TRUE(itest::waitFor([&] { return ourNodes() == 0; }, 2s));
  // The runtime directory outlives this test, and the file would block the journal of a later one.
  // The checks above are EXPECTs, which do not return early, so a failed one still gets here.
  std::filesystem::remove(blocked);
}

// What a graph viewer shows of us, and what the session manager keeps: our
// nodes carry readable names, their own descriptions and the application's
// identity; with the WirePlumber rule the package installs, WirePlumber's
// remembered stream state is the same after a run as before it (nothing of
// our nodes is kept, and the entries our moves touch are put back).
TEST_F(PipeWireRouting, OurNodesSayWhatTheyAreAndARunLeavesTheRememberedStreamStateAsItWas) {
  const std::string rules = std::string(std::getenv("XDG_CONFIG_HOME")) + "/wireplumber/main.lua.d";
  std::filesystem::copy_file(itest::wirePlumberRulePath(), rules + "/60-thrummer.lua",
                             std::filesystem::copy_options::overwrite_existing);
  engine.reset();
  hardware.reset();
  itest::session("restart wireplumber");
  hardware = hal::pipewire::makePipeWireHardware();
  engine = audio::AudioEngine::make(*hardware, mainQueue);
  const std::string stateFile =
      std::string(std::getenv("XDG_STATE_HOME")) + "/wireplumber/restore-stream";
  auto state = [&] { return itest::run("cat " + stateFile + " 2>/dev/null").output; };
  // The session manager saves a second after the last change.
  auto settledState = [&] {
    std::string last = state();
    itest::waitFor(
        [&] {
          itest::run("sleep 1.3");
          std::string now = state();
          const bool same = now == last;
          last = std::move(now);
          return same;
        },
        10s);
    return last;
  };
  auto followsDefault = itest::playTone(tone, "tonegen", "node.name=tonegen");
  itest::Child byTarget({"pw-play", "--target", "headphones", "-P",
                         "{ application.name=targeted node.name=targeted }", tone});
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("targeted", "headphones"); }, 5s));
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "speakers"); }, 5s));
  const std::string before = settledState();

  engine->start("speakers");
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("targeted", "thrummer.tap"); }, 5s));
  struct Expected {
    const char* name;
    const char* description;
  };
  const Expected rows[] = {
      // Mixers list the tap by where its sound goes.
      {"thrummer.tap.", "Thrummer \u2192 Speakers"},
      {"thrummer.output", "Thrummer output"},
  };
  nlohmann::json graph = itest::dump();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const nlohmann::json* found = nullptr;
    for (const auto& object : graph) {
      const std::string name = itest::props(object).value("node.name", "");
      // The tap's name is drawn anew for every node: by its prefix.
      if (object.value("type", "") == "PipeWire:Interface:Node" &&
          (name == row.name ||
           (row.name[std::strlen(row.name) - 1] == '.' && name.rfind(row.name, 0) == 0)))
        found = &object;
    }
    ASSERT_NE(found, nullptr);
    const auto& props = itest::props(*found);
    EXPECT_EQ(props.value("node.description", ""), row.description);
    EXPECT_EQ(props.value("application.name", ""), "Thrummer");
    EXPECT_EQ(props.value("application.id", ""), "org.thrummer.Thrummer");
    EXPECT_EQ(props.value("application.icon-name", ""), "org.thrummer.Thrummer");
  }
  engine->stop();
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("targeted", "headphones"); }, 10s))
      << itest::run("pw-link -l; pw-metadata -n default").output;
  EXPECT_EQ(settledState(), before);
}

TEST_F(PipeWireRouting, OurOwnProcessesStreamsAreNeverCaptured) {
  // A stream played by the test process itself, which is also the process the engine runs in.
  itest::InProcessTone own("own_tone", 500, 0.25f);
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("own_tone", "speakers"); }, 5s));
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  engine->start("headphones");
  // The outside player must be captured first. Otherwise the own stream's absence from the tap
  // could just mean that no moving had happened yet.
  ASSERT_TRUE(itest::waitFor([&] { return linkedTo("tonegen", "thrummer.tap"); }, 5s));
  EXPECT_TRUE(linkedTo("own_tone", "speakers"));
  EXPECT_FALSE(linkedTo("own_tone", "thrummer.tap"));
  engine->stop();
}

TEST_F(PipeWireRouting, AnotherInstancesNodesAreNeitherCapturedNorListed) {
  const std::string output = dir.path() + "/tool.out";
  itest::Child other({itest::toolPath(), "run", "headphones", "1", "0"}, output);
  // The other instance must be up before our engine starts, so that its nodes are there to be
  // wrongly taken.
  ASSERT_TRUE(itest::waitFor(
      [&] { return itest::run("cat " + output).output.find("running") != std::string::npos; }, 8s));
  engine->start("speakers");
  // The real names are read from the graph, as two instances side by side may carry suffixed ones.
  std::string otherPlayback, ourTap;
  ASSERT_TRUE(itest::waitFor(
      [&] {
        for (const auto& object : itest::dump()) {
          if (object.value("type", "") != "PipeWire:Interface:Node") continue;
          const auto& props = itest::props(object);
          const std::string name = props.value("node.name", "");
          // An instance value starts with its process ID and an underscore; the underscore keeps
          // process 12 from matching 123_.
          const bool theirs =
              props.value("thrummer.instance", "").rfind(std::to_string(other.pid()) + "_", 0) == 0;
          if (theirs && name.rfind("thrummer.output", 0) == 0) otherPlayback = name;
          if (!theirs && name.rfind("thrummer.tap", 0) == 0) ourTap = name;
        }
        return !otherPlayback.empty() && !ourTap.empty();
      },
      5s))
      << "their playback '" << otherPlayback << "', our tap '" << ourTap << "'";
  // Time for a wrong capture to happen before the links are checked.
  itest::run("sleep 1");
  EXPECT_TRUE(linkedTo(otherPlayback, "headphones"));
  EXPECT_FALSE(linkedTo(otherPlayback, ourTap));
  // The other run's devices must not be offered for playback: no listed UID may begin with
  // "thrummer_".
  for (const auto& device : itest::devices(*hardware))
    EXPECT_EQ(device.uid.rfind("thrummer_", 0), std::string::npos) << device.uid;
  engine->stop();
}

}  // namespace
