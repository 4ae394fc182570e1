// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/PresetImport.h"

#include <algorithm>
#include <cmath>

#include "state/UserPresets.h"

namespace state {

namespace {

// Turns an imported file's text into a preset and folds a preamp into a boost percentage.
// readPresetImport picks the parser by the first significant character: JSON goes to
// parsePresetFile, other text through parseGraphicEQ and fitBands. Either parser's error text is
// passed back in the variant, and no name is checked against existing presets.
std::string stem(std::string_view fileName) {
  // The long suffix goes first: with ".json" ahead of it, "Rock.thrummer-preset.json" would give
  // "Rock.thrummer-preset".
  for (std::string_view suffix :
       {kPresetFileSuffix, std::string_view(".json"), std::string_view(".txt")}) {
    if (fileName.size() > suffix.size() && fileName.ends_with(suffix)) {
      fileName.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(fileName);
}

}  // namespace

std::variant<PresetImport, std::string> readPresetImport(std::string_view text,
                                                         std::string_view fileName,
                                                         double sampleRateInHz) {
  // Skips a UTF-8 byte order mark as well as white space, so a marked JSON file is still
  // recognised.
  const auto first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first != std::string_view::npos && text[first] == '{') {
    auto parsed = parsePresetFile(text);
    if (auto* error = std::get_if<std::string>(&parsed)) return *error;
    PresetImport import{std::get<EQPreset>(std::move(parsed)), std::nullopt};
    if (import.preset.name.empty()) import.preset.name = stem(fileName);
    return import;
  }
  auto curve = parseGraphicEQ(text);
  if (auto* error = std::get_if<std::string>(&curve)) return "not a GraphicEQ curve: " + *error;
  const BandFit fit = fitBands(std::get<std::vector<CurvePoint>>(curve), sampleRateInHz);
  PresetImport import;
  import.preset.name = stem(fileName);
  import.preset.gains.assign(fit.gainsDB.begin(), fit.gainsDB.end());
  import.fit = fit;
  return import;
}

double boostWithPreamp(double boostPercent, double preampDB) {
  if (!std::isfinite(boostPercent) || !std::isfinite(preampDB)) return boostPercent;
  // 100 % at -6 dB is 50.1, so 50; the 1e-9 keeps a product a rounding error below a whole percent
  // from losing one.
  const double scaled = std::floor(boostPercent * std::pow(10.0, preampDB / 20.0) + 1e-9);
  const double boost = std::clamp(scaled, kImportLowestBoost, kImportHighestBoost);
  // A lowering preamp never raises the boost, not even up to the range.
  return preampDB <= 0 ? std::min(boost, boostPercent) : boost;
}

}  // namespace state
