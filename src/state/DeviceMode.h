// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace state {

// Whether the output follows the system default or is pinned by UID.
enum class DeviceMode { followDefault, pinned };

// Stored by these raw texts.
constexpr std::string_view rawValue(DeviceMode mode) {
  return mode == DeviceMode::pinned ? "pinned" : "followDefault";
}
// Exact, case-sensitive match with a raw value; anything else gives none.
inline std::optional<DeviceMode> deviceModeFromRaw(std::string_view text) {
  if (text == "followDefault") return DeviceMode::followDefault;
  if (text == "pinned") return DeviceMode::pinned;
  return std::nullopt;
}

}  // namespace state
