// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/MemorySettingsStore.h"

namespace defaults {

// Current values live in a map, and beside it runs a log of the set calls in call order. Reads
// consult the map alone and return a copy, so they leave no trace in the log.
std::optional<Value> MemorySettingsStore::objectForKey(const std::string& key) const {
  const auto found = contents_.find(key);
  if (found == contents_.end()) return std::nullopt;
  return found->second;
}

void MemorySettingsStore::setBool(bool value, const std::string& key) {
  contents_[key] = Value{value};
  writes_.push_back(Write{Operation::setBool, key, Value{value}});
}

void MemorySettingsStore::setDouble(double value, const std::string& key) {
  contents_[key] = Value{value};
  writes_.push_back(Write{Operation::setDouble, key, Value{value}});
}

void MemorySettingsStore::setObject(std::optional<Value> value, const std::string& key) {
  if (value)
    contents_[key] = *value;
  else
    contents_.erase(key);
  // A removal is logged even if the key was absent. This must stay last, since it moves from
  // `value`, which the map copies above.
  writes_.push_back(Write{Operation::setObject, key, std::move(value)});
}

}  // namespace defaults
