// SPDX-License-Identifier: GPL-3.0-or-later
#include "observation/Observable.h"

#include <algorithm>

namespace obs {

// Connects reads of an observable's properties to callbacks that run when they change. Each
// Observable holds a Registry of observers; observe() adds one directly, while track() points a
// thread-local at a list, runs apply so that access() fills it, and then registers one shared
// callback for what was read. didChange() has the registry run the matching callbacks in order of
// registration. Subscriptions refer to registries weakly, so either side may be destroyed first.
class Registry {
 public:
  struct Observer {
    PropertyID property;
    std::uint64_t token;
    std::shared_ptr<std::function<void()>> callback;
  };

  std::uint64_t add(PropertyID property, std::shared_ptr<std::function<void()>> callback) {
    const std::uint64_t token = ++nextToken_;
    observers_.push_back(Observer{property, token, std::move(callback)});
    return token;
  }

  void remove(PropertyID property, std::uint64_t token) {
    std::erase_if(observers_,
                  [&](const Observer& o) { return o.property == property && o.token == token; });
  }

  bool contains(std::uint64_t token) const {
    return std::any_of(observers_.begin(), observers_.end(),
                       [&](const Observer& o) { return o.token == token; });
  }

  void notify(PropertyID property, const std::shared_ptr<Registry>& self) {
    // Callbacks may subscribe or unsubscribe: work on a copy and skip those
    // removed meanwhile.
    std::vector<Observer> due;
    for (const auto& o : observers_)
      if (o.property == property) due.push_back(o);
    for (const auto& o : due) {
      // An observer added by a callback is not in the copy and waits for the next change. The copy
      // shares ownership of each callback, so one that cancels itself stays alive while it runs.
      if (!self->contains(o.token)) continue;
      (*o.callback)();
    }
  }

 private:
  std::vector<Observer> observers_;
  std::uint64_t nextToken_ = 0;
};

namespace {

struct Access {
  std::weak_ptr<Registry> registry;
  PropertyID property;
};

// The reads made by the innermost active track() call on this thread.
thread_local std::vector<Access>* gCurrentScope = nullptr;

}  // namespace

void Subscription::cancel() {
  for (const auto& entry : entries_)
    if (auto registry = entry.registry.lock()) registry->remove(entry.property, entry.token);
  entries_.clear();
}

Subscription track(const std::function<void()>& apply, std::function<void()> onChange) {
  std::vector<Access> reads;
  // Scopes nest: reads made in an inner track() go to its own list, not to the outer one.
  std::vector<Access>* outer = gCurrentScope;
  gCurrentScope = &reads;
  try {
    apply();
  } catch (...) {
    // Without this the thread-local would keep pointing at reads after it is gone.
    gCurrentScope = outer;
    throw;
  }
  gCurrentScope = outer;

  Subscription subscription;
  auto callback = std::make_shared<std::function<void()>>(std::move(onChange));
  for (const auto& read : reads) {
    auto registry = read.registry.lock();
    if (!registry) continue;
    // A property read twice gets one entry, so one change runs onChange once; the same ID in
    // another registry is a different property.
    const bool seen =
        std::any_of(subscription.entries_.begin(), subscription.entries_.end(), [&](const auto& e) {
          return e.property == read.property && e.registry.lock() == registry;
        });
    if (seen) continue;
    subscription.entries_.push_back(
        Subscription::Entry{registry, read.property, registry->add(read.property, callback)});
  }
  return subscription;
}

Observable::Observable() : registry_(std::make_shared<Registry>()) {}
Observable::~Observable() = default;

Subscription Observable::observe(PropertyID property, std::function<void()> onChange) const {
  Subscription subscription;
  auto callback = std::make_shared<std::function<void()>>(std::move(onChange));
  subscription.entries_.push_back(
      Subscription::Entry{registry_, property, registry_->add(property, callback)});
  return subscription;
}

void Observable::access(PropertyID property) const {
  if (gCurrentScope) gCurrentScope->push_back(Access{registry_, property});
}

void Observable::didChange(PropertyID property) {
  // A callback may destroy this observable; the local pointer keeps the registry alive until
  // notify returns.
  auto keepAlive = registry_;
  keepAlive->notify(property, keepAlive);
}

}  // namespace obs
