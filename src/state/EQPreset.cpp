// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/EQPreset.h"

#include <array>
#include <functional>

namespace state {

namespace {

struct PresetRow {
  const char* name;
  std::array<double, 10> gainsDB;  // lowest band first
};

// The one table the named members and all() are built from.
constexpr PresetRow kPresetRows[] = {
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Bass Boost", {7, 6, 5, 3, 1, 0, 0, 0, 0, 0}},
    {"Treble Boost", {0, 0, 0, 0, 0, 1, 2, 4, 5, 6}},
    {"Vocal", {-2, -1, 0, 2, 4, 4, 3, 1, 0, -1}},
    {"Loudness", {6, 4, 2, 0, -1, 0, 1, 3, 5, 6}},
    {"Rock", {5, 4, 3, 1, -1, -1, 1, 3, 4, 4}},
    {"Electronic", {6, 5, 2, 0, -1, 0, 1, 2, 4, 5}},
    {"Classical", {4, 3, 2, 0, 0, 0, -1, -1, 2, 3}},
    {"Podcast", {-4, -3, -2, 1, 3, 4, 4, 3, 1, -2}},
};
constexpr std::size_t kPresetCount = std::size(kPresetRows);

EQPreset makePreset(const PresetRow& row) {
  return EQPreset{row.name, std::vector<double>(row.gainsDB.begin(), row.gainsDB.end())};
}

}  // namespace

const EQPreset EQPreset::flat = makePreset(kPresetRows[0]);
const EQPreset EQPreset::bassBoost = makePreset(kPresetRows[1]);
const EQPreset EQPreset::trebleBoost = makePreset(kPresetRows[2]);
const EQPreset EQPreset::vocal = makePreset(kPresetRows[3]);
const EQPreset EQPreset::loudness = makePreset(kPresetRows[4]);
const EQPreset EQPreset::rock = makePreset(kPresetRows[5]);
const EQPreset EQPreset::electronic = makePreset(kPresetRows[6]);
const EQPreset EQPreset::classical = makePreset(kPresetRows[7]);
const EQPreset EQPreset::podcast = makePreset(kPresetRows[8]);

std::span<const EQPreset> EQPreset::all() {
  // Built from the table on first use, not copied from the named members, so
  // it is complete even when asked for from another file's static initialiser.
  static const std::array<EQPreset, kPresetCount> presets = [] {
    std::array<EQPreset, kPresetCount> out;
    for (std::size_t i = 0; i < kPresetCount; ++i) out[i] = makePreset(kPresetRows[i]);
    return out;
  }();
  return presets;
}

EQPreset EQPreset::named(const std::string& name) {
  for (const EQPreset& preset : all()) {
    if (preset.name == name) return preset;
  }
  return all().front();
}

}  // namespace state

std::size_t std::hash<state::EQPreset>::operator()(const state::EQPreset& preset) const noexcept {
  std::size_t seed = std::hash<std::string>{}(preset.name);
  auto combine = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  combine(preset.gains.size());
  // Adding +0.0 turns -0.0 into +0.0, so equal presets hash alike.
  for (double gain : preset.gains) combine(std::hash<double>{}(gain + 0.0));
  return seed;
}
