// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The applications the user leaves out of processing, or the only ones
// processed. Applications go by the name the sound server knows them by (the
// program's file name, else the name it gives itself), so an application
// that is not playing now can be listed too. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "state/Problem.h"

namespace state {

// "exclude": the listed applications are left alone (an empty list leaves
// none alone); "only": only the listed ones are processed.
enum class AppListMode { exclude, only };

std::string_view rawValue(AppListMode mode);
std::optional<AppListMode> appListModeFromRaw(std::string_view raw);

// The longest identifier kept, in bytes, and the most kept: with every
// other list at its cap the settings file must still load back (see the
// settings store's read limit).
inline constexpr std::size_t kMaxAppIdentifierBytes = 256;
inline constexpr std::size_t kMaxAppListEntries = 128;

// Why `identifier` cannot be listed; none when it can. Refused: an empty one, one with control
// characters, one longer than kMaxAppIdentifierBytes. Unknown names are fine: they may play later.
std::optional<Problem> appIdentifierProblem(std::string_view identifier);

}  // namespace state
