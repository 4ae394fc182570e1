// SPDX-License-Identifier: GPL-3.0-or-later
// --preset-file: the one place the renderer reads a preset file.

#include <string>

#include "platform/defaults/AtomicFile.h"
#include "render/RenderOptions.h"
#include "state/UserPresets.h"

namespace render {

namespace {
// A preset file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxPresetFileBytes = 1 << 20;
}  // namespace

std::optional<std::string> loadPresetFile(RenderOptions& options) {
  if (!options.presetFilePath) return std::nullopt;
  const std::string& path = *options.presetFilePath;
  // Not opened when it is a FIFO or a device: it would wait, or never end.
  std::string text, problem;
  switch (defaults::readNamedFile(path, kMaxPresetFileBytes, text, problem)) {
    case defaults::ReadResult::ok:
      break;
    case defaults::ReadResult::refused:
      return path + ": not a preset file (" + problem + "; only regular files are read)";
    case defaults::ReadResult::missing:
      return path + ": cannot open the preset file (" + problem + ")";
    case defaults::ReadResult::failed:
      return path + ": cannot read the preset file (" + problem + ")";
  }
  auto parsed = state::parsePresetFile(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return path + ": " + *error;
  auto& preset = std::get<state::EQPreset>(parsed);
  options.gainsDB = preset.gains;
  options.gainsLabel = preset.name.empty() ? std::string("preset file") : preset.name;
  return std::nullopt;
}

}  // namespace render
