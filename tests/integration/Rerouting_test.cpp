// SPDX-License-Identifier: GPL-3.0-or-later
// Re-routing through the application state on a real session: when the
// default changes, the pinned device goes and comes back, every sink vanishes,
// or the daemon or the session manager restarts, processing resumes by itself
// where the state says it should.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "audio/AudioEngine.h"
#include "coreaudio/OutputDeviceManager.h"
#include "coreaudio/Properties.h"
#include "integration/support/GainBlock.h"
#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"
#include "platform/defaults/MemorySettingsStore.h"
#include "platform/services/NativeCaptureAuthorization.h"
#include "platform/services/XdgAutostartLoginItemService.h"
#include "state/AppState.h"

namespace {

using namespace std::chrono_literals;

constexpr double kToneAmplitude = 0.25;
const double kBoosted = 2 * kToneAmplitude / std::sqrt(2.0);  // boost 200 %
constexpr double kSilence = 1e-3;
// The stand-ins as the session starts them, for re-adding them.
constexpr const char* kSpeakers =
    "speakers Speakers device.bus=usb priority.driver=1000 priority.session=1000";
constexpr const char* kHeadphones =
    "headphones Headphones priority.driver=900 priority.session=900";

bool levelIs(const std::string& sink, double expected) {
  const double rms = itest::recordMonitor(sink).rms;
  return expected == 0 ? rms < kSilence : std::abs(rms - expected) <= 0.01 * expected;
}

// pw-play gives up, or hangs in an error state, when a new session manager
// finds no sink for it at first (the devices come back a moment later); a real
// player reconnects. Starts a fresh one when the old one is not linked.
void revive(itest::Child& player, const std::string& tone, const std::string& name) {
  if (player.running() && itest::waitFor([&] { return !itest::linkedNodeNames(name).empty(); }, 2s))
    return;
  player = itest::playTone(tone, name + "_again", "node.name=" + name + "_again");
}

// Keeps the main loop running while it polls `done` (which may record).
class PipeWireRerouting : public itest::SessionTest {
 protected:
  PipeWireRerouting() : tone(itest::writeTone(dir.path(), 1000, kToneAmplitude, 120)) {
    state = state::AppState::make(state::Platform{*hardware, mainQueue, settings, capture, login});
    state->setBoostPercent(200);
  }
  ~PipeWireRerouting() override { state->setEnabled(false); }

  // Runs the main loop until `done` holds, checking it between bursts of jobs.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      mainQueue.runFor(100ms);
      if (done()) return true;
    }
    return false;
  }
  bool runningOn(const std::string& uid) {
    return state->engine().isRunning() && state->engine().currentOutputUID() == uid;
  }
  // The tone boosted on `on` and nothing on `off`, with the loop running.
  bool processedOn(const std::string& on, const std::string& off) {
    return runUntil([&] { return levelIs(on, kBoosted) && levelIs(off, 0); });
  }

  defaults::MemorySettingsStore settings;
  services::NativeCaptureAuthorization capture;
  services::XdgAutostartLoginItemService login;
  std::shared_ptr<state::AppState> state;
  std::string tone;
};

TEST_F(PipeWireRerouting, ADefaultChangeWhileRunningMovesProcessingToTheNewDefault) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("speakers")) << state->lastError().value_or("");
  ASSERT_TRUE(processedOn("speakers", "headphones"));

  itest::session("set-default headphones");
  ASSERT_TRUE(runUntil([&] { return runningOn("headphones"); }));
  EXPECT_TRUE(processedOn("headphones", "speakers"));
}

