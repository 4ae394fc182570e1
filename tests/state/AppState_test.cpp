// SPDX-License-Identifier: GPL-3.0-or-later
// The model's construction, persistence, DSP parameters, observation,
// permission request, presets and launch at login, over the in-memory store.

#include "state/AppState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "state/AppStateHarness.h"
#include "state/LoginItem.h"

namespace defaults {
// Readable failure messages for the write log.
void PrintTo(const MemorySettingsStore::Write& write, std::ostream* out) {
  // Indexed by the operation's integer value, so these names must stay in the order of the
  // enumeration.
  static const char* const kOperations[] = {"setBool", "setDouble", "setObject"};
  *out << kOperations[static_cast<int>(write.operation)] << "(" << write.key;
  // A write without a value is the removal of its key.
  if (!write.value) {
    *out << ", none)";
    return;
  }
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // decltype(v) is a const reference, so T is decayed first; otherwise this comparison would
        // never match. Arrays print as their length to keep a log of seven-write sets readable.
        if constexpr (std::is_same_v<T, Array>)
          *out << ", [" << v.size() << " values]";
        else
          *out << ", " << ::testing::PrintToString(v);
      },
      write.value->data);
  *out << ")";
}
}  // namespace defaults

namespace {

using defaults::Array;
using defaults::MemorySettingsStore;
using defaults::Value;
using state::AppState;
using state::DeviceMode;
using state::EQPreset;
using testsupport::AppStateHarness;
using Op = MemorySettingsStore::Operation;
using Write = MemorySettingsStore::Write;

// Builds the value a persist stores for the gains: an array whose elements hold doubles. The write
// log is compared by equality, so the element type has to match too.
Value gainsValue(const std::vector<double>& gains) {
  Array array;
  for (double gain : gains)
    array.emplace_back().data = gain;  // (push_back trips a GCC 12 false warning)
  return Value{array};
}

// The seven writes of one persist, in their order.
std::vector<Write> persisted(bool enabled, double boost, bool eq, const std::vector<double>& gains,
                             const std::string& preset, const std::string& mode,
                             std::optional<std::string> pinned) {
  // Without a UID this stays empty, but the write is still listed: a persist always makes seven
  // writes, the last then being a removal.
  std::optional<Value> pinnedValue;
  if (pinned) pinnedValue = Value{*pinned};
  // Vectors are compared element by element, so changing the order in which the model persists its
  // settings breaks every test that uses this list.
  return {{Op::setBool, "enabled", Value{enabled}},
          {Op::setDouble, "boostPercent", Value{boost}},
          {Op::setBool, "eqEnabled", Value{eq}},
          {Op::setObject, "bandGains", gainsValue(gains)},
          {Op::setObject, "presetName", Value{preset}},
          {Op::setObject, "deviceMode", Value{mode}},
          {Op::setObject, "pinnedDeviceUID", pinnedValue}};
}

const std::vector<double> kZeros(10, 0.0);

// Gives each test one output device, which is also the system default. Tests that need no device
// or a failing one build their own harness instead.
class AppStateTest : public ::testing::Test {
 protected:
  // Runs before any model is made, so the device is there when the model first resolves its
  // output.
  void SetUp() override {
    h.addDevice(10, "speakers");
    h.hal.setDefaultOutputDevice(10);
  }
  AppStateHarness h;
};

// Defaults live in the model and are not written to the store at first run, so both the write log
// and the contents must stay empty.
TEST_F(AppStateTest, AnEmptyStoreGivesTheFirstRunDefaultsAndStaysEmpty) {
  auto& state = h.make();
  EXPECT_FALSE(state.enabled());
  EXPECT_EQ(state.boostPercent(), 100.0);
  EXPECT_FALSE(state.eqEnabled());
  EXPECT_EQ(state.bandGains(), kZeros);
  EXPECT_EQ(state.presetName(), "Flat");
  EXPECT_EQ(state.deviceMode(), DeviceMode::followDefault);
  EXPECT_EQ(state.pinnedDeviceUID(), std::nullopt);
  EXPECT_FALSE(state.launchAtLogin());
  EXPECT_EQ(state.lastError(), std::nullopt);
  EXPECT_FALSE(state.permissionDenied());
  EXPECT_FALSE(state.engine().isRunning());
  EXPECT_EQ(state.resolvedOutputUID(), "speakers");

  EXPECT_TRUE(h.memory.writes().empty());
  EXPECT_TRUE(h.memory.contents().empty());
  EXPECT_EQ(state.engine().dsp->targetGain.load(), 1.0f);
  EXPECT_FALSE(state.engine().dsp->eqEnabled.load());
}

// The setting comes from the login item service, not from the settings store. An item still
// waiting for approval counts as off. Each make() builds a new model, which reads the status
// afresh.
TEST_F(AppStateTest, LaunchAtLoginMirrorsTheServiceAtConstruction) {
  h.loginItems.currentStatus = services::kLoginItemEnabled;
  EXPECT_TRUE(h.make().launchAtLogin());
  h.loginItems.currentStatus = services::kLoginItemRequiresApproval;
  EXPECT_FALSE(h.make().launchAtLogin());
}

TEST_F(AppStateTest, StoredSettingsReachTheModelAndTheDspWithoutAWrite) {
  // Replaces the whole store before the model is made. Contents passed to the constructor do not
  // count as writes, so the log starts empty.
  h.memory = MemorySettingsStore({{"enabled", Value{true}},
                                  {"boostPercent", Value{250.0}},
                                  {"eqEnabled", Value{true}},
                                  {"bandGains", gainsValue(EQPreset::rock.gains)},
                                  {"presetName", Value{std::string("Rock")}},
                                  {"deviceMode", Value{std::string("pinned")}},
                                  {"pinnedDeviceUID", Value{std::string("usb-dac")}}});
  auto& state = h.make();
  EXPECT_FALSE(state.enabled()) << "every launch starts switched off";
  EXPECT_EQ(state.boostPercent(), 250.0);
  // 250 percent divided by 100.
  EXPECT_EQ(state.engine().dsp->targetGain.load(), 2.5f);
  EXPECT_TRUE(state.eqEnabled());
  EXPECT_TRUE(state.engine().dsp->eqEnabled.load());
  EXPECT_EQ(state.bandGains(), EQPreset::rock.gains);
  EXPECT_EQ(state.presetName(), "Rock");
  EXPECT_EQ(state.deviceMode(), DeviceMode::pinned);
  EXPECT_EQ(state.pinnedDeviceUID(), "usb-dac");
  EXPECT_EQ(state.resolvedOutputUID(), "speakers")
      << "an absent pinned device falls back to the default";
  EXPECT_TRUE(h.memory.writes().empty());
  // The store says enabled, yet loading must not even try to start the engine.
  EXPECT_EQ(h.startAttempts(), 0);

  // The first persist writes the switch as it is now: off.
  state.setPresetName("Rock");
  EXPECT_EQ(h.memory.writes(),
            persisted(false, 250, true, EQPreset::rock.gains, "Rock", "pinned", "usb-dac"));
}

TEST_F(AppStateTest, ANonFiniteStoredBoostKeepsUnityGain) {
  // JSON cannot hold these, but the model must not trust any store with them.
  for (double stored :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    // A fresh store and model for each value, so that a gain left by one cannot hide the failure
    // of the next.
    h.memory = MemorySettingsStore({{"boostPercent", Value{stored}}});
    auto& state = h.make();
    EXPECT_EQ(state.boostPercent(), 100.0) << stored;
    EXPECT_EQ(state.engine().dsp->targetGain.load(), 1.0f) << stored;
  }
}

TEST_F(AppStateTest, ABoostWithoutASaneGainLeavesTheLastGainInPlace) {
  auto& state = h.make();
  state.setBoostPercent(250);
  // The first two are not finite. 1e300 is, but its gain of 1e298 is far beyond the largest float,
  // about 3.4e38.
  for (double boost :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
    state.setBoostPercent(boost);
    // The gain from the last usable boost, 250 percent, stays in force: a bad value neither mutes
    // the sound nor resets it to 1.
    EXPECT_EQ(state.engine().dsp->targetGain.load(), 2.5f) << boost;
  }
  // Proves that the gain still follows the boost after the refused values.
  state.setBoostPercent(500);  // large but finite: no clamping
  EXPECT_EQ(state.engine().dsp->targetGain.load(), 5.0f);
  state.setBoostPercent(100);
  EXPECT_EQ(state.engine().dsp->targetGain.load(), 1.0f);
}

TEST_F(AppStateTest, EveryPersistedChangeWritesAllSevenKeysEvenWhenUnchanged) {
  auto& state = h.make();
  // What a persist writes when every setting is at its first-run value; each change below assigns
  // exactly that value.
  const auto defaults = persisted(false, 100, false, kZeros, "Flat", "followDefault", std::nullopt);
  auto twice = defaults;
  twice.insert(twice.end(), defaults.begin(), defaults.end());
  struct Change {
    const char* name;
    std::function<void()> assign;
    // A reference to one of the two vectors above, which outlive the table.
    const std::vector<Write>& writes;
  };
  const Change changes[] = {
      {"enabled", [&] { state.setEnabled(false); }, defaults},
      {"boostPercent", [&] { state.setBoostPercent(100); }, defaults},
      {"eqEnabled", [&] { state.setEqEnabled(false); }, defaults},
      {"bandGains", [&] { state.setBandGains(kZeros); }, defaults},
      {"presetName", [&] { state.setPresetName("Flat"); }, defaults},
      // Routing persists first, then the handler itself: two whole sets.
      {"deviceMode", [&] { state.setDeviceMode(DeviceMode::followDefault); }, twice},
      {"pinnedDeviceUID", [&] { state.setPinnedDeviceUID(std::nullopt); }, twice},
  };
  for (const auto& change : changes) {
    // Empties the log so that the comparison sees the writes of this one change.
    h.memory.clearWrites();
    change.assign();
    EXPECT_EQ(h.memory.writes(), change.writes) << change.name;
  }
  // Seven keys minus the removed one.
  EXPECT_EQ(h.memory.contents().size(), 6u);
  // The setter was given no UID, so its last write removes the key instead of storing an empty
  // value.
  EXPECT_FALSE(h.memory.objectForKey("pinnedDeviceUID"));
}

// Pinning sets two settings; done as one operation it saves them as a change
// of one would (not twice over), and routes once, on the device asked for.
TEST_F(AppStateTest, PinningADeviceSavesAndRoutesOnce) {
  auto& state = h.make();
  h.memory.clearWrites();
  state.pinDevice("headphones");
  const auto pinned = persisted(false, 100, false, kZeros, "Flat", "pinned",
                                std::optional<std::string>("headphones"));
  auto twice = pinned;
  twice.insert(twice.end(), pinned.begin(), pinned.end());
  // Both sets already hold the new mode together with the new UID, so no write pairs the pinned
  // mode with an old device.
  EXPECT_EQ(h.memory.writes(), twice);
  EXPECT_EQ(state.deviceMode(), DeviceMode::pinned);
  EXPECT_EQ(state.pinnedDeviceUID(), "headphones");

  h.memory.clearWrites();
  state.followDefaultDevice();
  EXPECT_EQ(state.deviceMode(), DeviceMode::followDefault);
  EXPECT_EQ(state.pinnedDeviceUID(), "headphones");  // kept for the next time
  // Fourteen writes, the same two sets of seven as for pinning.
  EXPECT_EQ(h.memory.writes().size(), twice.size());
}

// Goes through the settings that mirror the running system (the icon callback, launch at login and
// the permission flag), none of which belongs among the stored seven.
TEST_F(AppStateTest, LiveStatusNeverWritesTheStore) {
  auto& state = h.make();
  state.setIconRefresh([] {});
  state.setLaunchAtLogin(true);
  // With this status the model does ask for permission, so there is a request to answer.
  h.capture.status = 0;
  state.requestPermission();
  h.capture.answerOnAnotherThread(false);
  // The answer is merely queued by the other thread; the flag changes when the queue runs.
  h.queue.runPending();
  EXPECT_TRUE(state.permissionDenied());
  EXPECT_TRUE(h.memory.writes().empty());
}

TEST_F(AppStateTest, TheBoostReachesTheDspAsALinearGain) {
  auto& state = h.make();
  state.setBoostPercent(250);
  EXPECT_EQ(state.engine().dsp->targetGain.load(), 2.5f);
  // Below 100 percent the gain attenuates. 0.25 and 2.5 are exact in a float, so equality is a
  // fair test.
  state.setBoostPercent(25);
  EXPECT_EQ(state.engine().dsp->targetGain.load(), 0.25f);
}

TEST_F(AppStateTest, ObserversHearOnlyRealChangesButHandlersAlwaysRun) {
  auto& state = h.make();
  int boostNotices = 0, iconNotices = 0, errorNotices = 0;
  auto boost = state.observe(AppState::kBoostPercent, [&] { ++boostNotices; });
  auto icon = state.observe(AppState::kIconRefresh, [&] { ++iconNotices; });
  auto error = state.observe(AppState::kLastError, [&] { ++errorNotices; });

  // 100 is the value already set: observers stay silent, while the handler still persists its
  // seven keys.
  state.setBoostPercent(100);
  EXPECT_EQ(boostNotices, 0);
  EXPECT_EQ(h.memory.writes().size(), 7u) << "the handler ran all the same";
  state.setBoostPercent(150);
  EXPECT_EQ(boostNotices, 1);
  // NaN is unequal to itself, so a plain comparison would report a change each time. The move from
  // 150 to NaN counts once and the second NaN does not.
  state.setBoostPercent(std::nan(""));
  state.setBoostPercent(std::nan(""));
  EXPECT_EQ(boostNotices, 2) << "NaN after NaN is no change";

  state.setIconRefresh(nullptr);
  state.setIconRefresh(nullptr);
  EXPECT_EQ(iconNotices, 2) << "callbacks have no equality";

  // With its one device gone and the model told so, every start fails with the same text, which
  // the two calls below rely on.
  h.hal.removeDevice(10);
  h.deviceListChanged();
  state.setEnabled(true);
  state.setEnabled(true);
  EXPECT_EQ(errorNotices, 1) << "the same error text twice is one change";
}

TEST_F(AppStateTest, TrackingAViewOfTheResolvedDeviceFollowsItsInputs) {
  h.addDevice(11, "headphones");
  auto& state = h.make();
  int updates = 0;
  // The first function reads the view so that its inputs become known; the second runs when one of
  // them changes.
  auto subscription = obs::track([&] { (void)state.resolvedOutputUID(); }, [&] { ++updates; });
  state.setPinnedDeviceUID("headphones");
  state.setDeviceMode(DeviceMode::pinned);
  // One update for each setter. The UID counts even though it was set while the mode still
  // followed the default.
  EXPECT_EQ(updates, 2);
  h.makeDefault(11);
  // The pinned device was already the answer and stays so, but the view is still told: tracking
  // follows the inputs, not the result.
  EXPECT_EQ(updates, 3);
}

TEST_F(AppStateTest, ApplyingAPresetWithTheEqualiserOffSwitchesItOn) {
  auto& state = h.make();
  state.applyPreset(EQPreset::named("Rock"));
  EXPECT_EQ(state.presetName(), "Rock");
  EXPECT_EQ(state.bandGains(), EQPreset::rock.gains);
  EXPECT_TRUE(state.eqEnabled());
  EXPECT_TRUE(state.engine().dsp->eqEnabled.load());
  // The gains, the name and the switch are each saved by a set of seven writes, 21 in all.
  ASSERT_EQ(h.memory.writes().size(), 21u) << "three persists";
  // Looks at the last set alone, the one that must hold the finished state; earlier sets are
  // written while the preset is still being applied.
  EXPECT_EQ(
      std::vector<Write>(h.memory.writes().end() - 7, h.memory.writes().end()),
      persisted(false, 100, true, EQPreset::rock.gains, "Rock", "followDefault", std::nullopt));
}

TEST_F(AppStateTest, ApplyingAPresetWithTheEqualiserOnLeavesTheSwitchAlone) {
  auto& state = h.make();
  state.setEqEnabled(true);
  h.memory.clearWrites();
  int eqNotices = 0;
  auto eq = state.observe(AppState::kEqEnabled, [&] { ++eqNotices; });
  state.applyPreset(EQPreset::bassBoost);
  // Two sets of seven, one fewer than with the equaliser off, because the switch is not assigned
  // again.
  EXPECT_EQ(h.memory.writes().size(), 14u) << "two persists";
  EXPECT_EQ(eqNotices, 0);
  EXPECT_EQ(state.bandGains(), EQPreset::bassBoost.gains);
}

// --- Failed starts in the log --------------------------------------------------

// What a failed start leaves in the log: one error line with the text the panel
// shows, so `journalctl -p err` finds it.
// The guardian put the routing back while the process did not respond: off,
// with the error, logged; switching on again works and clears it.
TEST_F(AppStateTest, AnInterruptionSwitchesOffWithItsErrorAndOnAgainClearsIt) {
  auto& state = h.make();
  state.setEnabled(true);
  ASSERT_TRUE(state.engine().isRunning());
  // Taken after the start, since refreshes may have happened by then. The check below asks for
  // more than this, not for an exact count.
  const int refreshes = h.iconRefreshes;
  state.processingInterrupted();
  EXPECT_FALSE(state.enabled());
  EXPECT_FALSE(state.engine().isRunning());
  EXPECT_EQ(state.lastError(), "processing stopped: Thrummer was not responding");
  EXPECT_GT(h.iconRefreshes, refreshes);
  // Stops the test on an empty log, where back() would be undefined behaviour.
  ASSERT_FALSE(h.log->records().empty());
  EXPECT_EQ(h.log->records().back().level, logging::Level::error);
  EXPECT_EQ(h.log->records().back().message, "processing stopped: Thrummer was not responding");
  // The interruption must not leave the model stuck: a normal start brings the engine back and
  // removes the error text.
  state.setEnabled(true);
  EXPECT_TRUE(state.engine().isRunning());
  EXPECT_EQ(state.lastError(), std::nullopt);
}

TEST_F(AppStateTest, AFailedStartIsLoggedAsAnError) {
  // Collects everything above plain information, so a count of one also rules out stray warnings.
  const auto errors = [](const AppStateHarness& harness) {
    std::vector<logging::Record> out;
    for (const auto& record : harness.log->records())
      if (record.level != logging::Level::info) out.push_back(record);
    return out;
  };
  {
    AppStateHarness fresh;  // no device at all
    auto& state = fresh.make();
    state.setEnabled(true);
    ASSERT_EQ(state.lastError(), "No output device available.");
    const auto logged = errors(fresh);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, logging::Level::error);
    EXPECT_EQ(logged[0].category, "engine");
    // With no device there is no UID to name. The next block has one, and there the line starts
    // with outputUID=speakers.
    EXPECT_EQ(logged[0].message, "start failed: No output device available.");
  }
  {
    AppStateHarness fresh;
    fresh.addDevice(10, "speakers");
    fresh.hal.setDefaultOutputDevice(10);
    // Makes the next call of this name fail with -50, so the start gets as far as a real device
    // and breaks there.
    fresh.hal.failNext("AudioDeviceStart", -50);
    auto& state = fresh.make();
    state.setEnabled(true);
    // Must hold before the text is dereferenced below.
    ASSERT_TRUE(state.lastError());
    const auto logged = errors(fresh);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, logging::Level::error);
    // The log repeats the error shown to the user and puts the device in front, so the two texts
    // must stay in step.
    EXPECT_EQ(logged[0].message, "start failed: outputUID=speakers " + *state.lastError());
  }
  {
    AppStateHarness fresh;
    fresh.addDevice(10, "speakers");
    fresh.hal.setDefaultOutputDevice(10);
    auto& state = fresh.make();
    state.setEnabled(true);
    ASSERT_TRUE(state.engine().isRunning());
    EXPECT_TRUE(errors(fresh).empty()) << "a good start logs no error";
  }
}

