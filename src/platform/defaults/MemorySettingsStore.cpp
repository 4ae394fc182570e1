#include "platform/defaults/MemorySettingsStore.h"

#include "platform/defaults/ValueReads.h"

namespace defaults {

std::optional<Value> MemorySettingsStore::objectForKey(const std::string& key) const {
  const auto found = contents_.find(key);
  if (found == contents_.end()) return std::nullopt;
  return found->second;
}

double MemorySettingsStore::doubleForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  return value ? numberReading(*value).value_or(0.0) : 0.0;
}

bool MemorySettingsStore::boolForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  return value && boolReading(*value);
}

std::optional<Array> MemorySettingsStore::arrayForKey(const std::string& key) const {
  const auto found = contents_.find(key);
  if (found == contents_.end()) return std::nullopt;
  if (const auto* array = std::get_if<Array>(&found->second.data)) return *array;
  return std::nullopt;
}

std::optional<std::string> MemorySettingsStore::stringForKey(const std::string& key) const {
  const auto found = contents_.find(key);
  if (found == contents_.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second.data)) return *text;
  return std::nullopt;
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
  writes_.push_back(Write{Operation::setObject, key, std::move(value)});
}

}  // namespace defaults
