// SPDX-License-Identifier: GPL-3.0-or-later
// --preset-file: the one place the renderer reads a preset file.

#include <fstream>
#include <iterator>
#include <system_error>

#include "render/RenderOptions.h"
#include "state/UserPresets.h"

namespace render {

namespace {
// A preset file is a few hundred bytes; anything far larger is not one.
constexpr std::streamsize kMaxPresetFileBytes = 1 << 20;
}  // namespace

std::optional<std::string> loadPresetFile(RenderOptions& options) {
  if (!options.presetFilePath) return std::nullopt;
  const std::string& path = *options.presetFilePath;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const std::error_code error(errno, std::generic_category());
    return path + ": cannot open the preset file (" + error.message() + ")";
  }
  std::string text;
  char buffer[4096];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, std::size_t(file.gcount()));
    if (std::streamsize(text.size()) > kMaxPresetFileBytes)
      return path + ": not a preset file (larger than 1 MiB)";
  }
  if (file.bad()) return path + ": cannot read the preset file";
  auto parsed = state::parsePresetFile(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return path + ": " + *error;
  auto& preset = std::get<state::EQPreset>(parsed);
  options.gainsDB = preset.gains;
  options.gainsLabel = preset.name.empty() ? std::string("preset file") : preset.name;
  return std::nullopt;
}

}  // namespace render
