// SPDX-License-Identifier: GPL-3.0-or-later
// The processing states (off, running, waiting for a device) as one table of
// scenarios: each step acts like the panel, the user or the platform would,
// and the model, the engine and the platform objects are checked after it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/AppStateHarness.h"

namespace {

using state::DeviceMode;
using testsupport::AppStateHarness;

// These ids mean something just inside the simulated HAL. The DAC is in none of the starting sets
// below, so a scenario that needs it plugs it in as a step.
constexpr hal::AudioObjectID kSpeakers = 10, kHeadphones = 11, kUsbDac = 12;
// Compared for exact equality with the model's last error, so rewording the message in the model
// fails the scenarios without a device.
const std::string kNoDevice = "No output device available.";
// The -50 here is the status that failNextDeviceStart() scripts; change the two together.
const std::string kStartFailed = "CoreAudio error -50 (-50) during AudioDeviceStart";
// The bracketed text is the status read as four characters: 2003329396 is 0x77686174, the bytes of
// "what". A status such as -50 has no such reading, so the text above repeats the number.
const std::string kTapFailed =
    "CoreAudio error 2003329396 (what) during AudioHardwareCreateProcessTap";

using Action = std::function<void(AppStateHarness&)>;

// What is observed after a step.
struct After {
  // The switch, not the engine: while waiting for a device this stays true and playingOn is empty.
  bool enabled;
  // Empty means the engine must be stopped. The test also derives the expected isRunning() and the
  // number of live taps and aggregates from this field.
  std::optional<std::string> playingOn;  // engine.currentOutputUID
  std::optional<std::string> lastError;
  bool permissionDenied;
  // A running total, not the change made by one step: on, off, off gives 1, 2, 3.
  int iconRefreshes;   // since the scenario began
  // Also a running total. It counts tap creations, so a start that fails at the tap or later still
  // adds one, while a switch-on that finds no device adds none.
  long startAttempts;  // since the scenario began
};

struct Step {
  std::string what;
  Action act;
  After after;
};

// `given` runs before the model exists, so it may touch the HAL and the scripted services but not
// h.state; the steps run after the model is built.
struct Scenario {
  std::string name;
  Action given;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// The panel's actions.
Action switchOn() {
  // h.state is looked up when the step runs, not when the table is built. It is null until make(),
  // so the panel's actions belong in steps and not in `given`.
  return [](AppStateHarness& h) { h.state->setEnabled(true); };
}
Action switchOff() {
  return [](AppStateHarness& h) { h.state->setEnabled(false); };
}
Action choose(std::string uid) {
  // Captured by value, because the action is built with the static table and runs long after the
  // argument is gone.
  return [uid](AppStateHarness& h) { h.state->pinDevice(uid); };
}
Action followDefault() {
  return [](AppStateHarness& h) { h.state->followDefaultDevice(); };
}
// The platform's events.
Action plug(hal::AudioObjectID id, std::string uid) {
  return [id, uid](AppStateHarness& h) { h.plug(id, uid); };
}
Action unplug(hal::AudioObjectID id) {
  return [id](AppStateHarness& h) { h.unplug(id); };
}
Action makeDefault(hal::AudioObjectID id) {
  return [id](AppStateHarness& h) { h.makeDefault(id); };
}
// Joins two actions into one step, so nothing is checked between them. Order matters: a failure
// has to be armed before the action that starts the engine.
Action then(Action first, Action second) {
  return [first, second](AppStateHarness& h) {
    first(h);
    second(h);
  };
}
Action failNextDeviceStart() {
  // Arms one failure ahead of time. When used in `given` it has to outlast building the model and
  // clearCalls(), as the start it is meant for comes in the first step.
  return [](AppStateHarness& h) { h.hal.failNext("AudioDeviceStart", -50); };
}
Action failNextTap() {
  return [](AppStateHarness& h) {
    h.hal.failNext("AudioHardwareCreateProcessTap", hal::kAudioHardwareUnspecifiedError);
  };
}
Action captureNotAuthorised() {
  // The status stays set for the rest of the scenario, so the later successful start shows that
  // the model clears its flag without the status changing.
  return [](AppStateHarness& h) { h.capture.status = 2; };
}

// Speakers (the default) and headphones are connected.
Action speakersAndHeadphones() {
  // Adds devices without notifying, unlike plug(): no model is listening yet, and it is built with
  // these already present.
  return [](AppStateHarness& h) {
    h.addDevice(kSpeakers, "speakers");
    h.addDevice(kHeadphones, "headphones");
    h.hal.setDefaultOutputDevice(kSpeakers);
  };
}
Action onlySpeakers() {
  return [](AppStateHarness& h) {
    h.addDevice(kSpeakers, "speakers");
    h.hal.setDefaultOutputDevice(kSpeakers);
  };
}
Action noDevices() {
  // An empty lambda rather than a default Action, since calling an empty std::function throws.
  return [](AppStateHarness&) {};
}

const std::optional<std::string> none;

// The expected values follow the field order of After. The strings above are copied in during
// static initialisation, which runs in order of definition within a file, so they must stay above
// this table. Example: in FailedRestartOnDeviceChangeEndsOff the first start gives 1 refresh and 1
// attempt; the failed restart adds one of each and leaves the switch off, hence 2 and 2.
const Scenario kScenarios[] = {
    {"OffToRunningAndBack",
     onlySpeakers(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"switch off", switchOff(), {false, none, none, false, 2, 1}},
      {"switch off again: stops the stopped engine, refreshes again",
       switchOff(),
       {false, none, none, false, 3, 1}}}},

