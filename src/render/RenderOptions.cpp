// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/RenderOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "audio/DSPChain.h"
#include "state/EQPreset.h"
#include "thrummer/BuildConfig.h"

namespace render {

namespace {

// The result is a view into the caller's characters, so it must not outlive them. Blanks inside
// the text stay; text made only of blanks comes back empty.
std::string_view trim(std::string_view text) {
  // std::isspace is undefined for negative values, and a plain char may be negative for non-ASCII
  // bytes, hence the cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// A finite decimal number taking the whole text (surrounding blanks allowed).
std::optional<double> parseNumber(std::string_view text) {
  // strtod needs a terminating NUL, which a string_view does not promise, so the trimmed text is
  // copied.
  const std::string trimmed(trim(text));
  if (trimmed.empty()) return std::nullopt;
  // strtod sets errno on a range error but does not clear it on success; without the reset, an
  // ERANGE left by an earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  // The end pointer must reach the last character: "12abc" stops after "12" and is refused. A
  // value too large for a double, such as "1e999", fails through ERANGE.
  if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || !std::isfinite(value)) {
    return std::nullopt;
  }
  // strtod also reads hexadecimal and "infinity"; neither is a gain.
  for (char c : trimmed) {
    // Exponents stay allowed, so "1e3" is 1000, while "0x10" is read in full by strtod and is
    // refused here for its x.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  return value;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string presetNames() {
  std::string names;
  for (const auto& preset : state::EQPreset::all()) {
    if (!names.empty()) names += ", ";
    names += preset.name;
  }
  return names;
}

// Compares byte by byte with the C library's tolower, so letters outside ASCII match only as far
// as the current locale folds single bytes.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The lookup in parseRenderOptions is exact; this looser comparison, which ignores case and
// surrounding blanks, only feeds the hint. A name that differs in more than that gets the list of
// valid names without a suggestion.
std::string unknownPresetError(const std::string& name) {
  std::string error = "unknown preset " + quoted(name);
  for (const auto& preset : state::EQPreset::all()) {
    if (equalsIgnoringCase(trim(name), preset.name)) {
      error += " (did you mean " + quoted(preset.name) + "?)";
      break;
    }
  }
  return error + "; valid presets: " + presetNames();
}

// `text` broken into lines of at most 80 columns at its blanks; every line
// after the first starts with `indent` spaces. Runs of blanks within a line
// are kept.
std::string wrapped(const std::string& text, std::size_t indent) {
  // Each pass takes one run of blanks and the word after it. With 75 columns filled and one blank,
  // a 4-letter word still fits at 80, while a 5-letter word would make 81 and opens a new line.
  // Words are never split.
  constexpr std::size_t kWidth = 80;
  std::string out;
  std::string line;
  bool lineHasWord = false;
  std::size_t at = 0;
  while (at < text.size()) {
    // At the end of the text both searches return npos; std::min turns that into the text's
    // length, so the substr calls stay in range and the loop ends.
    const std::size_t wordStart = std::min(text.find_first_not_of(' ', at), text.size());
    const std::string blanks = text.substr(at, wordStart - at);
    const std::size_t wordEnd = std::min(text.find(' ', wordStart), text.size());
    const std::string word = text.substr(wordStart, wordEnd - wordStart);
    // Until a word has been placed there is nothing worth breaking off: a break there would emit a
    // line holding only the leading blanks.
    if (lineHasWord && line.size() + blanks.size() + word.size() > kWidth) {
      out += line + "\n";
      // The blanks before the word that moved down are dropped; the indent takes their place.
      line = std::string(indent, ' ') + word;
    } else {
      line += blanks + word;
    }
    lineHasWord = lineHasWord || !word.empty();
    at = wordEnd;
  }
  return out + line + "\n";
}

// A result holds either options or an error text: failures leave the options empty, and successful
// returns leave the error empty.
ParseResult failure(std::string error) {
  return ParseResult{std::nullopt, std::move(error)};
}

}  // namespace

// Works in stages: help and version first, then one pass that sorts arguments into options and
// positionals, then the checks that need the whole command line. Preset and gains are kept as text
// until that pass is over, so conflicts are found before either is resolved. The first problem met
// is the one reported. A repeated option takes its last value.
ParseResult parseRenderOptions(const std::vector<std::string>& arguments) {
  // Help is searched for ahead of everything else, so it wins over --version and over errors
  // elsewhere on the line. The scan does not know which arguments are option values: "--preset -h"
  // shows the help too.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      RenderOptions options;
      options.showHelp = true;
      return ParseResult{options, {}};
    }
  }
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--version" || argument == "-v") {
      RenderOptions options;
      options.showVersion = true;
      return ParseResult{options, {}};
    }
  }

  RenderOptions options;
  std::vector<std::string> positional;
  std::optional<std::string> presetName;
  std::optional<std::string> gainsText;
  // Three states: on, off, or not given. The last lets the default depend on the other options,
  // whatever their order.
  std::optional<bool> eqChoice;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      // Everything after "--" is positional, even when it starts with a dash.
      positional.insert(positional.end(), arguments.begin() + std::ptrdiff_t(i) + 1,
                        arguments.end());
      break;
    }
    // An empty argument also lands here and is refused later by the check on file names.
    if (!argument.starts_with("-")) {
      positional.push_back(argument);
      continue;
    }
    // Must come before the test for "--", which would otherwise report a lone dash as an unknown
    // option.
    if (argument == "-") return failure("standard input and output are not supported; name a file");
    if (argument == "--allow-short") {
      options.allowShort = true;
      continue;
    }
    if (!argument.starts_with("--")) {
      return failure("unknown option " + argument +
                     " (see --help; use -- before a file name that "
                     "starts with -)");
    }

    // --name value or --name=value
    std::string name = argument;
    std::optional<std::string> value;
    // Only the first equals sign splits, so "--preset-file=a=b.json" names the file "a=b.json".
    // "--preset=" gives an empty value, which is not the same as a missing one.
    if (auto equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const bool known = name == "--boost" || name == "--preset" || name == "--gains" ||
                       name == "--preset-file" || name == "--eq" || name == "--block";
    // Checked before a value is fetched, so a mistyped last option is reported as unknown rather
    // than as lacking a value.
    if (!known) return failure("unknown option " + name + " (see --help)");
    if (!value) {
      if (i + 1 >= arguments.size()) return failure(name + " needs a value (see --help)");
      // The next argument is taken whatever it looks like, which lets "--gains -3,0,..." start
      // with a minus sign. Advancing i keeps the loop from reading it again as an option.
      value = arguments[++i];
    }

    if (name == "--boost") {
      std::string_view text = trim(*value);
      // One percent sign is optional. parseNumber trims again, so "150 %" works as well as "150%";
      // "150%%" keeps a sign and fails.
      if (text.ends_with('%')) text.remove_suffix(1);
      const auto boost = parseNumber(text);
      if (!boost || *boost < kMinBoostPercent || *boost > kMaxBoostPercent) {
        // The limits are spelled out in this text and in renderUsage; change them together with
        // the constants.
        return failure("--boost takes a percentage from 0 to 1000 (100 is unity), not " +
                       quoted(*value));
      }
      options.boostPercent = *boost;
    } else if (name == "--preset") {
      presetName = *value;
    } else if (name == "--preset-file") {
      if (value->empty()) return failure("--preset-file needs a file name");
      // Only the path is recorded; the file is not opened during parsing.
      options.presetFilePath = *value;
    } else if (name == "--gains") {
      gainsText = *value;
    } else if (name == "--eq") {
      if (*value == "on") {
        eqChoice = true;
      } else if (*value == "off") {
        eqChoice = false;
      } else {
        return failure("--eq takes on or off, not " + quoted(*value));
      }
    } else if (name == "--block") {
      const auto frames = parseNumber(*value);
      // parseNumber yields a double, so "1e3" is accepted as 1000 and "512.5" is turned away by
      // the floor comparison. The range test comes before the conversion to an integer.
      if (!frames || *frames != std::floor(*frames) || *frames < 1 || *frames > kMaxBlockFrames) {
        return failure("--block takes a whole number of frames from 1 to " +
                       std::to_string(kMaxBlockFrames) + ", not " + quoted(*value));
      }
      options.blockFrames = std::int64_t(*frames);
    }
  }

  // Counts kinds of gain source, not occurrences: --preset given twice counts once.
  if (int(presetName.has_value()) + int(gainsText.has_value()) +
          int(options.presetFilePath.has_value()) >
      1) {
    return failure("--preset, --gains and --preset-file cannot be used together");
  }
  if (presetName) {
    bool found = false;
    for (const auto& preset : state::EQPreset::all()) {
      if (preset.name == *presetName) {
        options.gainsDB = preset.gains;
        options.gainsLabel = preset.name;
        found = true;
        break;
      }
    }
    if (!found) return failure(unknownPresetError(*presetName));
  }
  if (gainsText) {
    std::vector<std::string_view> fields;
    std::string_view rest = *gainsText;
    while (true) {
      const auto comma = rest.find(',');
      // Without a further comma, comma is npos and substr takes all that is left. Empty fields are
      // kept: "1,,2" gives three, and a trailing comma adds an empty one that counts towards the
      // total. The fields are views into gainsText.
      fields.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    constexpr std::size_t kBands = audio::DSPChain::kBandCount;
    if (fields.size() != kBands) {
      return failure(
          "--gains takes exactly 10 comma-separated values in dB (31 Hz band first), "
          "got " +
          std::to_string(fields.size()));
    }
    std::vector<double> gains;
    for (std::size_t band = 0; band < kBands; ++band) {
      // An empty field is not a number, so it is refused here rather than read as 0 dB.
      const auto gain = parseNumber(fields[band]);
      if (!gain || std::fabs(*gain) > kMaxAbsGainDB) {
        return failure("--gains: value " + std::to_string(band + 1) + " (" +
                       std::to_string(int(audio::DSPChain::bandFrequencies[band])) +
                       " Hz) must be " + "a number of dB from -24 to 24, not " +
                       quoted(fields[band]));
      }
      // In the default rounding mode, -0.0 + 0.0 is +0.0; other values are unchanged.
      gains.push_back(*gain + 0.0);  // no -0 in the report
    }
    options.gainsDB = std::move(gains);
    options.gainsLabel = "custom";
  }
  // An explicit --eq decides; otherwise naming any gain source switches the equaliser on. With
  // "--preset X --eq off" the gains are still stored, but the equaliser stays off.
  options.eqEnabled = eqChoice.value_or(presetName.has_value() || gainsText.has_value() ||
                                        options.presetFilePath.has_value());

  if (positional.size() != 2) {
    return failure("expected an input file and an output file, got " +
                   std::to_string(positional.size()) + " (see --help)");
  }
  options.inputPath = positional[0];
  options.outputPath = positional[1];
  if (options.inputPath.empty() || options.outputPath.empty()) {
    return failure("file names must not be empty");
  }
  // Catches a dash given after "--", which the loop passes through as a positional.
  if (options.inputPath == "-" || options.outputPath == "-") {
    return failure("standard input and output are not supported; name a file");
  }
  return ParseResult{std::move(options), {}};
}

