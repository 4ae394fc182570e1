// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's own presets beside the nine built-ins: the rules for their
// names, and the preset file (".thrummer-preset.json") they travel in.
// Pure functions; any thread (they allocate).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "state/EQPreset.h"
#include "state/Problem.h"

namespace state {

// Longest name a user preset may have, in characters (code points).
inline constexpr std::size_t kMaxPresetNameLength = 64;
// Most user presets the model keeps: a bound on the settings file, far above
// any list a person scrolls through.
inline constexpr std::size_t kMaxUserPresets = 1000;
// Band gains a preset file may carry, in dB either way.
inline constexpr double kMaxPresetFileGainDB = 24.0;
inline constexpr std::string_view kPresetFileSuffix = ".thrummer-preset.json";

// A name the user typed, made ready to store: white space at both ends
// removed. Gives the name, or the problem that says why it cannot be used:
// empty, longer than kMaxPresetNameLength, not valid UTF-8 or holding control
// characters, the name of a built-in preset, or the name of one of `existing`
// other than `renaming` (the preset being renamed may keep its own name).
// Names compare with canonical equivalence and ASCII case folded, so "rock"
// and "Rock" cannot both be presets.
struct NameCheck {
  std::string name;                // the name to store, when usable
  std::optional<Problem> problem;  // none when usable
  bool usable() const { return !problem; }
};
NameCheck checkPresetName(std::string_view wanted, std::span<const EQPreset> existing,
                          const std::string* renaming = nullptr);

// Whether `text` could be a preset's name as far as its form goes: valid
// UTF-8, no control characters, at most kMaxPresetNameLength characters
// (built-in names qualify). A stored label that could not be keeps no place
// in the model, since the model copies labels into every device profile.
bool isPresetNameShaped(std::string_view text);

// What a save or an import gets once kMaxUserPresets are kept.
Problem tooManyPresetsProblem();

// The user preset with exactly this name, if any.
const EQPreset* findPreset(std::span<const EQPreset> presets, std::string_view name);

// A name for a preset that arrives from elsewhere (a file): `wanted` trimmed,
// or "Imported" when that is empty or unprintable; shortened to fit; then the
// first of "name", "name 2", "name 3", … that checkPresetName accepts.
std::string uniquePresetName(std::string_view wanted, std::span<const EQPreset> existing);

// The preset file: {"name": text, "bandGains": [ten numbers]}, pretty-printed.
std::string presetFileText(const EQPreset& preset);
// Reads a preset file. Gives the preset (its name trimmed, not checked against
// any list) or a one-line error.
std::variant<EQPreset, std::string> parsePresetFile(std::string_view text);

}  // namespace state