// Without PipeWire answering, or with PulseAudio holding the applications'
// sound, a start says which and what to do (devices or not), and moves nothing.
TEST_F(AppStateTest, AStartWithoutPipeWireSaysWhyAndWhatToDo) {
  struct Case {
    // None stands for a backend that cannot tell which server runs; it is treated like a running
    // one.
    std::optional<std::uint32_t> server;
    bool withDevice;
    std::string error;  // empty: the start succeeds
  };
  const std::string noServer =
      "No PipeWire sound server is running: log out and back in, or run "
      "\u201Csystemctl --user start pipewire wireplumber\u201D.";
  const std::string pulse =
      "PulseAudio is the sound server, but Thrummer needs PipeWire: install the pipewire-audio "
      "package (it replaces PulseAudio), then log out and back in.";
  // The server is checked before the devices: with PulseAudio the message is the same whether a
  // device exists or not, and a missing device is named just when the server is no obstacle.
  const Case cases[] = {
      {hal::kSoundServerMissing, false, noServer},
      {hal::kSoundServerForeign, false, pulse},
      {hal::kSoundServerForeign, true, pulse},
      {hal::kSoundServerRunning, false, "No output device available."},
      {std::nullopt, false, "No output device available."},  // a backend that cannot tell
      {hal::kSoundServerRunning, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "server " << c.server.value_or(1) << ", device " << c.withDevice);
    AppStateHarness fresh;
    if (c.withDevice) {
      fresh.addDevice(10, "speakers");
      fresh.hal.setDefaultOutputDevice(10);
    }
    fresh.hal.setSoundServer(c.server);
    auto& state = fresh.make();
    state.setEnabled(true);
    if (c.error.empty()) {
      EXPECT_TRUE(state.engine().isRunning());
      EXPECT_FALSE(state.lastError());
      continue;
    }
    EXPECT_EQ(state.lastError(), c.error);
    EXPECT_FALSE(state.enabled());
    EXPECT_FALSE(state.engine().isRunning());
    const auto operations = fresh.hal.operations();
    // Counts calls to create the tap, an early step of a start. Finding none shows that the
    // refusal comes before any audio object is made.
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "AudioHardwareCreateProcessTap"), 0)
        << "nothing is set up for a start that cannot work";
  }
}

