// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The nine built-in equaliser presets: a name and ten band gains in dB.
//
// (Lead's interface sketch; the implementation may add to it.)

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace state {

struct EQPreset {
  std::string name;
  std::vector<double> gains;  // ten gains in dB, lowest band first

  const std::string& id() const { return name; }
  friend bool operator==(const EQPreset&, const EQPreset&) = default;

  static const EQPreset flat, bassBoost, trebleBoost, vocal, loudness, rock, electronic, classical,
      podcast;
  // The nine presets in menu order, Flat first.
  static std::span<const EQPreset> all();
  // The first preset with exactly this name, else Flat.
  static EQPreset named(const std::string& name);
};

}  // namespace state

template <>
struct std::hash<state::EQPreset> {
  std::size_t operator()(const state::EQPreset& preset) const noexcept;
};