    {"SwitchingOnWhileOnRestarts",
     onlySpeakers(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"switch on again", switchOn(), {true, "speakers", none, false, 2, 2}}}},

    {"FailedStartWithCaptureAuthorised",
     then(onlySpeakers(), failNextDeviceStart()),
     {{"switch on: the nested switch-off refreshes the icon too",
       switchOn(),
       {false, none, kStartFailed, false, 2, 1}}}},

    {"FailedStartWithoutCapturePermission",
     then(onlySpeakers(), then(failNextTap(), captureNotAuthorised())),
     {{"switch on", switchOn(), {false, none, kTapFailed, true, 2, 1}},
      {"a later successful start clears error and permission flag",
       switchOn(),
       {true, "speakers", none, false, 3, 2}}}},

    {"NoDevice", noDevices(), {{"switch on", switchOn(), {false, none, kNoDevice, false, 2, 0}}}},

    {"DefaultDeviceMissingFromCatalogue",
     [](AppStateHarness& h) {
       h.addDevice(kSpeakers, "speakers");
       // No device has id 99, so the default points at nothing although speakers are connected.
       // The outcome must equal having no devices: an error and no start attempt.
       h.hal.setDefaultOutputDevice(99);
     },
     {{"switch on", switchOn(), {false, none, kNoDevice, false, 2, 0}}}},

