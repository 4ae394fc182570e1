// SPDX-License-Identifier: GPL-3.0-or-later
// The model over the real settings file: what a hand-edited or damaged
// settings.json in $XDG_CONFIG_HOME loads as, and what a change writes back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/defaults/JsonSettingsStore.h"
#include "state/AppStateHarness.h"
#include "state/EQPreset.h"
#include "state/UserPresets.h"
#include "support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using state::DeviceMode;
using state::EQPreset;
using testsupport::AppStateHarness;

// Ten zero gains, one for each equaliser band. It has to stay above the load table: objects in one
// source file are initialised in order of definition, and each row of that table copies this
// vector through the defaults of the struct below.
const std::vector<double> kZeros(10, 0.0);

// The model after loading a file; unset fields keep their first-run defaults.
struct Loaded {
  double boostPercent = 100;
  bool eqEnabled = false;
  std::vector<double> bandGains = kZeros;
  std::string presetName = "Flat";
  DeviceMode deviceMode = DeviceMode::followDefault;
  std::optional<std::string> pinnedDeviceUID;
  // The boost as the factor the engine's DSP holds, boostPercent / 100, so 100 gives 1.0 and 180
  // gives 1.8. It is compared exactly as a float, and a row that changes the boost must set both
  // fields.
  float targetGain = 1.0f;
  bool setAside = false;  // the file was unusable and was moved aside
};

// One file and the model expected from it. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no settings file at all
  Loaded expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

// Starts from the first-run defaults and lets the callback alter them, so a table row states just
// the fields in which its file makes a difference.
Loaded with(std::function<void(Loaded&)> change) {
  Loaded loaded;
  change(loaded);
  return loaded;
}

// The rows show two ways of handling bad input. A value of the wrong kind costs that one setting,
// which keeps its default. Text that cannot be read as a JSON object costs the whole file: with
// 1e999 next to a valid "eqEnabled": true, the equaliser stays off too, because nothing is taken
// from a file that was set aside. Numbers of the right kind are not limited, so a boost of 500
// becomes a gain of 5.0.
const LoadCase kLoadCases[] = {
    {"NoFile", std::nullopt, {}},
    {"EmptyObject", "{}", {}},
    {"EverySetting",
     R"({"enabled": false, "boostPercent": 180, "eqEnabled": true, "bandGains": [5, 4, 3, 1, -1, -1, 1, 3, 4, 4],
         "presetName": "Rock", "deviceMode": "pinned", "pinnedDeviceUID": "usb-dac"})",
     with([](Loaded& l) {
       // Literal gains: the preset table may not be built yet while this one is.
       l.boostPercent = 180, l.eqEnabled = true, l.bandGains = {5, 4, 3, 1, -1, -1, 1, 3, 4, 4},
       l.presetName = "Rock";
       l.deviceMode = DeviceMode::pinned, l.pinnedDeviceUID = "usb-dac", l.targetGain = 1.8f;
     })},
    {"StoredEnabledIsNotRead", R"({"enabled": true})", {}},
    {"BoostAbsentButEqualiserOn", R"({"eqEnabled": true})",
     with([](Loaded& l) { l.eqEnabled = true; })},
    {"Boost500IsNotClamped", R"({"boostPercent": 500})",
     with([](Loaded& l) { l.boostPercent = 500, l.targetGain = 5.0f; })},
    {"BoostBelowTheSliderIsKept", R"({"boostPercent": 0})",
     with([](Loaded& l) { l.boostPercent = 0, l.targetGain = 0.0f; })},
    {"BoostAsTextIsIgnored", R"({"boostPercent": "150"})", {}},
    {"BoostAsBooleanIsIgnored", R"({"boostPercent": true})", {}},
    {"BoostInfinityAsTextIsIgnored", R"({"boostPercent": "Infinity"})", {}},
    {"BoostNullIsIgnored", R"({"boostPercent": null})", {}},
    {"BoostTooLargeForADoubleSetsTheFileAside", R"({"boostPercent": 1e999, "eqEnabled": true})",
     with([](Loaded& l) { l.setAside = true; })},
    {"EqualiserAsNumberReadsAsBoolean", R"({"eqEnabled": 1})",
     with([](Loaded& l) { l.eqEnabled = true; })},
    {"EqualiserAsTextReadsAsOff", R"({"eqEnabled": "yes"})", {}},
    {"NineBandsAreIgnored", R"({"bandGains": [1, 1, 1, 1, 1, 1, 1, 1, 1]})", {}},
    {"ElevenBandsAreIgnored", R"({"bandGains": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]})", {}},
    {"ABandAsTextIgnoresAll", R"({"bandGains": [1, 1, 1, "1", 1, 1, 1, 1, 1, 1]})", {}},
    {"ABandAsBooleanIgnoresAll", R"({"bandGains": [1, 1, 1, true, 1, 1, 1, 1, 1, 1]})", {}},
    {"ANullBandIgnoresAll", R"({"bandGains": [1, 1, 1, null, 1, 1, 1, 1, 1, 1]})", {}},
    {"BandsNotAnArrayAreIgnored", R"({"bandGains": "flat"})", {}},
    {"BandGainsAreNotRangeTested", R"({"bandGains": [40, -40, 0, 0, 0, 0, 0, 0, 0, 0.5]})",
     with([](Loaded& l) { l.bandGains = {40, -40, 0, 0, 0, 0, 0, 0, 0, 0.5}; })},
    {"PresetNameAsNumberFallsBackToFlat", R"({"presetName": 7})", {}},
    {"UnknownPresetNameIsKeptAsALabel", R"({"presetName": "My Mix"})",
     with([](Loaded& l) { l.presetName = "My Mix"; })},
    {"DeviceModeInTheWrongCaseIsIgnored", R"({"deviceMode": "Pinned"})", {}},
    {"UnknownDeviceModeIsIgnored", R"({"deviceMode": "followdefault"})", {}},
    {"PinnedUIDAsNumberIsNone", R"({"deviceMode": "pinned", "pinnedDeviceUID": 42})",
     with([](Loaded& l) { l.deviceMode = DeviceMode::pinned; })},
    {"TopLevelArraySetsTheFileAside", R"([{"boostPercent": 200}])",
     with([](Loaded& l) { l.setAside = true; })},
    {"TruncatedFileSetsTheFileAside", R"({"boostPercent": 200, "eqEn)",
     with([](Loaded& l) { l.setAside = true; })},
};

