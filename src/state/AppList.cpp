// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/AppList.h"

namespace state {

// Converts the list mode to and from its text, matched exactly ("Only" gives none), and checks
// application identifiers, reporting the first problem found.
std::string_view rawValue(AppListMode mode) {
  return mode == AppListMode::only ? "only" : "exclude";
}

std::optional<AppListMode> appListModeFromRaw(std::string_view raw) {
  if (raw == "exclude") return AppListMode::exclude;
  if (raw == "only") return AppListMode::only;
  return std::nullopt;
}

std::optional<Problem> appIdentifierProblem(std::string_view identifier) {
  using Kind = Problem::Kind;
  if (identifier.empty()) return Problem{.kind = Kind::appNameEmpty};
  // Counts bytes, not characters; exactly the limit still passes.
  if (identifier.size() > kMaxAppIdentifierBytes)
    return Problem{.kind = Kind::appNameTooLong, .limit = kMaxAppIdentifierBytes};
  for (const char c : identifier) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return Problem{.kind = Kind::appNameControlCharacters};
  }
  return std::nullopt;
}

}  // namespace state
