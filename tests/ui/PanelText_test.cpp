// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PanelText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using coreaudio::AudioOutputDevice;
using state::DeviceMode;
using ui::text::DevicePickerItem;
using Kind = DevicePickerItem::Kind;

// Checks the functions that turn model values into the panel's wording: the boost readout, the
// device name and its caption, the rows of the device picker and the band labels. They are called
// directly, so no window or event loop is needed. Tables of cases hold inputs beside the complete
// expected result, and the device tests share kDevices as their catalogue.
struct ReadoutCase {
  double percent;
  const char* readout;
};

TEST(BoostReadout, ShowsTheWholePercentAndTheGainInDecibels) {
  // The decibels are 20 * log10(percent / 100). For 150 that is 20 * log10(1.5) = 3.52, shown as
  // +3.5; for 0 the ratio is held at 0.0001, which gives -80. At 99.99 the result is about
  // -0.0009, so the rounded zero keeps its minus sign.
  const ReadoutCase cases[] = {
      {25, "25%  (-12.0 dB)"},
      {100, "100%  (+0.0 dB)"},
      {150, "150%  (+3.5 dB)"},
      {200, "200%  (+6.0 dB)"},
      {300, "300%  (+9.5 dB)"},
      // The percent is cut toward zero; the decibels use the exact value.
      {99.99, "99%  (-0.0 dB)"},
      {150.7, "150%  (+3.6 dB)"},
      {-0.5, "0%  (-80.0 dB)"},
      // Below 0.0001 of unity the gain ratio is held at that floor.
      {0, "0%  (-80.0 dB)"},
      {-40, "-40%  (-80.0 dB)"},
      // Only an edited settings file gives these; they must still read sensibly.
      {500, "500%  (+14.0 dB)"},
      {1e20, "1e+20%  (+360.0 dB)"},
      {std::numeric_limits<double>::infinity(), "\u221e%  (+\u221e dB)"},
      {-std::numeric_limits<double>::infinity(), "-\u221e%  (-80.0 dB)"},
      {std::numeric_limits<double>::quiet_NaN(), "\u2014%  (\u2014 dB)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::text::boostReadout(c.percent), c.readout) << "percent " << c.percent;
}

TEST(BoostReadout, LargestDoubleStaysShort) {
  // Written out in full, this value has 309 digits before the point. The limit counts bytes of
  // UTF-8, not characters.
  const std::string readout = ui::text::boostReadout(std::numeric_limits<double>::max());
  EXPECT_LT(readout.size(), 40u) << readout;
}

// The order matters: the caption test takes entry 1, and the picker's rows are expected in
// catalogue order.
const std::vector<AudioOutputDevice> kDevices{
    {10, "speakers", "Built-in Speakers", "Built-in"},
    {11, "usb-dac", "USB DAC", "USB"},
};

TEST(DeviceName, FallsBackToADashWhenNothingResolves) {
  EXPECT_EQ(ui::text::deviceName("usb-dac", kDevices), "USB DAC");
  EXPECT_EQ(ui::text::deviceName(std::nullopt, kDevices), "\u2014");
  EXPECT_EQ(ui::text::deviceName("unplugged", kDevices), "\u2014");
  // An empty catalogue gives the same dash as a UID that matches nothing.
  EXPECT_EQ(ui::text::deviceName("speakers", {}), "\u2014");
}

// The catalogue matches UIDs by canonical equivalence (a pinned UID typed with
// a decomposed accent finds the device); the row and its check mark must agree.
TEST(DeviceName, MatchesTheUIDAsTheCatalogueDoes) {
  const std::vector<AudioOutputDevice> devices{{12, "caf\u00e9-dac", "Caf\u00e9 DAC", "USB"}};
  const std::string decomposed = "cafe\u0301-dac";
  EXPECT_EQ(ui::text::deviceName(decomposed, devices), "Caf\u00e9 DAC");
  const auto items = ui::text::devicePickerItems(devices, DeviceMode::pinned, decomposed);
  // Rows 0 and 1 are the default entry and the divider, so the single device is row 2. The size is
  // asserted first because the next line indexes into the list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[2].checked);
}

TEST(PickerCaption, JoinsNameAndTransportWithAMiddleDot) {
  EXPECT_EQ(ui::text::pickerCaption(kDevices[1]), "USB DAC \u00b7 USB");
}

TEST(DevicePickerItems, MarkTheChoiceForEachModeAndCatalogue) {
  struct Case {
    const char* what;
    std::vector<AudioOutputDevice> devices;
    DeviceMode mode;
    std::optional<std::string> pinned;
    std::vector<DevicePickerItem> expected;
  };
  // The expected lists are compared whole, so kind, caption, check mark, UID and order all count.
  // While the default is followed, a remembered pinned UID must not put a mark on its device; when
  // the pinned device is absent or no UID is given, no row at all is marked.
  const DevicePickerItem follow{Kind::followDefault, "Follow system default", true, {}};
  const DevicePickerItem followUnchecked{Kind::followDefault, "Follow system default", false, {}};
  const DevicePickerItem divider{Kind::divider, {}, false, {}};
  const DevicePickerItem speakers{Kind::device, "Built-in Speakers \u00b7 Built-in", false,
                                  "speakers"};
  const DevicePickerItem dac{Kind::device, "USB DAC \u00b7 USB", false, "usb-dac"};
  DevicePickerItem dacChecked = dac;
  dacChecked.checked = true;

  const Case cases[] = {
      {"empty catalogue", {}, DeviceMode::followDefault, std::nullopt, {follow, divider}},
      {"following the default",
       kDevices,
       DeviceMode::followDefault,
       "usb-dac",
       {follow, divider, speakers, dac}},
      {"pinned and present",
       kDevices,
       DeviceMode::pinned,
       "usb-dac",
       {followUnchecked, divider, speakers, dacChecked}},
      {"pinned and absent",
       kDevices,
       DeviceMode::pinned,
       "unplugged",
       {followUnchecked, divider, speakers, dac}},
      {"pinned without a UID",
       kDevices,
       DeviceMode::pinned,
       std::nullopt,
       {followUnchecked, divider, speakers, dac}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::text::devicePickerItems(c.devices, c.mode, c.pinned), c.expected) << c.what;
}

TEST(BandLabels, NameTheTenBandsLowestFirst) {
  const auto& labels = ui::text::bandLabels();
  // Both ends and one label in the middle fix the direction, so a reversed list fails.
  EXPECT_EQ(labels.front(), "31");
  EXPECT_EQ(labels[5], "1k");
  EXPECT_EQ(labels.back(), "16k");
}

}  // namespace