TEST_F(PipeWireRerouting, RememberedPerDeviceEachSinkGetsItsOwnSettingsBackAndTheyPersist) {
  const double unity = kToneAmplitude / std::sqrt(2.0);
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  state->setRememberPerDevice(true);  // the speakers' settings: 200 %
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("speakers")) << state->lastError().value_or("");
  ASSERT_TRUE(processedOn("speakers", "headphones"));

  // The headphones start from what plays, then get their own boost.
  state->setPinnedDeviceUID("headphones");
  state->setDeviceMode(state::DeviceMode::pinned);
  ASSERT_TRUE(runUntil([&] { return runningOn("headphones"); }));
  state->setBoostPercent(100);
  ASSERT_TRUE(runUntil([&] { return levelIs("headphones", unity) && levelIs("speakers", 0); }));

  // Back to the speakers: their 200 % is back, and it is what plays.
  state->setDeviceMode(state::DeviceMode::followDefault);
  ASSERT_TRUE(runUntil([&] { return runningOn("speakers"); }));
  EXPECT_EQ(state->boostPercent(), 200);
  EXPECT_TRUE(processedOn("speakers", "headphones"));

  // The default moves to the headphones: processing and their settings follow.
  itest::session("set-default headphones");
  ASSERT_TRUE(runUntil([&] { return runningOn("headphones"); }));
  EXPECT_EQ(state->boostPercent(), 100);
  EXPECT_TRUE(runUntil([&] { return levelIs("headphones", unity) && levelIs("speakers", 0); }));

  // The next launch reads them back, on the device that resolves then.
  state->setEnabled(false);
  auto again =
      state::AppState::make(state::Platform{*hardware, mainQueue, settings, capture, login});
  ASSERT_TRUE(runUntil([&] { return again->resolvedOutputUID() == "headphones"; }));
  EXPECT_TRUE(again->rememberPerDevice());
  EXPECT_EQ(again->boostPercent(), 100);
  ASSERT_TRUE(again->deviceProfile("speakers"));
  EXPECT_EQ(again->deviceProfile("speakers")->boostPercent, 200);
}

TEST_F(PipeWireRerouting, ThePinnedDeviceGoesAndComesBack) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  state->setDeviceMode(state::DeviceMode::pinned);
  state->setPinnedDeviceUID("headphones");
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("headphones")) << state->lastError().value_or("");
  ASSERT_TRUE(processedOn("headphones", "speakers"));

  itest::session("remove-sink headphones");
  ASSERT_TRUE(runUntil([&] { return runningOn("speakers"); }));
  EXPECT_TRUE(runUntil([&] { return levelIs("speakers", kBoosted); }));

  itest::session(std::string("add-sink ") + kHeadphones);
  ASSERT_TRUE(runUntil([&] { return runningOn("headphones"); }));
  EXPECT_TRUE(processedOn("headphones", "speakers"));
  EXPECT_TRUE(state->enabled());
}

// Every sink goes, with and without the Pulse-API server beside the session
// manager. With it, a "Dummy Output" (auto_null) takes the place of the
// devices, and the default with them; its sound goes nowhere, so processing
// waits there as it does with no sink at all, and the streams of the other
// applications (a PipeWire and a Pulse-API player) are back in the tap once a
// device returns.
struct Vanishing {
  const char* label;
  bool pulseServer;
};

void PrintTo(const Vanishing& vanishing, std::ostream* out) {
  *out << vanishing.label;
}

class PipeWireEverySinkVanishes : public PipeWireRerouting,
                                  public ::testing::WithParamInterface<Vanishing> {};

