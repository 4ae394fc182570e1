// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/UserPresets.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "text/Canonical.h"

namespace state {

namespace {

// Decides which preset names are acceptable and converts presets to and from JSON text. A name is
// trimmed, then measured and validated as UTF-8, then compared in folded form, first with the
// built-ins and then with the user's list. uniquePresetName runs its candidates through that same
// check, so both paths obey one set of rules. parsePresetFile only trims the name it reads, which
// leaves validating it to the caller.
constexpr std::size_t kBands = 10;

// Code points of valid UTF-8 text without control characters, else none.
std::optional<std::size_t> printableLength(std::string_view text) {
  // Empty text gives 0 rather than none, so callers that refuse empty names must test for that
  // themselves.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9, one character
      // from two bytes.
      point = (point << 6) | (next & 0x3F);
    }
    // Indexed by sequence length. A value below its entry was encoded longer than necessary, as C0
    // 80 is for 0, and is refused along with surrogates.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return std::nullopt;
    if (point < 0x20 || (point >= 0x7F && point < 0xA0) || point == 0x2028 || point == 0x2029)
      return std::nullopt;
    i += length;
    ++count;
  }
  return count;
}

std::string folded(std::string_view name) {
  // Decomposing comes first so that an accented capital splits into an ASCII letter and a mark,
  // and the loop can then lower the letter. Bytes of multi-byte characters lie outside A to Z and
  // stay untouched.
  std::string out = text::canonicalDecomposition(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trimmed(std::string_view text) {
  // ASCII white space and the no-break space at either end.
  auto isSpace = [](std::string_view t, std::size_t at, std::size_t& length) {
    if (at < t.size() && std::string_view(" \t\r\n\f\v").find(t[at]) != std::string_view::npos)
      return length = 1, true;
    if (t.substr(at, 2) == "\xC2\xA0") return length = 2, true;
    return false;
  };
  std::size_t length = 0;
  while (!text.empty() && isSpace(text, 0, length)) text.remove_prefix(length);
  // The no-break space is matched as a pair, because a lone A0 byte may end another character,
  // such as C3 A0.
  while (!text.empty()) {
    if (std::string_view(" \t\r\n\f\v").find(text.back()) != std::string_view::npos)
      text.remove_suffix(1);
    else if (text.ends_with("\xC2\xA0"))
      text.remove_suffix(2);
    else
      break;
  }
  return text;
}

}  // namespace

NameCheck checkPresetName(std::string_view wanted, std::span<const EQPreset> existing,
                          const std::string* renaming) {
  using Kind = Problem::Kind;
  NameCheck check;
  const std::string_view name = trimmed(wanted);
  const auto length = printableLength(name);
  if (name.empty()) {
    check.problem = Problem{.kind = Kind::presetNameEmpty};
  } else if (!length) {
    // Malformed UTF-8 is reported under this kind too.
    check.problem = Problem{.kind = Kind::presetNameControlCharacters};
  } else if (*length > kMaxPresetNameLength) {
    check.problem = Problem{.kind = Kind::presetNameTooLong, .limit = kMaxPresetNameLength};
  } else {
    const std::string key = folded(name);
    for (const EQPreset& builtIn : EQPreset::all()) {
      if (folded(builtIn.name) == key) {
        check.problem = Problem{.kind = Kind::presetNameBuiltIn, .subject = builtIn.name};
        return check;
      }
    }
    for (const EQPreset& preset : existing) {
      // Skipping the preset's own entry lets "jazz" be renamed to "Jazz", which folds to the same
      // key.
      if (renaming && preset.name == *renaming) continue;
      if (folded(preset.name) == key) {
        check.problem = Problem{.kind = Kind::presetNameTaken, .subject = preset.name};
        return check;
      }
    }
    // The trimmed spelling is stored; the folded key serves only for comparing.
    check.name = std::string(name);
  }
  return check;
}

bool isPresetNameShaped(std::string_view text) {
  const auto length = printableLength(text);
  return length && *length <= kMaxPresetNameLength;
}

Problem tooManyPresetsProblem() {
  return Problem{.kind = Problem::Kind::tooManyPresets, .limit = kMaxUserPresets};
}

// Compares exact bytes, unlike checkPresetName, and returns a pointer into the caller's storage,
// valid only as long as that is.
const EQPreset* findPreset(std::span<const EQPreset> presets, std::string_view name) {
  for (const EQPreset& preset : presets)
    if (preset.name == name) return &preset;
  return nullptr;
}

std::string uniquePresetName(std::string_view wanted, std::span<const EQPreset> existing) {
  std::string base(trimmed(wanted));
  if (base.empty() || !printableLength(base)) base = "Imported";
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? "" : " " + std::to_string(n);
    // Restarts from the full base each round, as the suffix grows: a 64-character base keeps 62
    // characters before " 2".
    std::string stem = base;
    // Shorten by whole characters until the suffix fits.
    while (!stem.empty() && printableLength(stem + suffix).value_or(0) > kMaxPresetNameLength) {
      // Drops continuation bytes, then the lead byte below, so no character is cut in half.
      while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
        stem.pop_back();
      if (!stem.empty()) stem.pop_back();
    }
    const NameCheck check = checkPresetName(stem + suffix, existing);
    if (check.usable()) return check.name;
  }
}

std::string presetFileText(const EQPreset& preset) {
  // The ordered type keeps insertion order, so the name is written first.
  nlohmann::ordered_json json;
  json["name"] = preset.name;
  json["bandGains"] = preset.gains;
  return json.dump(2) + "\n";
}

std::variant<EQPreset, std::string> parsePresetFile(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::string("not a preset file: the text is not valid JSON");
  if (!json.is_object()) return std::string("not a preset file: expected a JSON object");
  const auto name = json.find("name");
  if (name == json.end() || !name->is_string())
    return std::string("the preset file has no \"name\" text");
  const auto gains = json.find("bandGains");
  if (gains == json.end() || !gains->is_array() || gains->size() != kBands)
    return std::string("the preset file's \"bandGains\" must be a list of ten numbers");
  EQPreset preset;
  preset.name = std::string(trimmed(name->get<std::string>()));
  for (std::size_t band = 0; band < kBands; ++band) {
    const auto& gain = (*gains)[band];
    // The type test must come first, since get<double> throws on a value that is not a number.
    if (!gain.is_number() || !std::isfinite(gain.get<double>()) ||
        std::fabs(gain.get<double>()) > kMaxPresetFileGainDB) {
      const std::string limit = std::to_string(int(kMaxPresetFileGainDB));
      return "band " + std::to_string(band + 1) +
             " of the preset file must be a number of dB from -" + limit + " to " + limit;
    }
    // Adding 0.0 turns -0.0 into +0.0.
    preset.gains.push_back(gain.get<double>() + 0.0);
  }
  return preset;
}

}  // namespace state