// Each test builds its store as a local variable, while the model lives on in the harness and uses
// that store. The tests therefore reset h.state before the store goes out of scope; a new test has
// to do the same.
class AppStateSettingsFile : public ::testing::Test {
 protected:
  fs::path file() const { return config / "thrummer" / "settings.json"; }

  // The order of these members matters: xdg is initialised from the path of config, and the
  // harness, being last, is destroyed first.
  testsupport::TempDirectory config;
  testsupport::ScopedEnvironment xdg{"XDG_CONFIG_HOME", config.path().string()};
  AppStateHarness h;
};

class AppStateLoad : public AppStateSettingsFile, public ::testing::WithParamInterface<LoadCase> {};

// The file must be in place before the store and the model are built. The main queue is never run
// here, so everything checked below was loaded synchronously during construction.
TEST_P(AppStateLoad, LoadsWhatTheFileHolds) {
  const LoadCase& c = GetParam();
  if (c.file) testsupport::writeFile(file(), *c.file);
  defaults::JsonSettingsStore store(h.queue);  // the standard path under XDG_CONFIG_HOME
  // Stops the case if the store resolved to another path, since the later checks on file() would
  // then say nothing about what the store did.
  ASSERT_EQ(store.path(), file());
  auto& state = h.make(store);

  const Loaded& e = c.expected;
  // Holds for every row, including the one that stores "enabled": true: processing is off after
  // each load.
  EXPECT_FALSE(state.enabled());
  EXPECT_EQ(state.boostPercent(), e.boostPercent);
  EXPECT_EQ(state.eqEnabled(), e.eqEnabled);
  EXPECT_EQ(state.bandGains(), e.bandGains);
  EXPECT_EQ(state.presetName(), e.presetName);
  EXPECT_EQ(state.deviceMode(), e.deviceMode);
  EXPECT_EQ(state.pinnedDeviceUID(), e.pinnedDeviceUID);
  // The model's own getters are not enough: the loaded boost and equaliser switch must also have
  // reached the values the DSP reads, without any setter being called.
  EXPECT_EQ(state.engine().dsp->targetGain.load(), e.targetGain);
  EXPECT_EQ(state.engine().dsp->eqEnabled.load(), e.eqEnabled);

  // Loading writes nothing, and a damaged file survives next to the new one.
  EXPECT_FALSE(store.hasPendingChanges());
  // Counts both the jobs ready to run and the delayed ones, so a flush merely scheduled for later
  // would fail the test as well.
  EXPECT_EQ(h.queue.pendingCount() + h.queue.scheduledCount(), 0u);
  // Three outcomes follow. A file set aside keeps its exact text under the new path and is gone
  // from the old one; an accepted file stays byte for byte as it was, ignored values included;
  // with no file, none is created.
  EXPECT_EQ(store.setAsidePath().has_value(), e.setAside);
  if (e.setAside) {
    EXPECT_EQ(testsupport::readFile(*store.setAsidePath()), *c.file);
    EXPECT_FALSE(fs::exists(file()));
  } else if (c.file) {
    EXPECT_EQ(testsupport::readFile(file()), *c.file);
  } else {
    EXPECT_FALSE(fs::exists(file())) << "a first run leaves the store empty";
  }
  h.state.reset();  // before the store it uses
}

