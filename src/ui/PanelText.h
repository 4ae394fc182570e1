// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The texts the panel computes: the boost readout, the output device's name,
// the device picker's items and captions, the band labels. Plain functions so
// they can be tested without a window. Any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coreaudio/OutputDeviceManager.h"
#include "state/DeviceMode.h"

namespace ui::text {

// Shown for the output device when none resolves.
inline constexpr std::string_view kNoDevice = "\u2014";
// Between a device's name and its transport in the picker.
inline constexpr std::string_view kCaptionSeparator = " \u00b7 ";
// The picker's first item, a localisation key.
inline constexpr std::string_view kFollowSystemDefault = "Follow system default";

// The gain of a boost in dB: 20 log10(max(0.0001, percent / 100)).
double boostDecibels(double percent);

// "<whole percent>%  (<dB, sign, one decimal> dB)", e.g. "150%  (+3.5 dB)". The
// percent is cut toward zero; the dB figure uses the exact value. A value that
// is not a finite number, or lies beyond the range of a 64-bit integer (only an
// edited settings file gives one), still reads sensibly: "—" for NaN, "∞" for
// infinities, exponent notation for huge numbers.
std::string boostReadout(double percent);

// The name of the device with `resolvedUID`, or kNoDevice when no UID resolves
// or the catalogue does not hold it.
std::string deviceName(const std::optional<std::string>& resolvedUID,
                       const std::vector<coreaudio::AudioOutputDevice>& devices);

// "Name · Transport".
std::string pickerCaption(const coreaudio::AudioOutputDevice& device);

struct DevicePickerItem {
  enum class Kind { followDefault, divider, device };
  Kind kind = Kind::device;
  std::string title;  // kFollowSystemDefault (untranslated) for followDefault
  bool checked = false;
  std::string uid;  // of a device item
  friend bool operator==(const DevicePickerItem&, const DevicePickerItem&) = default;
};

// "Follow system default" (checked in followDefault mode), a divider, then one
// item per device in catalogue order, checked when pinned to its UID.
std::vector<DevicePickerItem> devicePickerItems(
    const std::vector<coreaudio::AudioOutputDevice>& devices, state::DeviceMode mode,
    const std::optional<std::string>& pinnedDeviceUID);

// "31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k".
const std::array<std::string_view, 10>& bandLabels();

}  // namespace ui::text
