// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running instance's side of the session-bus interface
// (org.thrummer.Thrummer1 at /org/thrummer/Thrummer1): its properties read
// the model, its writes and methods go through the same AppState operations
// as the panel (so each change is saved and shown), and a PropertiesChanged
// signal follows every change of a property, whatever made it. Values pass
// the checks of ControlValues; a refused one changes nothing.
//
// The object is registered before the instance claims the bus name and
// before the model exists: a call that arrives meanwhile waits in the main
// loop's queue, which runs only once the model is attached. Main thread.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "observation/Observable.h"

namespace state {
class AppState;
}

namespace shell {

class BusService : public QDBusVirtualObject {
 public:
  explicit BusService(QObject* parent = nullptr);
  ~BusService() override;

  // The panel as the bus sees it: OpenPanel, ClosePanel and PanelOpen.
  struct Panel {
    std::function<void()> open;
    std::function<void()> close;
    std::function<bool()> isOpen;
  };

  // Serves `state`, held weakly, and `panel`; the change signals go out on
  // `connection`.
  void attach(const std::shared_ptr<state::AppState>& state, Panel panel,
              const QDBusConnection& connection);
  // The panel opened or closed: PanelOpen's signal follows.
  void panelChanged() { scheduleSync(); }

  // The properties as their D-Bus values, by name (for the signal and tests).
  QVariantMap properties() const;

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void scheduleSync();
  bool panelOpen() const { return panel_.isOpen && panel_.isOpen(); }
  void sync();
  void handleProperties(const QDBusMessage& message, const QDBusConnection& connection,
                        state::AppState& state);
  void handleMethod(const QDBusMessage& message, const QDBusConnection& connection,
                    state::AppState& state);

  std::weak_ptr<state::AppState> state_;
  Panel panel_;
  std::optional<QDBusConnection> connection_;
  QVariantMap shown_;
  obs::Subscription subscription_;
  bool syncScheduled_ = false;
};

}  // namespace shell
