// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PanelText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "text/Canonical.h"

namespace ui::text {

namespace {

// Digits with '.' as the decimal point whatever the process locale is
// (printf follows LC_NUMERIC): the panel puts in its language's own point.
std::string formatted(double value, std::chars_format format, int precision) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  if (error != std::errc()) return std::string(kNoDevice);
  return std::string(buffer, end);
}

// The whole part of `percent`, toward zero, as digits.
std::string wholePercent(double percent) {
  if (std::isnan(percent)) return std::string(kNoDevice);
  if (std::isinf(percent)) return percent > 0 ? "\u221e" : "-\u221e";
  const double whole = std::trunc(percent) + 0.0;  // + 0.0 turns -0 into 0
  // 2^63: beyond it the integer has no 64-bit form; say it with an exponent.
  if (std::fabs(whole) >= 9223372036854775808.0)
    return formatted(whole, std::chars_format::general, 3);
  return std::to_string(static_cast<long long>(whole));
}

std::string decibels(double percent) {
  if (std::isnan(percent)) return std::string(kNoDevice) + " dB";
  const double db = boostDecibels(percent);
  if (std::isinf(db)) return "+\u221e dB";
  // "%+.1f": a sign always, one decimal.
  const std::string digits = formatted(db, std::chars_format::fixed, 1);
  return (digits.starts_with('-') ? digits : "+" + digits) + " dB";
}

}  // namespace

double boostDecibels(double percent) {
  return 20.0 * std::log10(std::max(0.0001, percent / 100.0));
}

std::string boostReadout(double percent) {
  return wholePercent(percent) + "%  (" + decibels(percent) + ")";
}

std::string deviceName(const std::optional<std::string>& resolvedUID,
                       const std::vector<coreaudio::AudioOutputDevice>& devices) {
  if (!resolvedUID) return std::string(kNoDevice);
  // The same match as the catalogue's own lookup by UID: canonically
  // equivalent texts are the same UID.
  for (const auto& device : devices)
    if (::text::canonicallyEquivalent(device.uid, *resolvedUID)) return device.name;
  return std::string(kNoDevice);
}

std::string pickerCaption(const coreaudio::AudioOutputDevice& device) {
  return device.name + std::string(kCaptionSeparator) + device.transport;
}

std::vector<DevicePickerItem> devicePickerItems(
    const std::vector<coreaudio::AudioOutputDevice>& devices, state::DeviceMode mode,
    const std::optional<std::string>& pinnedDeviceUID) {
  using Kind = DevicePickerItem::Kind;
  std::vector<DevicePickerItem> items;
  items.push_back({Kind::followDefault,
                   std::string(kFollowSystemDefault),
                   mode == state::DeviceMode::followDefault,
                   {}});
  items.push_back({Kind::divider, {}, false, {}});
  for (const auto& device : devices) {
    const bool checked = mode == state::DeviceMode::pinned && pinnedDeviceUID &&
                         ::text::canonicallyEquivalent(*pinnedDeviceUID, device.uid);
    items.push_back({Kind::device, pickerCaption(device), checked, device.uid});
  }
  return items;
}

const std::array<std::string_view, 10>& bandLabels() {
  static constexpr std::array<std::string_view, 10> labels{"31", "62", "125", "250", "500",
                                                           "1k", "2k", "4k",  "8k",  "16k"};
  return labels;
}

}  // namespace ui::text