// --- Permission ---------------------------------------------------------------

TEST_F(AppStateTest, RequestingPermissionWhenAuthorisedAsksNothingAndKeepsTheFlag) {
  // Not authorised, plus a start that fails: together they set permissionDenied, the state this
  // test begins from.
  h.capture.status = 0;
  h.hal.failNext("AudioDeviceStart", -50);
  auto& state = h.make();
  state.setEnabled(true);
  ASSERT_TRUE(state.permissionDenied());
  h.capture.status = services::kCaptureAuthorized;  // granted in the system settings meanwhile
  state.requestPermission();
  // With access already granted there is nothing to ask, so no request may be waiting.
  EXPECT_EQ(h.capture.pendingRequests(), 0u);
  EXPECT_TRUE(state.permissionDenied()) << "only the next successful start clears it";
}

TEST_F(AppStateTest, ThePermissionAnswerHopsToTheMainThread) {
  h.capture.status = 0;
  auto& state = h.make();
  // The order matters: the flag starts false, a refusal makes it true, and the grant then makes it
  // false, so each answer changes something.
  for (const bool granted : {false, true}) {
    state.requestPermission();
    ASSERT_EQ(h.capture.pendingRequests(), 1u);
    const bool before = state.permissionDenied();
    h.capture.answerOnAnotherThread(granted);
    EXPECT_EQ(state.permissionDenied(), before) << "nothing touched the model off the main thread";
    // The other thread left exactly one task behind, which the next line runs on this thread.
    EXPECT_EQ(h.queue.pendingCount(), 1u);
    h.queue.runPending();
    EXPECT_EQ(state.permissionDenied(), !granted);
  }
}

