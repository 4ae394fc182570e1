// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conversions of the typed reads (SettingsStore::doubleForKey and the
// rest, defined in ValueReads.cpp), so every backend reads alike.

#include <optional>

#include "platform/defaults/SettingsStore.h"

namespace defaults {

// A number as itself, a boolean as 0 or 1, a text that is wholly a finite
// decimal number (surrounding white space allowed) as that number; otherwise
// none. Texts such as "inf", "nan" or "0x10" are not numbers here.
std::optional<double> numberReading(const Value& value);
// A boolean as itself, a number as whether it is non-zero; otherwise false.
bool boolReading(const Value& value);

}  // namespace defaults
