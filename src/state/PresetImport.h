// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a file brought in through "Import…" becomes: a preset file of our own
// (".thrummer-preset.json") as it is, or a GraphicEQ correction curve fitted
// to the bands (state/CurveFit.h), named after the file. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/CurveFit.h"
#include "state/EQPreset.h"

namespace state {

// The boost range the preamp may move the boost within, in percent.
inline constexpr double kImportLowestBoost = 25;
inline constexpr double kImportHighestBoost = 300;

struct PresetImport {
  EQPreset preset;             // its name not yet made unique
  std::optional<BandFit> fit;  // set for a fitted curve
};

// `fileName` is the file's own name (no folder). JSON text is read as a
// preset file, anything else as GraphicEQ text; the error says which.
std::variant<PresetImport, std::string> readPresetImport(std::string_view text,
                                                         std::string_view fileName,
                                                         double sampleRateInHz);

// The boost once the preamp is folded in: `boostPercent` lowered (or raised)
// by `preampDB`, in whole percents rounded down, within
// kImportLowestBoost..kImportHighestBoost; a preamp of 0 dB or less never
// gives more than `boostPercent`.
double boostWithPreamp(double boostPercent, double preampDB);

}  // namespace state