TEST_F(AppStateTest, ThePermissionAnswerHoldsTheModelOnlyWeakly) {
  h.capture.status = 0;
  h.make().requestPermission();
  // Watches the model without owning it, so the reset below can show whether the pending request
  // holds a strong reference.
  std::weak_ptr<AppState> weak = h.state;
  h.state.reset();
  EXPECT_TRUE(weak.expired()) << "a pending request keeps nothing alive";
  h.capture.answerOnAnotherThread(true);
  // The count of one shows that the answer was still queued and run, so the path with no model
  // left is really taken.
  EXPECT_EQ(h.queue.runPending(), 1u);  // finds the model gone and does nothing
}

TEST_F(AppStateTest, TheDeviceCallbackHoldsTheModelOnlyWeakly) {
  h.make();
  std::weak_ptr<AppState> weak = h.state;
  // Keeps the device list alive beyond the model, as otherwise its callback would be gone before
  // it could be called.
  auto devices = h.state->devices().shared_from_this();
  h.state.reset();
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(devices->onChange());
  // The first parentheses fetch the callback and the second call it. It has to notice that the
  // model has gone and do nothing.
  devices->onChange()();  // a late device change after the model is gone
}

// --- Launch at login ----------------------------------------------------------

struct LoginCase {
  const char* name;
  // As the case names tell: 0 is off, 1 is on and 2 is waiting for approval.
  int statusBefore;
  bool on;
  std::optional<std::string> failure;  // of the call made, if one is made
  // The status the fake service takes on once a registration succeeds. A failed one leaves it
  // alone, which is why the failing case can carry 1 and still expect launch at login to be off.
  int statusAfterRegistering;
  std::vector<std::string> calls;
  bool launchAtLogin;
  std::optional<std::string> lastError;
};

