// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A settings store held in memory, with a log of every write, for tests.
// Main thread only, like every settings store.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/SettingsStore.h"

namespace defaults {

class MemorySettingsStore final : public SettingsStore {
 public:
  enum class Operation { setBool, setDouble, setObject };
  // One set* call: which operation, the key, and the value (none = removal).
  struct Write {
    Operation operation;
    std::string key;
    std::optional<Value> value;
    friend bool operator==(const Write&, const Write&) = default;
  };

  MemorySettingsStore() = default;
  // Starts with these contents; they are not logged as writes.
  explicit MemorySettingsStore(std::map<std::string, Value> contents)
      : contents_(std::move(contents)) {}

  std::optional<Value> objectForKey(const std::string& key) const override;

  void setBool(bool value, const std::string& key) override;
  void setDouble(double value, const std::string& key) override;
  void setObject(std::optional<Value> value, const std::string& key) override;

  const std::map<std::string, Value>& contents() const { return contents_; }
  const std::vector<Write>& writes() const { return writes_; }
  void clearWrites() { writes_.clear(); }

 private:
  std::map<std::string, Value> contents_;
  std::vector<Write> writes_;
};

}  // namespace defaults
