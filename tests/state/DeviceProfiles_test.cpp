// SPDX-License-Identifier: GPL-3.0-or-later
// Settings per output device: remembered where they were set, applied when
// another device resolves, stored, and nothing of it while the switch is off.

// GCC 12 reports the moved-from alternatives of a nested std::variant as
// maybe uninitialised when building the stored values below; a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include "state/AppStateHarness.h"

namespace {

using state::AppState;
using state::DeviceMode;
using state::EQPreset;
using testsupport::AppStateHarness;

struct Seen {
  double boost;
  bool eq;
  std::vector<double> gains;
  std::string preset;
};
void expectSeen(const AppState& s, const Seen& e, const char* where) {
  EXPECT_EQ(s.boostPercent(), e.boost) << where;
  EXPECT_EQ(s.eqEnabled(), e.eq) << where;
  EXPECT_EQ(s.bandGains(), e.gains) << where;
  EXPECT_EQ(s.presetName(), e.preset) << where;
  EXPECT_EQ(s.engine().dsp->targetGain.load(), float(e.boost / 100)) << where;
  EXPECT_EQ(s.engine().dsp->eqEnabled.load(), e.eq) << where;
}

class DeviceProfiles : public ::testing::Test {
 protected:
  DeviceProfiles() {
    h.addDevice(10, "speakers");
    h.addDevice(11, "headphones");
    h.hal.setDefaultOutputDevice(10);
  }
  AppStateHarness h;
};

TEST_F(DeviceProfiles, EachDeviceGetsItsOwnSettingsBackAndTheyPersist) {
  AppState& s = h.make();
  s.setBoostPercent(150);
  s.setRememberPerDevice(true);
  s.setEnabled(true);
  ASSERT_EQ(s.engine().currentOutputUID(), "speakers");

  // A device seen for the first time keeps what plays.
  s.setPinnedDeviceUID("headphones");
  s.setDeviceMode(DeviceMode::pinned);
  ASSERT_EQ(s.engine().currentOutputUID(), "headphones");
  expectSeen(s, {150, false, EQPreset::flat.gains, "Flat"}, "headphones, first time");
  s.setBoostPercent(80);
  s.applyPreset(EQPreset::rock);

  s.setDeviceMode(DeviceMode::followDefault);
  ASSERT_EQ(s.engine().currentOutputUID(), "speakers");
  expectSeen(s, {150, false, EQPreset::flat.gains, "Flat"}, "back on the speakers");

  // The default moves: processing follows, and so do the settings.
  h.makeDefault(11);
  ASSERT_EQ(s.engine().currentOutputUID(), "headphones");
  expectSeen(s, {80, true, EQPreset::rock.gains, "Rock"}, "the default moved");

  // Unplugged: the speakers take over with their settings.
  h.unplug(11);
  h.makeDefault(10);
  ASSERT_EQ(s.engine().currentOutputUID(), "speakers");
  expectSeen(s, {150, false, EQPreset::flat.gains, "Flat"}, "headphones unplugged");

  // Stored, and read back by the next launch - on the device that resolves
  // then, without writing anything at construction.
  ASSERT_TRUE(h.memory.objectForKey("deviceProfiles"));
  EXPECT_EQ(h.memory.objectForKey("rememberPerDevice"), defaults::Value{true});
  h.state.reset();
  h.plug(11, "headphones");
  h.hal.setDefaultOutputDevice(11);
  h.memory.clearWrites();
  AppState& again = h.make();
  EXPECT_TRUE(again.rememberPerDevice());
  expectSeen(again, {80, true, EQPreset::rock.gains, "Rock"}, "next launch on the headphones");
  EXPECT_TRUE(h.memory.writes().empty());
  ASSERT_TRUE(again.deviceProfile("speakers"));
  EXPECT_EQ(again.deviceProfile("speakers")->boostPercent, 150);
}

TEST_F(DeviceProfiles, OffItIsTodaysBehaviourAndTheProfilesWait) {
  AppState& s = h.make();
  s.setRememberPerDevice(true);
  s.setBoostPercent(150);
  s.setPinnedDeviceUID("headphones");
  s.setDeviceMode(DeviceMode::pinned);
  s.setBoostPercent(60);
  s.setRememberPerDevice(false);
  EXPECT_FALSE(h.memory.objectForKey("rememberPerDevice"));
  const auto profiles = h.memory.objectForKey("deviceProfiles");
  ASSERT_TRUE(profiles);

  h.memory.clearWrites();
  s.setDeviceMode(DeviceMode::followDefault);
  EXPECT_EQ(s.boostPercent(), 60) << "off: a device change leaves the settings alone";
  // applyRouting and the handler each persist, as ever: the seven keys twice.
  EXPECT_EQ(h.memory.writes().size(), 14u) << "off: only the seven keys";
  s.setBoostPercent(70);
  EXPECT_EQ(h.memory.objectForKey("deviceProfiles"), profiles) << "kept as they were";

  // On again: the current settings become the resolved device's.
  s.setRememberPerDevice(true);
  EXPECT_EQ(s.boostPercent(), 70);
  EXPECT_EQ(s.deviceProfile("speakers")->boostPercent, 70);
  s.setPinnedDeviceUID("headphones");
  s.setDeviceMode(DeviceMode::pinned);
  EXPECT_EQ(s.boostPercent(), 60);
}

TEST_F(DeviceProfiles, UnusableStoredProfilesAreKeptAndIgnored) {
  defaults::Object stored;
  defaults::Object good;
  good.push_back({"boostPercent", defaults::Value{120.0}});
  good.push_back({"eqEnabled", defaults::Value{true}});
  defaults::Array gains;
  for (int i = 0; i < 10; ++i) gains.push_back(defaults::Value{1.0});
  good.push_back({"bandGains", defaults::Value{gains}});
  good.push_back({"presetName", defaults::Value{std::string("Mine")}});
  stored.push_back({"speakers", defaults::Value{good}});
  stored.push_back({"headphones", defaults::Value{std::string("loud")}});
  h.memory.setObject(defaults::Value{stored}, "deviceProfiles");
  h.memory.setBool(true, "rememberPerDevice");
  AppState& s = h.make();
  EXPECT_EQ(s.boostPercent(), 120);
  EXPECT_EQ(s.presetName(), "Mine");
  EXPECT_FALSE(s.deviceProfile("headphones"));
  s.setBoostPercent(130);
  const auto written = h.memory.objectValueForKey("deviceProfiles");
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 2u);
  EXPECT_EQ((*written)[1], stored[1]) << "the unusable entry is written back as it was";
}

