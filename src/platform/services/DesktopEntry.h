// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The parts of the freedesktop.org Desktop Entry format that an autostart
// entry needs: writing one Exec argument, and reading a key of the
// [Desktop Entry] group back. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace services::desktop_entry {

// `argument` as it is written after Exec=: quoted in double quotes when it
// holds a reserved character (space, tab, newline, " ' \ > < ~ | & ; $ * ? # ( )
// or `), with " ` $ and \ escaped by a backslash inside the quotes; every %
// doubled (a literal percent, not a field code); then the string escapes of
// the file format applied on top (\ → \\, newline → \n, tab → \t, return →
// \r), so one literal backslash ends up as four. None when the argument cannot
// be written at all: not UTF-8, or holding another control character.
std::optional<std::string> execArgument(std::string_view argument);

// `text` as a plain string value (TryExec=, Name=): the file format's escapes
// (\ → \\, newline → \n, tab → \t, return → \r, and a leading space as \s).
// None when it is not UTF-8 or holds another control character.
std::optional<std::string> stringValue(std::string_view text);

// The value of `key` in the [Desktop Entry] group of `file`, white space around
// the = removed, string escapes not undone (enough for booleans and for
// checking an entry by eye). None when the group or the key is absent.
std::optional<std::string> value(std::string_view file, std::string_view key);

// Whether `file` has a [Desktop Entry] group at all.
bool hasMainGroup(std::string_view file);

}  // namespace services::desktop_entry