// Each case starts with an unrelated engine error, then sets the switch and checks the calls made,
// the mirrored status and the error text. The status is what the service reports afterwards, not
// what was asked for.
TEST_F(AppStateTest, SetLaunchAtLoginCallsTheServiceOnlyWhenNeededAndMirrorsItsStatus) {
  const LoginCase cases[] = {
      {"on when off", 0, true, std::nullopt, 1, {"register"}, true, std::nullopt},
      {"on when already on", 1, true, std::nullopt, 1, {}, true, std::nullopt},
      {"off when on", 1, false, std::nullopt, 1, {"unregister"}, false, std::nullopt},
      {"off when already off", 0, false, std::nullopt, 1, {}, false, std::nullopt},
      {"on needing approval registers again and stays off",
       2,
       true,
       std::nullopt,
       2,
       {"register"},
       false,
       std::nullopt},
      {"registration fails",
       0,
       true,
       "Permission denied",
       1,
       {"register"},
       false,
       "Launch at login: Permission denied"},
      {"unregistration fails",
       1,
       false,
       "Read-only file system",
       1,
       {"unregister"},
       true,
       "Launch at login: Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppStateHarness fresh;
    fresh.loginItems.currentStatus = c.statusBefore;
    fresh.loginItems.statusAfterRegistering = c.statusAfterRegistering;
    // Both calls are set to fail, but a case makes just one of them, so a single text is enough.
    if (c.failure) {
      fresh.loginItems.registerFailure = services::ServiceError{*c.failure};
      fresh.loginItems.unregisterFailure = services::ServiceError{*c.failure};
    }
    auto& state = fresh.make();
    state.setEnabled(true);  // no device: leaves an engine error behind
    ASSERT_EQ(state.lastError(), "No output device available.");
    // Switching on has already persisted the settings. Clearing the log leaves the last check with
    // the writes of setLaunchAtLogin alone.
    fresh.memory.clearWrites();

    state.setLaunchAtLogin(c.on);
    EXPECT_EQ(fresh.loginItems.calls, c.calls);
    EXPECT_EQ(state.launchAtLogin(), c.launchAtLogin);
    // This holds even where no call is needed, as in "off when already off": the old engine error
    // is cleared all the same.
    EXPECT_EQ(state.lastError(), c.lastError) << "a success clears an earlier engine error too";
    EXPECT_TRUE(fresh.memory.writes().empty());
  }
}

}  // namespace
