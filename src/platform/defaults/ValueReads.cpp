// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/ValueReads.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace defaults {

namespace {

// Turns stored values into the types callers ask for. Each typed read fetches through the
// backend's objectForKey and then converts the value or picks out the matching kind, so a backend
// supplies only the lookup. Number and boolean reads fall back to 0 and false, the others to none.
std::optional<double> parseNumber(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // The second search cannot fail, because a non-space character was found above. For " 42 " first
  // is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  // from_chars also accepts "inf" and "nan"; a stored text of those is not a
  // number the user meant, so only digits, sign, point and exponent pass.
  if (text.find_first_not_of("+-.0123456789eE") != std::string_view::npos) return std::nullopt;
  // from_chars takes a leading minus but not a plus, so without this "+5" would be refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Stopping short of the end refuses texts with a numeric start only: "1-2" parses as 1 and stops
  // at the minus. "1e999" fails with a range error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
    return std::nullopt;
  return number;
}

}  // namespace

std::optional<double> numberReading(const Value& value) {
  if (const auto* number = std::get_if<double>(&value.data)) return *number;
  if (const auto* flag = std::get_if<bool>(&value.data)) return *flag ? 1.0 : 0.0;
  if (const auto* text = std::get_if<std::string>(&value.data)) return parseNumber(*text);
  return std::nullopt;
}

// Texts are not parsed here: "1" reads as 1.0 through numberReading but as false through this.
bool boolReading(const Value& value) {
  if (const auto* flag = std::get_if<bool>(&value.data)) return *flag;
  if (const auto* number = std::get_if<double>(&value.data)) return *number != 0;
  return false;
}

}  // namespace defaults

namespace defaults {

double SettingsStore::doubleForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  // value_or covers a key that is present but has no numeric reading, such as an array.
  return value ? numberReading(*value).value_or(0.0) : 0.0;
}

bool SettingsStore::boolForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  return value && boolReading(*value);
}

std::optional<Array> SettingsStore::arrayForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  // The move empties only the local copy that objectForKey returned, which is why `value` is not
  // const.
  if (auto* array = std::get_if<Array>(&value->data)) return std::move(*array);
  return std::nullopt;
}

std::optional<std::string> SettingsStore::stringForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&value->data)) return std::move(*text);
  return std::nullopt;
}

std::optional<Object> SettingsStore::objectValueForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (auto* object = std::get_if<Object>(&value->data)) return std::move(*object);
  return std::nullopt;
}

}  // namespace defaults
