// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/services/DesktopEntry.h"

namespace services::desktop_entry {

namespace {

// Turns text into Desktop Entry syntax and reads keys back out of such a file. Writing has two
// layers: execArgument adds quoting and doubled percents and passes the result through escaped,
// while stringValue needs escaped alone; both first refuse text that writable rejects. Reading
// goes through forEachMainEntry, which hands trimmed pairs of the main group to a callback, and
// value and hasMainGroup differ only in the callback they pass. No state is kept between calls.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
constexpr std::string_view kMainGroup = "[Desktop Entry]";

// Decodes strictly: the lead byte sets the length and the smallest code point that length may
// carry, so overlong forms fail. C0 80 decodes to 0, below 0x80, and is refused.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, least = 0x10000;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the view.
    if (i + length > text.size()) return false;
    // Keeps the payload bits of the lead byte: for length 3 the mask is 0x7F >> 3 = 0x0F.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Calls `visit(key, value)` for each entry line of the main group.
template <class Visit>
bool forEachMainEntry(std::string_view file, Visit visit) {
  bool inMain = false;
  bool seenMain = false;
  while (!file.empty()) {
    const auto end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view{} : file.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // A later group switches inMain off again while seenMain stays set, so a file with the main
      // group anywhere in it counts as having one, even without entries.
      inMain = line == kMainGroup;
      seenMain = seenMain || inMain;
      continue;
    }
    if (!inMain) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // A true result from the callback ends the walk early.
    if (visit(trim(line.substr(0, equals)), trim(line.substr(equals + 1)))) break;
  }
  return seenMain;
}

bool writable(std::string_view text) {
  if (!isUtf8(text)) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
  }
  return true;
}

// The file format's string escapes, which every value gets on top of its
// type's own rules.
std::string escaped(std::string_view text) {
  std::string written;
  for (const char c : text) {
    switch (c) {
      case '\\':
        written += "\\\\";
        break;
      case '\n':
        written += "\\n";
        break;
      case '\t':
        written += "\\t";
        break;
      case '\r':
        written += "\\r";
        break;
      default:
        written += c;
    }
  }
  return written;
}

}  // namespace

std::optional<std::string> execArgument(std::string_view argument) {
  if (!writable(argument)) return std::nullopt;
  // A carriage return is no reserved character, but nothing good comes of an
  // unquoted one: quote it too.
  const bool quote = argument.find_first_of(kReserved) != std::string_view::npos ||
                     argument.find('\r') != std::string_view::npos;

  std::string quoted;
  if (quote) quoted += '"';
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // This backslash belongs to the quoting and is doubled by escaped below: $5 becomes "\$5" here
    // and "\\$5" in the file.
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';

  // The file format's own escapes come on top of the quoting.
  return escaped(quoted);
}

std::optional<std::string> stringValue(std::string_view text) {
  if (!writable(text)) return std::nullopt;
  // Once escaped, only a space can still lead as white space, since a leading tab has already
  // become \t.
  std::string written = escaped(text);
  // Leading white space of a value is not part of it unless escaped.
  if (written.starts_with(' ')) written.replace(0, 1, "\\s");
  return written;
}

std::optional<std::string> value(std::string_view file, std::string_view key) {
  std::optional<std::string> found;
  forEachMainEntry(file, [&](std::string_view entryKey, std::string_view entryValue) {
    // The first matching entry wins; later duplicates are not looked at.
    if (entryKey != key) return false;
    found = std::string(entryValue);
    return true;
  });
  return found;
}

bool hasMainGroup(std::string_view file) {
  // Stopping at the first entry is enough, because entries are visited only after the main group
  // was seen.
  return forEachMainEntry(file, [](std::string_view, std::string_view) { return true; });
}

}  // namespace services::desktop_entry
