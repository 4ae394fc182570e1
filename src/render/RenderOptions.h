// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command line of thrummer-render, parsed into what the render job needs.
// Pure: no file is touched here (the job checks the paths themselves).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render {

struct RenderOptions {
  std::string inputPath;
  std::string outputPath;
  double boostPercent = 100.0;
  bool eqEnabled = false;
  // Band gains in dB, lowest band first; ten values. Flat unless a preset or
  // --gains chose others.
  std::vector<double> gainsDB = std::vector<double>(10, 0.0);
  // How the gains were chosen, for the report: a preset name, "custom" or "Flat".
  std::string gainsLabel = "Flat";
  // --preset-file: a .thrummer-preset.json whose gains loadPresetFile() puts
  // into gainsDB (the parse itself reads no file).
  std::optional<std::string> presetFilePath;
  std::int64_t blockFrames = 512;
  // Keep the output of an input that ends before the frames its header
  // promises (the render still exits 1 with a warning).
  bool allowShort = false;
  bool showHelp = false;
  bool showVersion = false;
};

inline constexpr double kMinBoostPercent = 0.0;
inline constexpr double kMaxBoostPercent = 1000.0;
inline constexpr double kMaxAbsGainDB = 24.0;
inline constexpr std::int64_t kMaxBlockFrames = 1 << 20;

// Exit status of every refusal: bad arguments or unusable input.
inline constexpr int kUsageExitStatus = 2;

struct ParseResult {
  std::optional<RenderOptions> options;  // set on success
  std::string error;                     // one line, without the program name
};

ParseResult parseRenderOptions(const std::vector<std::string>& arguments);

// Reads options.presetFilePath, when set, into gainsDB and gainsLabel (the
// preset's name). Gives none, or a one-line error naming the file.
std::optional<std::string> loadPresetFile(RenderOptions& options);

// The text that --help prints, every line at most 80 columns.
std::string renderUsage(const std::string& programName);
// The line that --version prints: "<program> <version>\n".
std::string renderVersion(const std::string& programName);

}  // namespace render