// The remembered devices are capped: one more forgets the one that resolved
// least recently, not the oldest one added.
TEST_F(DeviceProfiles, OneDeviceMoreThanTheCapForgetsTheLeastRecentlyUsed) {
  AppState& s = h.make();
  s.setRememberPerDevice(true);  // "speakers", the default, is the first
  s.setDeviceMode(DeviceMode::pinned);
  const auto uid = [](std::size_t i) { return "device-" + std::to_string(i); };
  for (std::size_t i = 1; i < AppState::kMaxDeviceProfiles; ++i) {
    h.plug(hal::AudioObjectID(100 + i), uid(i));
    s.setPinnedDeviceUID(uid(i));
    s.setBoostPercent(double(100 + i));
  }
  ASSERT_TRUE(s.deviceProfile("speakers"));
  s.setPinnedDeviceUID("speakers");  // used again: now device-1 is the least recent
  EXPECT_EQ(s.boostPercent(), 100);
  h.plug(500, "one-more");
  s.setPinnedDeviceUID("one-more");
  EXPECT_TRUE(s.deviceProfile("speakers"));
  EXPECT_FALSE(s.deviceProfile(uid(1)));
  EXPECT_TRUE(s.deviceProfile(uid(2)));
  EXPECT_EQ(s.deviceProfile("one-more")->boostPercent, 100);
  EXPECT_EQ(h.memory.objectValueForKey("deviceProfiles")->size(), AppState::kMaxDeviceProfiles);
}

}  // namespace
