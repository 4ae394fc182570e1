// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/AppList.h"

namespace state {

// Converts the application list's mode to and from its settings text, and vets each name before it
// joins the list, whether added or loaded.
std::string_view rawValue(AppListMode mode) {
  return mode == AppListMode::only ? "only" : "exclude";
}

std::optional<AppListMode> appListModeFromRaw(std::string_view raw) {
  if (raw == "exclude") return AppListMode::exclude;
  if (raw == "only") return AppListMode::only;
  return std::nullopt;
}

std::optional<std::string> appIdentifierProblem(std::string_view identifier) {
  if (identifier.empty()) return "An application name cannot be empty.";
  if (identifier.size() > kMaxAppIdentifierBytes)
    return "An application name can be at most " + std::to_string(kMaxAppIdentifierBytes) +
           " bytes long.";
  for (const char c : identifier) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would read as -61, below 0x20, and an
    // accented name would be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return "An application name cannot contain control characters.";
  }
  return std::nullopt;
}

}  // namespace state
