// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether GNOME Shell shows Thrummer's Quick Settings tile: its extension
// owns bus::kQuickSettingsService while it is enabled (the name goes with
// the extension, or with the shell when it stops). Main thread.

#include <QDBusConnection>
#include <QObject>
#include <functional>

class QDBusServiceWatcher;

namespace shell {

class QuickSettingsWatch : public QObject {
 public:
  // Watches `connection`; `onChange` runs each time the tile comes or goes.
  QuickSettingsWatch(const QDBusConnection& connection, std::function<void()> onChange);
  ~QuickSettingsWatch() override;

  bool present() const { return present_; }

 private:
  QDBusServiceWatcher* watcher_ = nullptr;
  std::function<void()> onChange_;
  bool present_ = false;
};

}  // namespace shell