TEST_P(PipeWireEverySinkVanishes, ProcessingWaitsAndResumesWhenTheyReturn) {
  if (GetParam().pulseServer) {
    if (itest::run("command -v pactl && command -v pipewire-pulse >/dev/null").status != 0)
      GTEST_SKIP() << "needs pactl and pipewire-pulse (scripts/setup installs them)";
    itest::session("launch pipewire-pulse");
  }
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  std::optional<itest::Child> pulse;
  // Silent, so that what the speakers play is the tone alone.
  if (GetParam().pulseServer)
    pulse.emplace(std::vector<std::string>{"paplay", "-n", "pulse",
                                           itest::writeTone(dir.path(), 500, 0, 120)});
  auto inTap = [](const std::string& stream) {
    const auto peers = itest::linkedNodeNames(stream);
    return peers.size() == 1 && peers[0].rfind("thrummer.tap", 0) == 0;
  };
  auto allInTap = [&] { return inTap("tonegen") && (!pulse || inTap("pulse")); };
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("speakers")) << state->lastError().value_or("");
  ASSERT_TRUE(runUntil(allInTap));

  itest::session("remove-sink headphones");
  itest::session("remove-sink speakers");
  ASSERT_TRUE(runUntil([&] { return !state->engine().isRunning(); }));
  if (GetParam().pulseServer) {
    ASSERT_TRUE(runUntil([] {
      return itest::run("pactl get-default-sink 2>/dev/null").output == "auto_null\n";
    })) << "the Pulse server did not add its stand-in";
  }
  // Settled: it stays waiting, on nothing, with no error.
  mainQueue.runFor(1s);
  EXPECT_FALSE(state->engine().isRunning());
  EXPECT_TRUE(state->enabled());
  EXPECT_EQ(state->lastError(), std::nullopt);
  EXPECT_TRUE(state->devices().devices().empty());
  EXPECT_EQ(state->devices().defaultDeviceID(), 0u);
  EXPECT_EQ(state->resolvedOutputUID(), std::nullopt);

  itest::session(std::string("add-sink ") + kSpeakers);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return runningOn("speakers"); }))
      << state->lastError().value_or("") << "; " << state->devices().devices().size()
      << " devices, default id " << state->devices().defaultDeviceID() << " (read now "
      << CA::readDefaultOutputDevice(*hardware) << "); metadata:\n"
      << testing::PrintToString(itest::defaultMetadata()) << "\n"
      << itest::run("pactl list sinks short").output;
  const auto resumed = std::chrono::steady_clock::now() - back;
  itest::session(std::string("add-sink ") + kHeadphones);
  EXPECT_TRUE(runUntil(allInTap)) << "tonegen -> "
                                  << testing::PrintToString(itest::linkedNodeNames("tonegen"));
  EXPECT_TRUE(player.running());
  EXPECT_TRUE(processedOn("speakers", "headphones"));
  EXPECT_TRUE(state->enabled());
  EXPECT_EQ(state->lastError(), std::nullopt);
  std::printf("%s: resumed on the speakers %lld ms after they returned\n", GetParam().label,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(resumed).count()));

  // Off: every stream follows the default again, none is left on the stand-in.
  state->setEnabled(false);
  EXPECT_TRUE(runUntil([&] {
    return itest::linkedNodeNames("tonegen") == std::vector<std::string>{"speakers"} &&
           (!pulse || itest::linkedNodeNames("pulse") == std::vector<std::string>{"speakers"});
  }));
}

INSTANTIATE_TEST_SUITE_P(Servers, PipeWireEverySinkVanishes,
                         ::testing::Values(Vanishing{"no Pulse-API server", false},
                                           Vanishing{"pipewire-pulse", true}),
                         [](const ::testing::TestParamInfo<Vanishing>& info) {
                           return std::string(info.param.pulseServer ? "WithPipeWirePulse"
                                                                     : "WithoutAPulseServer");
                         });

TEST_F(PipeWireRerouting, AfterTheDaemonRestartsProcessingResumes) {
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("speakers")) << state->lastError().value_or("");

  itest::session("restart pipewire");
  // The catalogue empties, then the backend reconnects and it fills again.
  ASSERT_TRUE(runUntil(
      [&] { return runningOn("speakers") && state->devices().devices().size() == 2; }, 20s));
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  EXPECT_TRUE(processedOn("speakers", "headphones"));
  EXPECT_TRUE(state->enabled());
}

TEST_F(PipeWireRerouting, AfterTheSessionManagerRestartsProcessingResumesOnThePinnedDevice) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  state->setDeviceMode(state::DeviceMode::pinned);
  state->setPinnedDeviceUID("headphones");
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("headphones")) << state->lastError().value_or("");
  ASSERT_TRUE(processedOn("headphones", "speakers"));

  itest::session("restart wireplumber");
  revive(player, tone, "tonegen");
  EXPECT_TRUE(processedOn("headphones", "speakers"));
  EXPECT_TRUE(runningOn("headphones"));
  // Nothing WirePlumber would not activate is left waiting.
  EXPECT_EQ(
      itest::run("grep -c 'pending linkable(s) not activated' $PW_SESSION_DIR/log/wireplumber.log")
          .output,
      "0\n");
}

// The eventfds the process holds. The leak to guard against is of eventfds
// (the activations the server sends stream nodes); counting only them keeps
// the pipes and sockets that come and go with the session's helpers out.
int eventDescriptors() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[eventfd]")
      ++count;
  return count;
}

std::string descriptorList() {
  std::string list;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    list += " " + entry.path().filename().string() + "=" +
            std::filesystem::read_symlink(entry.path(), error).string();
  return list;
}