std::string renderUsage(const std::string& programName) {
  // "Usage: " has 7 characters and a blank follows the program name, so name length plus 8 lines
  // the continuation lines up under IN.
  const std::string margin(programName.size() + 8, ' ');
  return "Usage: " + programName + " IN OUT [--boost PERCENT]\n" + margin +
         "[--preset NAME | --gains G1,...,G10 | --preset-file FILE]\n" + margin +
         "[--eq on|off] "
         "[--block FRAMES] [--allow-short]\n"
         "\n"
         "Runs an audio file through Thrummer's processing chain - the boost, the\n"
         "ten-band equaliser and the soft limiter, exactly as the application plays\n"
         "them - and writes the result, so a setting can be heard before it is\n"
         "switched on. Prints the peak and RMS level of the input and the output.\n"
         "\n"
         "  IN                any file libsndfile reads (WAV, AIFF, FLAC, Ogg, CAF, ...)\n"
         "  OUT               the result; it may not be IN itself (also not through a\n"
         "                    link). An existing OUT is replaced only once the render\n"
         "                    has succeeded.\n"
         "  --boost PERCENT   boost, 0 to 1000 (100 is unity; the panel offers 25 to\n"
         "                    300). Applied from the first sample. Default 100.\n" +
         wrapped("  --preset NAME     equaliser preset, exact name: " + presetNames() + ".", 20) +
         "  --gains G1,...    ten band gains in dB, -24 to 24, for the bands 31, 62,\n"
         "                    125, 250, 500, 1k, 2k, 4k, 8k and 16k Hz in this order.\n"
         "  --preset-file FILE  a preset saved by Thrummer's Export... (a\n"
         "                    .thrummer-preset.json file): its ten band gains.\n"
         "  --eq on|off       equaliser switch. Default: on when --preset, --gains or\n"
         "                    --preset-file is given, off otherwise (--eq on alone\n"
         "                    uses Flat).\n"
         "  --block FRAMES    frames per processing call, 1 to 1048576. Default 512.\n"
         "                    The output does not depend on it.\n"
         "  --allow-short     keep the output when IN ends before the frames its header\n"
         "                    promises (a warning and exit status 1 all the same).\n"
         "  -h, --help        this text.\n"
         "  -v, --version     the version.\n"
         "\n"
         "Channels: a mono file is processed as one channel; with more than two\n"
         "channels only the first two are processed and the others are copied\n"
         "unchanged. The limiter is always on, as in the application.\n"
         "\n"
         "Output format: the container follows OUT's extension when libsndfile knows\n"
         "it (.wav, .aiff, .flac, .caf, .w64, .rf64, .ogg, ...), otherwise IN's\n"
         "container. Samples are 32-bit float; a container that cannot hold float\n"
         "gets its best integer or compressed encoding instead (FLAC: 24-bit),\n"
         "which the report names.\n"
         "\n"
         "Exit status: 0 on success; 2 for bad arguments, an unusable or damaged\n"
         "input (also one with no audio frames, a FIFO or a device) or an output\n"
         "path that exists and is not a regular file; 1 when writing fails or IN\n"
         "ends early (the output is then removed unless --allow-short is given);\n"
         "128 plus the signal's number when interrupted by SIGHUP, SIGINT or\n"
         "SIGTERM (the partial output is removed).\n";
}

std::string renderVersion(const std::string& programName) {
  return programName + " " + thrummer::build::kVersion + "\n";
}

}  // namespace render
