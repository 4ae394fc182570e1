// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ControlValues.h"

#include <gtest/gtest.h>

#include "state/AppStateHarness.h"

namespace {

class ControlValues : public ::testing::Test {
 protected:
  // The devices and the default are set up before make(), so the state is built with both outputs
  // already present.
  ControlValues() {
    app.addDevice(10, "speakers");
    app.addDevice(11, "usb-dac");
    app.hal.setDefaultOutputDevice(10);
    app.make();
  }
  // The preset found for `name`, or the refusal.
  std::string preset(const char* name) {
    auto found = shell::findPreset(*app.state, name);
    // findPreset returns either a preset or a message. The "refused: " prefix folds both into one
    // string, so a table can hold either outcome.
    if (auto* refusal = std::get_if<QString>(&found)) return "refused: " + refusal->toStdString();
    return std::get<state::EQPreset>(found).name;
  }
  testsupport::AppStateHarness app;
};

// The saved presets are listed after the built-in ones. Letter case is ignored beyond ASCII too,
// so "äpfel" finds "Äpfel", but spacing is not: two spaces in "Bass  Boost" are refused.
TEST_F(ControlValues, PresetsByNameInAnyLetterCaseWhereThatIsUnambiguous) {
  app.state->setBandGains({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_FALSE(app.state->saveUserPreset("Late Night").has_value());
  ASSERT_FALSE(app.state->saveUserPreset("Äpfel").has_value());
  struct Case {
    const char* name;
    const char* found;
  };
  const char* all =
      "Flat, Bass Boost, Treble Boost, Vocal, Loudness, Rock, Electronic, Classical, Podcast, "
      "Late Night, Äpfel";
  const Case cases[] = {
      {"Rock", "Rock"},
      {"ROCK", "Rock"},
      {"bass boost", "Bass Boost"},
      {"late NIGHT", "Late Night"},
      {"äpfel", "Äpfel"},
      {"ÄPFEL", "Äpfel"},
      {"Bass  Boost", "refused: unknown preset \"Bass  Boost\"; presets: "},
      {"", "refused: unknown preset \"\"; presets: "},
  };
  for (const auto& c : cases) {
    std::string expected = c.found;
    // A refusal lists the presets known at that moment, so the full list is appended here instead
    // of being repeated in the rows.
    if (expected.ends_with("presets: ")) expected += all;
    EXPECT_EQ(preset(c.name), expected) << c.name;
  }
}

// Unlike preset names, device UIDs must match in letter case: "USB-DAC" is refused although
// "usb-dac" exists. Empty text is accepted and stays empty, meaning the default device.
TEST_F(ControlValues, DevicesByUIDAndTheDefaultAsEmpty) {
  auto uid = [&](const char* text) {
    auto found = shell::findDevice(*app.state, text);
    if (auto* refusal = std::get_if<QString>(&found)) return "refused: " + refusal->toStdString();
    return std::get<shell::FoundDevice>(found).uid.toStdString();
  };
  EXPECT_EQ(uid("usb-dac"), "usb-dac");
  EXPECT_EQ(uid(""), "");
  EXPECT_EQ(uid("hdmi"),
            "refused: unknown device \"hdmi\"; devices: speakers (speakers), usb-dac (usb-dac)");
  EXPECT_EQ(uid("USB-DAC"),
            "refused: unknown device \"USB-DAC\"; devices: speakers (speakers), "
            "usb-dac (usb-dac)");
}

TEST_F(ControlValues, NumbersAndSwitches) {
  struct Case {
    const char* text;
    const char* result;
  };
  // Spaces are allowed around the number and the percent sign, so " 87.5 % " gives 87.5. The limit
  // is checked without rounding, so 300.0001 is refused, and a decimal comma is not understood.
  const Case boosts[] = {
      {"150", "150"},
      {" 87.5 % ", "87.5"},
      {"25", "25"},
      {"300", "300"},
      {"300.0001", "refused: --boost takes a percentage from 25 to 300, not \"300.0001\""},
      {"24.9", "refused: --boost takes a percentage from 25 to 300, not \"24.9\""},
      {"1,5e2", "refused: --boost takes a percentage from 25 to 300, not \"1,5e2\""},
      {"nan", "refused: --boost takes a percentage from 25 to 300, not \"nan\""},
      {"inf", "refused: --boost takes a percentage from 25 to 300, not \"inf\""},
      {"", "refused: --boost takes a percentage from 25 to 300, not \"\""},
  };
  for (const auto& c : boosts) {
    auto parsed = shell::parseBoost("--boost", c.text);
    // QString::number prints up to six significant digits, enough to show the accepted values
    // exactly.
    const std::string got = std::holds_alternative<double>(parsed)
                                ? QString::number(std::get<double>(parsed)).toStdString()
                                : "refused: " + std::get<QString>(parsed).toStdString();
    EXPECT_EQ(got, c.result) << c.text;
  }
  // checkBoost takes a number already parsed and returns a message when it is out of range.
  // value_or("") turns an acceptance into empty text, which then fails the comparison.
  EXPECT_EQ(shell::checkBoost("BoostPercent", 1e308).value_or("").toStdString(),
            "BoostPercent takes a percentage from 25 to 300, not \"1e+308\"");
  EXPECT_TRUE(std::get<bool>(shell::parseSwitch("--eq", "on")));
  EXPECT_FALSE(std::get<bool>(shell::parseSwitch("--eq", "off")));
  EXPECT_EQ(std::get<QString>(shell::parseSwitch("--eq", "ON")).toStdString(),
            "--eq takes on or off, not \"ON\"");
  // An empty optional means the gains are accepted, so EXPECT_FALSE here expects success. Both 12
  // and -12 are allowed; 12.01, a NaN or a list of two is refused.
  EXPECT_FALSE(shell::checkBandGains("BandGains", {12, -12, 0, 0, 0, 0, 0, 0, 0, 0.5}));
  EXPECT_EQ(shell::checkBandGains("BandGains", {1, 2}).value_or("").toStdString(),
            "BandGains takes ten gains from -12 to 12 dB, not [1, 2]");
  EXPECT_TRUE(shell::checkBandGains("BandGains", {12.01, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(shell::checkBandGains("BandGains", {NAN, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