INSTANTIATE_TEST_SUITE_P(Files, AppStateLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One setter call persists the model's whole state, not just the value that changed. That is why
// the stored "enabled": true turns into false and 140 is written as 140.0, although the test
// touches neither.
TEST_F(AppStateSettingsFile, AChangeWritesAllSevenKeysAndKeepsUnknownOnes) {
  testsupport::writeFile(
      file(),
      R"({"windowNote": "mine", "enabled": true, "boostPercent": 140, "pinnedDeviceUID": "dac"})");
  {
    defaults::JsonSettingsStore store(h.queue);
    auto& state = h.make(store);
    state.setEqEnabled(true);
    // Moves the manual clock forward by exactly the flush delay, so the write comes from the
    // store's own scheduled job and not from an explicit flush or the destructor.
    h.queue.advance(defaults::JsonSettingsStore::kDefaultFlushDelay);
    EXPECT_FALSE(store.hasPendingChanges());
    h.state.reset();
  }
  // ordered_json keeps the keys in file order, so comparing the dumps checks the order too: keys
  // already present hold their places and new ones are appended.
  const auto json = ordered_json::parse(testsupport::readFile(file()));
  EXPECT_EQ(
      json.dump(),
      R"({"windowNote":"mine","enabled":false,"boostPercent":140.0,"pinnedDeviceUID":"dac","eqEnabled":true,)"
      R"("bandGains":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"presetName":"Flat","deviceMode":"followDefault"})");
}

TEST_F(AppStateSettingsFile, ClearingThePinnedDeviceRemovesItsKey) {
  testsupport::writeFile(file(), R"({"pinnedDeviceUID": "dac"})");
  defaults::JsonSettingsStore store(h.queue);
  auto& state = h.make(store);
  state.setPinnedDeviceUID(std::nullopt);
  ASSERT_TRUE(store.flush());
  const auto json = ordered_json::parse(testsupport::readFile(file()));
  // Six of the seven keys are left. An unset device is expressed by the absence of its key, not by
  // a null.
  EXPECT_EQ(json.size(), 6u);
  EXPECT_FALSE(json.contains("pinnedDeviceUID"));
  h.state.reset();
}

TEST_F(AppStateSettingsFile, TodaysFileRoundTripsAndUserPresetsTravelBesideIt) {
  const std::string today =
      R"({"enabled":false,"boostPercent":180.0,"eqEnabled":true,"bandGains":[5.0,4.0,3.0,1.0,-1.0,-1.0,1.0,3.0,4.0,4.0],)"
      R"("presetName":"Rock","deviceMode":"pinned","pinnedDeviceUID":"usb-dac"})";
  testsupport::writeFile(file(), today);
  {
    defaults::JsonSettingsStore store(h.queue);
    auto& state = h.make(store);
    // Setting the same value still persists, which forces a full rewrite. Parsing and dumping the
    // result removes the pretty-printing, so it can be compared with the compact text.
    state.setBoostPercent(state.boostPercent());  // a persist that changes nothing
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(ordered_json::parse(testsupport::readFile(file())).dump(), today);

    // An empty optional means success; a refusal returns the problem as text. The preset takes the
    // current gains, here those of Rock, and its name becomes the label in place of "Rock". The
    // store's destructor writes it out at the end of the block.
    ASSERT_EQ(state.saveUserPreset("Desk"), std::nullopt);
    h.state.reset();
  }
  const auto json = ordered_json::parse(testsupport::readFile(file()));
  EXPECT_EQ(json["presetName"], "Desk");
  EXPECT_EQ(json["userPresets"].dump(),
            R"([{"name":"Desk","bandGains":[5.0,4.0,3.0,1.0,-1.0,-1.0,1.0,3.0,4.0,4.0]}])");
  defaults::JsonSettingsStore store(h.queue);
  auto& state = h.make(store);
  ASSERT_EQ(state.userPresets().size(), 1u);
  EXPECT_EQ(state.userPresets()[0], (EQPreset{"Desk", {5, 4, 3, 1, -1, -1, 1, 3, 4, 4}}));
  EXPECT_EQ(state.presetName(), "Desk");
  h.state.reset();
}

// Every list at its cap, every text and number at its longest form in JSON:
// names of 64 four-byte characters, device UIDs of control characters (six
// bytes each once escaped), numbers of 24 characters. The file this writes is
// the largest the model can produce; it must load back whole.
TEST_F(AppStateSettingsFile, TheLargestFileTheModelWritesLoadsBackWhole) {
  // A sign, 17 digits, the point and "e-308" make 24 characters. The value serves as both boost
  // and gain, and the equality checks after the reload also show that it survives the text form
  // without losing a bit.
  const double longest = -2.2250738585072014e-308;  // "-2.2250738585072014e-308"
  const std::vector<double> gains(10, longest);
  // 62 characters U+10000 + 4096 · (i / 64 % 64) …, then two that make it distinct.
  const auto fourByteName = [](std::size_t i) {
    // Encodes the four-byte form only, so it is valid for code points from U+10000 up: U+10400
    // becomes F0 90 90 80. A name of 64 such characters takes 256 bytes.
    const auto utf8 = [](char32_t c) {
      return std::string{char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)),
                         char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    };
    std::string name;
    // The first 62 characters are the same for every preset; the last two carry the index in base
    // 64. For i = 130 they are U+10402 and U+10402, as 130 / 64 and 130 % 64 are both 2. Names are
    // distinct for i below 4096.
    for (int k = 0; k < 62; ++k) name += utf8(0x10400);
    return name + utf8(0x10400 + char32_t(i / 64)) + utf8(0x10400 + char32_t(i % 64));
  };
  const auto controlUID = [](std::size_t i) {
    std::string uid(state::AppState::kMaxStoredUIDBytes, '\x01');
    // The index in base 31, plus one, keeps both bytes non-zero and the second below 0x20. For i =
    // 30 they are 1 and 31, for i = 31 they are 2 and 1.
    uid[0] = char(1 + i / 31), uid[1] = char(1 + i % 31);
    return uid;
  };
  // All presets but the last from a file (saving each in turn costs
  // quadratic time), the last one saved.
  ordered_json presets = ordered_json::array();
  // Stops one short of the cap, leaving room for the preset saved through the model below.
  for (std::size_t i = 0; i + 1 < state::kMaxUserPresets; ++i)
    presets.push_back({{"name", fourByteName(i)}, {"bandGains", gains}});
  testsupport::writeFile(file(), ordered_json{{"userPresets", presets}}.dump());
  std::uintmax_t size = 0;
  {
    defaults::JsonSettingsStore store(h.queue);
    auto& state = h.make(store);
    ASSERT_EQ(state.userPresets().size(), state::kMaxUserPresets - 1);
    state.setBoostPercent(longest);
    state.setBandGains(gains);
    state.setEqEnabled(true);
    ASSERT_EQ(state.saveUserPreset(fourByteName(state::kMaxUserPresets - 1)), std::nullopt);
    // At the cap the two ways of adding refuse differently: saving returns the problem text,
    // adding returns an empty name. The size check confirms that neither dropped an existing
    // preset to make room.
    EXPECT_EQ(state.saveUserPreset("One more"), state::tooManyPresetsProblem());
    EXPECT_EQ(state.addUserPreset(EQPreset{"One more", gains}), "");
    EXPECT_EQ(state.userPresets().size(), state::kMaxUserPresets);
    // One device more than are remembered, each resolving in turn with the
    // settings above (the last preset's name as the label), the last pinned.
    state.setRememberPerDevice(true);
    // The bound is inclusive, so one device more than the cap is used and device 0 is forgotten.
    // Each device is plugged in before it is pinned, because a profile is remembered for a device
    // that resolves.
    for (std::size_t i = 0; i <= state::AppState::kMaxDeviceProfiles; ++i) {
      h.plug(hal::AudioObjectID(100 + i), controlUID(i));
      state.setPinnedDeviceUID(controlUID(i));
      state.setDeviceMode(DeviceMode::pinned);
    }
    ASSERT_FALSE(state.deviceProfile(controlUID(0))) << "the least recently used went";
    // The application list full of the names that cost the most JSON.
    for (std::size_t i = 0; i < state::kMaxAppListEntries; ++i) {
      // A quotation mark takes two bytes in JSON once escaped. The two leading letters make the
      // names distinct, since a repeated name would not lengthen the list: i = 27 starts with
      // "bb".
      std::string name(state::kMaxAppIdentifierBytes, '"');
      name[0] = char('a' + i / 26), name[1] = char('a' + i % 26);
      ASSERT_EQ(state.addToAppList(name), std::nullopt) << i;
    }
    EXPECT_TRUE(state.addToAppList("one more").has_value());
    ASSERT_TRUE(store.flush());
    size = fs::file_size(file());
    EXPECT_EQ(testsupport::readFile(file()).substr(0, 4), "{\n  ") << "still pretty-printed";
    h.state.reset();
  }
  RecordProperty("bytes", std::to_string(size));
  std::printf("largest settings file: %ju bytes (%.0f %% of the %zu read)\n", size,
              100.0 * double(size) / double(defaults::JsonSettingsStore::kMaxFileBytes),
              defaults::JsonSettingsStore::kMaxFileBytes);
  // Ties the model's caps to the store's read limit. Raising a cap, or lengthening what a profile
  // or preset stores, can push the file past what the store reads back, and this check then fails.
  EXPECT_LE(size, defaults::JsonSettingsStore::kMaxFileBytes);

  defaults::JsonSettingsStore store(h.queue);
  EXPECT_FALSE(store.setAsidePath());
  auto& state = h.make(store);
  EXPECT_EQ(state.boostPercent(), longest);
  EXPECT_EQ(state.bandGains(), gains);
  ASSERT_EQ(state.userPresets().size(), state::kMaxUserPresets);
  for (std::size_t i = 0; i < state::kMaxUserPresets; ++i)
    EXPECT_EQ(state.userPresets()[i], (EQPreset{fourByteName(i), gains})) << i;
  EXPECT_EQ(state.presetName(), fourByteName(state::kMaxUserPresets - 1));
  EXPECT_TRUE(state.rememberPerDevice());
  EXPECT_EQ(state.appList().size(), state::kMaxAppListEntries);
  EXPECT_EQ(state.pinnedDeviceUID(), controlUID(state::AppState::kMaxDeviceProfiles));
  // Starts at 1 because device 0 was forgotten; the remaining profiles fill the cap exactly.
  for (std::size_t i = 1; i <= state::AppState::kMaxDeviceProfiles; ++i) {
    const auto profile = state.deviceProfile(controlUID(i));
    ASSERT_TRUE(profile) << i;
    EXPECT_EQ(profile->bandGains, gains);
    EXPECT_EQ(profile->presetName, fourByteName(state::kMaxUserPresets - 1));
  }
  h.state.reset();
}

