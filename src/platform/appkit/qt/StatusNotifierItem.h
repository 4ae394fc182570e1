// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A StatusNotifierItem with its dbusmenu, served over the session bus with
// QtDBus: the tray protocol of Plasma, waybar, xfce4-panel's status tray,
// GNOME's AppIndicator extension and most other panels. Written here rather
// than taken from QSystemTrayIcon because that hides what the protocol gives:
// the position of a click (Activate(x, y)), the wheel, the middle click, the
// icon's theme name and the tool tip's body, and it never registers with a
// tray host that starts after it. Main thread.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

#include "platform/appkit/StatusBar.h"

class QDBusServiceWatcher;

namespace appkit::qt {

// One icon of IconPixmap / ToolTip: ARGB32 in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using SniPixmapList = QList<SniPixmap>;

struct SniToolTip {
  QString iconName;
  SniPixmapList pixmaps;
  QString title;
  QString body;
};

// A dbusmenu layout node: (id, properties, children as variants).
struct DBusMenuLayoutItem {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayoutItem> children;
};
struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
struct DBusMenuItemKeys {
  int id = 0;
  QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// How a tray host scales and signs Scroll(delta, orientation); the protocol
// leaves both open, and hosts differ (measured with real wheels: Plasma sends
// 120 a notch, positive up and left; xfce4-panel one a notch, negative up,
// positive left; GNOME Shell's AppIndicator extension and GTK hosts one a
// notch, negative up, positive right).
struct WheelConvention {
  double perNotch = 1;  // delta units in one notch
  int up = -1;          // the sign of a notch up
  int right = 1;        // the sign of a notch right
};

// The convention of the host program named `program` (its process name);
// GTK's for programs not known.
WheelConvention wheelConventionOf(const QString& program);

// Notches towards "more" (up, or right like the boost slider) for one Scroll
// call: whole and fractional, as smooth scrolling sends them.
double wheelNotchesUp(const WheelConvention& convention, int delta, Qt::Orientation orientation);

class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  // Exports the item and its menu on the session bus under a name of its own
  // and registers with the tray host's watcher whenever one is (or comes) on
  // the bus. `id` is the item's stable identifier, `title` its name.
  StatusNotifierItem(QString id, QString title, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // False when there is no session bus to export on.
  bool isExported() const { return exported_; }
  // Registered with a watcher that is on the bus now, or called by a host
  // (which shows the item, whatever the watcher's answer said so far).
  bool isRegistered() const { return registered_; }
  void hostCalled() { setRegistered(true); }
  QString serviceName() const { return serviceName_; }

  void setIcon(const QString& themeName, std::vector<QImage> pixmaps);
  void setIconThemePath(const QString& path);
  // Passive: hosts may hide the item (GNOME's AppIndicator extension does,
  // Plasma moves it into the tray's overflow); it stays registered.
  void setPassive(bool passive);
  bool isPassive() const { return passive_; }
  void setToolTip(const QString& title, const QString& body);
  // While hidden, hosts read an empty tool tip and an empty title (hosts
  // such as xfce4-panel show the title when the tool tip is empty).
  void setToolTipHidden(bool hidden);
  void setMenu(std::vector<MenuItem> items);

  std::function<void(QPoint)> onActivate;
  std::function<void(QPoint)> onSecondaryActivate;
  std::function<void(QPoint)> onContextMenu;
  // Notches towards "more" (up or right), in the host's convention already.
  std::function<void(double notchesUp, Qt::Orientation)> onScroll;
  std::function<void()> onRegistrationChange;

  // Read by the adaptors.
  QString id() const { return id_; }
  QString title() const { return toolTipHidden_ ? QString() : title_; }
  QString iconName() const { return iconName_; }
  QString iconThemePath() const { return iconThemePath_; }
  SniPixmapList iconPixmaps() const { return pixmaps_; }
  SniToolTip toolTip() const;

  // The dbusmenu side.
  uint menuRevision() const { return revision_; }
  DBusMenuLayoutItem layout(int parentId, int depth, const QStringList& names) const;
  QVariantMap properties(int id, const QStringList& names) const;
  bool hasEntry(int id) const { return id >= 0 && id < int(entries_.size()); }
  void menuEvent(int id, const QString& eventId);
  // A host has read the layout under `parentId` to `depth` levels (-1: all):
  // the submenus it did not reach are announced as changed, so that it reads
  // them before it shows them.
  void layoutRead(int parentId, int depth);
  // A host is about to show entry `id` (the menu, or a submenu): the owner
  // may set a new menu meanwhile. Whether the layout changed, so that the
  // host reads it again before showing it.
  bool menuAboutToShow(int id);
  std::function<void()> onMenuAboutToShow;
  // The wheel convention of the host behind the bus connection `sender`
  // (a unique name), looked up once per connection.
  WheelConvention wheelConventionOfCaller(const QString& sender);

 signals:
  // Relayed as the adaptors' D-Bus signals.
  void iconChanged();
  void toolTipChanged();
  void titleChanged();
  void statusChanged();
  void menuLayoutChanged(uint revision, int parent);
  // Entries whose properties changed (with every changed property) and the
  // properties entries no longer have; after menuLayoutChanged when both.
  void menuPropertiesChanged(const appkit::qt::DBusMenuItemPropertiesList& updated,
                             const appkit::qt::DBusMenuItemKeysList& removed);

 private slots:
  void watcherDropped(const QString& item);

 private:
  struct Entry {
    MenuItem item;
    int parent = -1;
    std::vector<int> children;
  };
  void registerWithWatcher();
  void setRegistered(bool registered);
  void addEntries(const std::vector<MenuItem>& items, int parent);
  static QVariantMap allProperties(const Entry& entry, int id);

  QString id_;
  QString title_;
  QString serviceName_;
  bool exported_ = false;
  bool registered_ = false;
  bool passive_ = false;
  int reregistrations_ = 0;
  QDBusServiceWatcher* watcher_ = nullptr;
  QString iconName_;
  QString iconThemePath_;
  SniPixmapList pixmaps_;
  QString toolTipTitle_;
  QString toolTipBody_;
  bool toolTipHidden_ = false;
  // Entry 0 is the root; ids are positions in this table, so they stay the
  // same while the menu keeps its shape.
  std::vector<Entry> entries_;
  uint revision_ = 1;
  // The wheel convention of each host connection that scrolled, by its
  // unique bus name.
  QHash<QString, WheelConvention> wheelConventions_;
};

}  // namespace appkit::qt

Q_DECLARE_METATYPE(appkit::qt::SniPixmap)
Q_DECLARE_METATYPE(appkit::qt::SniToolTip)
Q_DECLARE_METATYPE(appkit::qt::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(appkit::qt::DBusMenuItemProperties)
Q_DECLARE_METATYPE(appkit::qt::DBusMenuItemKeys)
Q_DECLARE_METATYPE(appkit::qt::DBusMenuEvent)
