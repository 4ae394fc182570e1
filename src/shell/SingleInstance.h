// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One Thrummer per user session, held by the session-bus name
// org.thrummer.Thrummer1. The first launch registers the interface's object
// and then claims the name; a later launch finds the name taken, calls the
// owner's OpenPanel and ends. The bus drops the name with its process, so a
// crashed instance never blocks the next start. An instance stops serving
// the object when its main loop ends and keeps the name until it has stopped
// (its routing is restored by then); a launch meanwhile waits and then
// starts in its place. Without a session bus there is nothing to hold: the
// launch runs, and says so (`problem`). Main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>

class QDBusVirtualObject;

namespace shell {

class SingleInstance : public QObject {
 public:
  enum class Role { primary, secondary };

  // Registers `service` at the interface's path on `bus` and claims the
  // name. `service` outlives this.
  SingleInstance(QDBusConnection bus, QDBusVirtualObject& service);
  // Gives the name up: after everything declared later in main has ended.
  ~SingleInstance() override;

  Role role() const { return role_; }
  const QString& problem() const { return problem_; }

  // Secondary: asks the owner to open its panel and waits for its answer.
  // False when no answer came within `timeout`; when the owner finished
  // stopping meanwhile, this instance has become the primary (role()).
  bool handOver(std::chrono::milliseconds timeout);

  // Secondary: waits while the owner is stopping (owns the name but no
  // longer serves) and takes over once it has ended. False at once when the
  // owner is running and serving, or when `timeout` passed.
  bool waitWhileStopping(std::chrono::milliseconds timeout);

 private:
  bool claim();
  void becomePrimary();
  void stopServing();

  QDBusConnection bus_;
  QDBusVirtualObject& service_;
  Role role_ = Role::primary;
  QString problem_;
  bool registered_ = false;
  bool owner_ = false;
};

}  // namespace shell