    {"ReRouteOnDeviceChoice",
     speakersAndHeadphones(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"choose headphones", choose("headphones"), {true, "headphones", none, false, 1, 2}},
      {"follow the default again", followDefault(), {true, "speakers", none, false, 1, 3}}}},

    {"ChoosingThePlayingDeviceDoesNotRestart",
     speakersAndHeadphones(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"choose speakers", choose("speakers"), {true, "speakers", none, false, 1, 1}}}},

    {"DeviceChoiceWhileOffStartsNothing",
     speakersAndHeadphones(),
     {{"choose headphones", choose("headphones"), {false, none, none, false, 0, 0}},
      {"switch on plays on the chosen device",
       switchOn(),
       {true, "headphones", none, false, 1, 1}}}},

    {"PinnedDeviceAbsentFallsBackToTheDefault",
     speakersAndHeadphones(),
     {{"choose a device that is not there", choose("usb-dac"), {false, none, none, false, 0, 0}},
      {"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"the pinned device arrives",
       plug(kUsbDac, "usb-dac"),
       {true, "usb-dac", none, false, 1, 2}}}},

    {"DefaultChangesWhileFollowingIt",
     speakersAndHeadphones(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"headphones become the default",
       makeDefault(kHeadphones),
       {true, "headphones", none, false, 1, 2}},
      {"an unrelated change does not restart",
       plug(kUsbDac, "usb-dac"),
       {true, "headphones", none, false, 1, 2}}}},

    {"PinnedDeviceUnpluggedAndReplugged",
     speakersAndHeadphones(),
     {{"choose headphones and switch on",
       then(choose("headphones"), switchOn()),
       {true, "headphones", none, false, 1, 1}},
      {"headphones unplugged: play on the default",
       unplug(kHeadphones),
       {true, "speakers", none, false, 1, 2}},
      {"headphones back: play on them again",
       plug(kHeadphones, "headphones"),
       {true, "headphones", none, false, 1, 3}}}},

    {"WaitingForADeviceAndBack",
     onlySpeakers(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"the only device goes: stopped, still switched on",
       unplug(kSpeakers),
       {true, none, none, false, 1, 1}},
      {"another change without a device keeps waiting",
       makeDefault(kSpeakers),
       {true, none, none, false, 1, 1}},
      {"the device returns: running again",
       plug(kSpeakers, "speakers"),
       {true, "speakers", none, false, 1, 2}}}},

    {"WaitingForADeviceThenSwitchedOff",
     onlySpeakers(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"the only device goes", unplug(kSpeakers), {true, none, none, false, 1, 1}},
      {"switch off", switchOff(), {false, none, none, false, 2, 1}},
      {"the device returns: nothing starts",
       plug(kSpeakers, "speakers"),
       {false, none, none, false, 2, 1}}}},

    {"DeviceChangeWhileOffDoesNothing",
     speakersAndHeadphones(),
     {{"headphones become the default", makeDefault(kHeadphones), {false, none, none, false, 0, 0}},
      {"every device goes",
       then(unplug(kSpeakers), unplug(kHeadphones)),
       {false, none, none, false, 0, 0}}}},

    {"FailedRestartOnDeviceChangeEndsOff",
     speakersAndHeadphones(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"the default moves and the restart fails",
       then(failNextDeviceStart(), makeDefault(kHeadphones)),
       {false, none, kStartFailed, false, 2, 2}}}},

    {"FailedRestartOnReRouteEndsOff",
     speakersAndHeadphones(),
     {{"switch on", switchOn(), {true, "speakers", none, false, 1, 1}},
      {"choose headphones and the restart fails",
       then(failNextDeviceStart(), choose("headphones")),
       {false, none, kStartFailed, false, 2, 2}}}},
};

class AppStateMachine : public ::testing::TestWithParam<Scenario> {};

TEST_P(AppStateMachine, FollowsTheScenario) {
  const Scenario& scenario = GetParam();
  AppStateHarness h;
  scenario.given(h);
  auto& state = h.make();
  // Fatal, because each expected total assumes a start from the off state.
  ASSERT_FALSE(state.enabled());
  // Drops the calls made while building the model, so that startAttempts() counts from zero.
  h.hal.clearCalls();

  for (const auto& step : scenario.steps) {
    SCOPED_TRACE("after: " + step.what);
    // Platform actions drain the main queue before they return, so the checks below see the
    // finished reaction without waiting.
    step.act(h);
    EXPECT_EQ(state.enabled(), step.after.enabled);
    EXPECT_EQ(state.engine().currentOutputUID(), step.after.playingOn);
    EXPECT_EQ(state.engine().isRunning(), step.after.playingOn.has_value());
    EXPECT_EQ(state.lastError(), step.after.lastError);
    EXPECT_EQ(state.permissionDenied(), step.after.permissionDenied);
    EXPECT_EQ(h.iconRefreshes, step.after.iconRefreshes);
    EXPECT_EQ(h.startAttempts(), step.after.startAttempts);
    // A stopped engine leaves nothing behind on the platform; a running one
    // holds exactly one tap and one aggregate device.
    const std::size_t live = step.after.playingOn ? 1 : 0;
    EXPECT_EQ(h.hal.taps().size(), live);
    EXPECT_EQ(h.hal.aggregates().size(), live);
    // The switch as persisted follows the model, also after a failed start.
    EXPECT_EQ(h.memory.boolForKey("enabled"), step.after.enabled);
  }
}

// The scenario name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Scenarios, AppStateMachine, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.name; });

}  // namespace