// Texts no preset name could be, and UIDs no device has, stay out of the
// model's copies (a label is copied into every device profile).
TEST_F(AppStateSettingsFile, OverlongLabelsAndUIDsAreNotCopied) {
  // One byte over the limit, while the labels in the file have 65 characters against the 64 a
  // preset name may have. Both test the first length that is refused.
  const std::string longUID(state::AppState::kMaxStoredUIDBytes + 1, 'u');
  testsupport::writeFile(
      file(), R"({"presetName": ")" + std::string(65, 'x') + R"(", "rememberPerDevice": true,)" +
                  R"("deviceProfiles": {"speakers": {"boostPercent": 120, "eqEnabled": true,)" +
                  R"("bandGains": [0,0,0,0,0,0,0,0,0,0], "presetName": ")" + std::string(65, 'y') +
                  R"("}}})");
  h.addDevice(10, "speakers");
  h.addDevice(11, longUID);
  // The default must be set before the model is built, so that "speakers" resolves during loading
  // and its stored profile is considered at once.
  h.hal.setDefaultOutputDevice(10);
  defaults::JsonSettingsStore store(h.queue);
  auto& state = h.make(store);
  EXPECT_EQ(state.presetName(), "Flat");
  EXPECT_EQ(state.boostPercent(), 100) << "the profile with the overlong label is not applied";
  state.setPinnedDeviceUID(longUID);
  state.setDeviceMode(DeviceMode::pinned);
  // A device with this UID does exist and is pinned, so it is the length alone that keeps it out
  // of the profiles and, below, out of the file.
  EXPECT_FALSE(state.deviceProfile(longUID));
  ASSERT_TRUE(store.flush());
  const auto json = ordered_json::parse(testsupport::readFile(file()));
  EXPECT_FALSE(json.contains("pinnedDeviceUID"));
  EXPECT_EQ(json["deviceProfiles"].size(), 1u) << "the unusable profile kept as it was";
  EXPECT_EQ(json["deviceProfiles"]["speakers"]["presetName"], std::string(65, 'y'));
  h.state.reset();
}

