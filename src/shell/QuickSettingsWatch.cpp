// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/QuickSettingsWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include "shell/BusInterface.h"

namespace shell {

// Tracks whether a bus name has an owner. The watcher is connected before the first query, so a
// change in between is not missed. That query sets `present_` without running `onChange_`, so the
// starting state is read through present().
QuickSettingsWatch::QuickSettingsWatch(const QDBusConnection& connection,
                                       std::function<void()> onChange)
    : onChange_(std::move(onChange)) {
  // Without a bus `watcher_` stays null and present() stays false.
  if (!connection.isConnected()) return;
  const QString name = QString::fromLatin1(bus::kQuickSettingsService);
  watcher_ =
      new QDBusServiceWatcher(name, connection, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            const bool present = !newOwner.isEmpty();
            // A name passing straight from one owner to another is no change.
            if (present == present_) return;
            present_ = present;
            if (onChange_) onChange_();
          });
  // At start: a shell that loads its extensions before the session's
  // applications owns the name already.
  if (QDBusConnectionInterface* bus = connection.interface())
    present_ = bus->isServiceRegistered(name).value();
}

QuickSettingsWatch::~QuickSettingsWatch() = default;

}  // namespace shell