// The sound server's events while processing leave no descriptor behind:
// running on the same device, and once off again, the process holds as many
// eventfds as before. Each event comes several times, so that a leak of a
// couple of descriptors per event stands out from what is in flight.
TEST_F(PipeWireRerouting, ServerEventsWhileProcessingLeakNoDescriptors) {
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  // Pinned: after each event processing comes back on that device by the
  // path the tests above check; this one is about descriptors.
  state->setDeviceMode(state::DeviceMode::pinned);
  state->setPinnedDeviceUID("speakers");
  // One run first: what the first start opens for good is not a leak.
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("speakers")) << state->lastError().value_or("");
  state->setEnabled(false);
  // Counts are taken once the count holds still for a moment, so that a
  // descriptor the backend is about to close is not counted.
  auto settled = [&] {
    int count = eventDescriptors();
    for (int same = 0, polls = 0; same < 3 && polls < 30; ++polls) {
      mainQueue.runFor(100ms);
      const int now = eventDescriptors();
      same = now == count ? same + 1 : 0;
      count = now;
    }
    return count;
  };
  const int off = settled();
  const std::string offList = descriptorList();
  state->setEnabled(true);
  ASSERT_TRUE(runningOn("speakers")) << state->lastError().value_or("");
  auto backOnSpeakers = [&] {
    return runUntil([&] { return runningOn("speakers") && state->devices().devices().size() >= 2; },
                    30s);
  };
  ASSERT_TRUE(backOnSpeakers());
  const int on = settled();

  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    itest::session("restart wireplumber");
    revive(player, tone, "tonegen");
    ASSERT_TRUE(backOnSpeakers()) << "after a session manager restart, round " << round;

    itest::session("restart pipewire");
    revive(player, tone, "tonegen");
    ASSERT_TRUE(backOnSpeakers()) << "after a daemon restart, round " << round;
  }
  // The device in use goes away: processing falls back to the default.
  itest::session("add-sink extra Extra");
  state->setPinnedDeviceUID("extra");
  ASSERT_TRUE(runUntil([&] { return runningOn("extra"); }, 30s));
  itest::session("remove-sink extra");
  ASSERT_TRUE(backOnSpeakers()) << "after the device in use went away";
  // Back on the speakers as before the events, by the same kind of nodes.
  EXPECT_TRUE(runUntil([&] { return settled() <= on; }, 10s))
      << eventDescriptors() << " eventfds open on the speakers after the events, " << on
      << " before:\n"
      << descriptorList();

  state->setEnabled(false);
  EXPECT_TRUE(runUntil([&] { return settled() <= off; }, 10s))
      << eventDescriptors() << " eventfds open when off after the events, " << off
      << " before processing:\n"
      << descriptorList() << "\nbefore:\n"
      << offList;
}

// Without the application state: the backend itself makes its tap and
// streams anew for the objects it handed out, and routes the streams again.
class PipeWireRebuild : public itest::SessionTest {};

TEST_F(PipeWireRebuild, AfterTheSessionManagerRestartsTheBackendRebuildsItsNodesAndRoutesAgain) {
  const std::string tone = itest::writeTone(dir.path(), 1000, kToneAmplitude, 60);
  ASSERT_NO_FATAL_FAILURE(makeTapAndDevice("00000000-0000-4000-8000-0000000000DD"));
  hal::AudioDeviceIOProcID proc = 0;
  ASSERT_EQ(hardware->createIOProcIDWithBlock(
                proc, device, nullptr,
                [](const hal::AudioTimeStamp*, const hal::AudioBufferList* in,
                   const hal::AudioTimeStamp*, hal::AudioBufferList* out,
                   const hal::AudioTimeStamp*) { itest::applyGain(2.0f, in, out); }),
            0);
  ASSERT_EQ(hardware->deviceStart(device, proc), 0);
  auto player = itest::playTone(tone, "tonegen", "node.name=tonegen");
  auto processed = [&] {
    return itest::waitFor([&] { return levelIs("headphones", kBoosted) && levelIs("speakers", 0); },
                          15s);
  };
  ASSERT_TRUE(processed());

  itest::session("restart wireplumber");
  revive(player, tone, "tonegen");
  EXPECT_TRUE(processed());

  hardware->deviceStop(device, proc);
  hardware->destroyIOProcID(device, proc);
  hardware->destroyAggregateDevice(device);
  hardware->destroyProcessTap(tap);
  EXPECT_FALSE(itest::nodeId("thrummer.tap", "true"));
}

}  // namespace
