// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's settings store, shaped after a user-defaults dictionary.
// Main thread only.
//
// Backends: a JSON file under $XDG_CONFIG_HOME/thrummer (JsonSettingsStore) in
// the product, an in-memory dictionary with a write log in tests.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace defaults {

// A stored value keeps its kind: numbers, booleans, texts, and arrays and
// objects of these. An object keeps its members in their stored order.
struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;
struct Value {
  std::variant<double, bool, std::string, Array, Object> data;
  friend bool operator==(const Value&, const Value&) = default;
};
struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored value, or none when the key is absent.
  virtual std::optional<Value> objectForKey(const std::string& key) const = 0;

  // The typed reads, the same for every backend (they read objectForKey).
  // The stored number (a boolean reads as 0/1, a numeric text as its number), else 0.
  double doubleForKey(const std::string& key) const;
  // The stored boolean (a number reads as non-zero), else false.
  bool boolForKey(const std::string& key) const;
  // The stored array, or none when absent or not an array.
  std::optional<Array> arrayForKey(const std::string& key) const;
  // The stored text, or none when absent or not a text.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // The stored object, or none when absent or not an object.
  std::optional<Object> objectValueForKey(const std::string& key) const;

  virtual void setBool(bool value, const std::string& key) = 0;
  virtual void setDouble(double value, const std::string& key) = 0;
  // Passing none removes the key.
  virtual void setObject(std::optional<Value> value, const std::string& key) = 0;
};

}  // namespace defaults