TEST_F(AppStateSettingsFile, SettingsSurviveARestart) {
  {
    defaults::JsonSettingsStore store(h.queue);
    auto& state = h.make(store);
    // Applying a preset also switches the equaliser on; no other call here does, yet eqEnabled is
    // expected to be true after the restart.
    state.applyPreset(EQPreset::vocal);
    state.setBoostPercent(220);
    // No device with this UID was added to the simulated HAL. The pin is stored and reloaded all
    // the same, so a choice outlasts the absence of its device.
    state.setPinnedDeviceUID("headphones");
    state.setDeviceMode(DeviceMode::pinned);
    h.state.reset();
  }  // the store's destructor flushes: no main-loop turn needed
  defaults::JsonSettingsStore store(h.queue);
  auto& state = h.make(store);
  EXPECT_EQ(state.presetName(), "Vocal");
  EXPECT_EQ(state.bandGains(), EQPreset::vocal.gains);
  EXPECT_TRUE(state.eqEnabled());
  EXPECT_EQ(state.boostPercent(), 220.0);
  EXPECT_EQ(state.deviceMode(), DeviceMode::pinned);
  EXPECT_EQ(state.pinnedDeviceUID(), "headphones");
  h.state.reset();
}

}  // namespace

namespace {

struct AppListCase {
  const char* name;
  const char* file;
  std::vector<std::string> list;  // what the model takes
  state::AppListMode mode;
  // The file after adding "newcomer": what was stored, unusable entries kept
  // after the names, the mode as it stood (an unknown one left alone).
  const char* afterAdd;
};

// In the row of hostile entries the first "ok" is taken. The number, the empty text, the name with
// a control character, the repeated "ok" and the object are not, and follow "newcomer" in their
// old order. Numbers come back as doubles, so 7 is written as 7.0. A value that is no list at all
// is replaced when a name is added.
const AppListCase kAppListCases[] = {
    {"missing keys", "{}", {}, state::AppListMode::exclude, R"(["newcomer"])"},
    {"empty list", R"({"appList": []})", {}, state::AppListMode::exclude, R"(["newcomer"])"},
    {"names and a mode",
     R"({"appList": ["voicecall", "daw"], "appListMode": "only"})",
     {"voicecall", "daw"},
     state::AppListMode::only,
     R"(["voicecall","daw","newcomer"])"},
    {"hostile entries one by one",
     R"({"appList": ["ok", 7, "", "bad\u0007bell", "ok", {"x": 1}], "appListMode": "everything"})",
     {"ok"},
     state::AppListMode::exclude,
     R"(["ok","newcomer",7.0,"","bad\u0007bell","ok",{"x":1.0}])"},
    {"not a list at all",
     R"({"appList": "voicecall"})",
     {},
     state::AppListMode::exclude,
     R"(["newcomer"])"},
};

class AppListSettings : public AppStateSettingsFile,
                        public ::testing::WithParamInterface<AppListCase> {};

TEST_P(AppListSettings, LoadsWhatItCanAndKeepsTheRest) {
  const AppListCase& c = GetParam();
  testsupport::writeFile(file(), c.file);
  const auto original = ordered_json::parse(c.file);
  defaults::JsonSettingsStore store(h.queue);
  auto& state = h.make(store);
  EXPECT_EQ(state.appList(), c.list);
  EXPECT_EQ(state.appListMode(), c.mode);
  // Unchanged, the list is not rewritten: neither key appears where it was not.
  state.setBoostPercent(150);
  // This flush follows an unrelated change, so it shows whether persisting the seven basic keys
  // would also create list keys the file never had.
  ASSERT_TRUE(store.flush());
  auto json = ordered_json::parse(testsupport::readFile(file()));
  EXPECT_EQ(json.contains("appList"), original.contains("appList"));
  EXPECT_EQ(json.contains("appListMode"), original.contains("appListMode"));

  ASSERT_EQ(state.addToAppList("newcomer"), std::nullopt);
  ASSERT_TRUE(store.flush());
  json = ordered_json::parse(testsupport::readFile(file()));
  // The expected text goes through the same parse and dump, so only content and order count, not
  // spacing or the way a character is escaped.
  EXPECT_EQ(json["appList"].dump(), ordered_json::parse(c.afterAdd).dump());
  if (original.contains("appListMode")) {
    // Adding a name does not write the mode. "everything" stays in the file although the model
    // treats it as exclude.
    EXPECT_EQ(json["appListMode"], original["appListMode"]);
  } else {
    EXPECT_FALSE(json.contains("appListMode"));
  }
  h.state.reset();
}

INSTANTIATE_TEST_SUITE_P(Files, AppListSettings, ::testing::ValuesIn(kAppListCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Spaces are not allowed in GoogleTest parameter names, so "empty list"
                           // becomes "empty_list".
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(AppStateSettingsFile, TheApplicationListRefusesMalformedNamesAndSurvivesARestart) {
  {
    defaults::JsonSettingsStore store(h.queue);
    auto& state = h.make(store);
    const std::string tooLong(state::kMaxAppIdentifierBytes + 1, 'a');
    // Empty, containing a control character, and one byte too long. The name of exactly the
    // maximum length further down is accepted, so the limit is inclusive.
    for (const std::string& bad : {std::string(), std::string("tab\there"), tooLong}) {
      EXPECT_TRUE(state.addToAppList(bad).has_value()) << bad;
    }
    EXPECT_TRUE(state.appList().empty());
    EXPECT_EQ(state.addToAppList(std::string(state::kMaxAppIdentifierBytes, 'a')), std::nullopt);
    EXPECT_EQ(state.addToAppList("voicecall"), std::nullopt);
    // A repeat is reported as success but does not lengthen the list, which the reload below
    // confirms with a single entry.
    EXPECT_EQ(state.addToAppList("voicecall"), std::nullopt);  // once is enough
    // Removal reports whether the name was listed, so an unknown name gives false and is not an
    // error.
    EXPECT_TRUE(state.removeFromAppList(std::string(state::kMaxAppIdentifierBytes, 'a')));
    EXPECT_FALSE(state.removeFromAppList("never listed"));
    state.setAppListMode(state::AppListMode::only);
    h.state.reset();
  }
  defaults::JsonSettingsStore store(h.queue);
  auto& state = h.make(store);
  EXPECT_EQ(state.appList(), std::vector<std::string>{"voicecall"});
  EXPECT_EQ(state.appListMode(), state::AppListMode::only);
  h.state.reset();
}

}  // namespace
