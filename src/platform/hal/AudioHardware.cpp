// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/AudioHardware.h"

#include <atomic>

namespace hal {

// Backs the interface's value types: counted heap strings and an insertion-ordered dictionary.
// Each createString raises a shared live count and must be paired with one releaseString, which
// lowers it and frees the object. Dictionary lookups scan the entries in order, and the typed
// getters build on find.
struct StringObject {
  std::string text;
};

namespace {
// Relaxed ordering is enough for the atomic updates, as the number guards no other data.
std::atomic<std::int64_t> gLiveStrings{0};
}

CFStringRef createString(std::string_view text) {
  gLiveStrings.fetch_add(1, std::memory_order_relaxed);
  return new StringObject{std::string(text)};
}

std::string stringValue(CFStringRef ref) {
  return ref ? ref->text : std::string();
}

void releaseString(CFStringRef ref) {
  if (!ref) return;
  gLiveStrings.fetch_sub(1, std::memory_order_relaxed);
  delete ref;
}

std::int64_t liveStringCount() {
  return gLiveStrings.load(std::memory_order_relaxed);
}

CATapDescription CATapDescription::stereoGlobalTapButExcludeProcesses(
    std::vector<AudioObjectID> processes) {
  CATapDescription description;
  description.processes = std::move(processes);
  description.exclusive = true;
  description.mono = false;
  return description;
}

// A replaced key keeps its position, which matters because equality compares entries in order.
void Dictionary::set(std::string key, Value value) {
  for (auto& entry : entries_) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
}

// The pointer refers into `entries_`, so a later set that appends may leave it dangling.
const Dictionary::Value* Dictionary::find(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.key == key) return &entry.value;
  return nullptr;
}

const std::string* Dictionary::text(std::string_view key) const {
  const Value* value = find(key);
  // A value of another kind gives null, just like an absent key.
  return value ? std::get_if<std::string>(value) : nullptr;
}

const bool* Dictionary::boolean(std::string_view key) const {
  const Value* value = find(key);
  return value ? std::get_if<bool>(value) : nullptr;
}

const Dictionary::List* Dictionary::list(std::string_view key) const {
  const Value* value = find(key);
  return value ? std::get_if<List>(value) : nullptr;
}

}  // namespace hal
