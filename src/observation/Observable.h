// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small observation mechanism for the application's models.
//
// A model derives from Observable and keeps each observable property in a
// private field named after it with a leading underscore. Its getter calls
// access(id), so a read inside an observation scope (obs::track) registers the
// reader's interest. Its setter always stores the value and always runs the
// property's change handler, but tells observers only of a real change:
//
//   bool enabled() const { access(kEnabled); return _enabled; }
//   void setEnabled(bool value) { assign(_enabled, value, kEnabled); enabledDidChange(); }
//
// Callbacks have no equality; assigning one uses assignAlways(), which always
// notifies. Everything here runs on the main thread and takes no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace obs {

using PropertyID = std::uint32_t;

class Registry;

// Keeps a set of observations alive; dropping it ends them.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel();
  bool active() const { return !entries_.empty(); }

 private:
  friend class Observable;
  friend Subscription track(const std::function<void()>& apply, std::function<void()> onChange);
  struct Entry {
    std::weak_ptr<Registry> registry;
    PropertyID property;
    std::uint64_t token;
  };
  std::vector<Entry> entries_;
};

// Runs `apply`; every observable property read inside it is observed, and
// `onChange` runs after each real change of any of them, for as long as the
// returned subscription lives.
Subscription track(const std::function<void()>& apply, std::function<void()> onChange);

class Observable {
 public:
  Observable();
  virtual ~Observable();
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  // Observes one property directly (for adapters that know what they show).
  Subscription observe(PropertyID property, std::function<void()> onChange) const;

 protected:
  // Registers interest of the active observation scope, if any.
  void access(PropertyID property) const;
  // Tells the observers of `property` that it changed.
  void didChange(PropertyID property);

  // Stores `value`; notifies only when it differs from the stored one.
  template <class T, class U>
  void assign(T& field, U&& value, PropertyID property) {
    const bool changed = !(field == value);
    field = std::forward<U>(value);
    if (changed) didChange(property);
  }
  // Stores `value` and always notifies (for values without equality).
  template <class T, class U>
  void assignAlways(T& field, U&& value, PropertyID property) {
    field = std::forward<U>(value);
    didChange(property);
  }

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace obs
