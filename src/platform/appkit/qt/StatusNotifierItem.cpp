// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>
#include <QtEndian>

namespace appkit::qt {

// Serves one tray item and its context menu on the session bus: two adaptors turn incoming D-Bus
// calls into calls on StatusNotifierItem and relay its change signals as D-Bus signals. The
// constructor exports both, claims a bus name and registers with the watcher; a new watcher or a
// drop leads to another registration. The menu is a flat table whose indices are the dbusmenu ids,
// and setMenu compares the old table with the new one to announce a new layout, changed properties
// or both. Clicks and scrolling are queued so that the reply leaves first, while onMenuAboutToShow
// runs at once because its outcome is the reply.
Q_LOGGING_CATEGORY(lcTray, "thrummer.tray", QtWarningMsg)

// --- marshalling -------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
  argument.beginStructure();
  // The order written here is the wire signature (iiay), so it must stay the same in the reading
  // operator and cannot follow a reordering of the struct.
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
  argument.beginStructure();
  // Gives (sa(iiay)ss); the icon list is written through the SniPixmap operator above.
  argument << tip.iconName << tip.pixmaps << tip.title << tip.body;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
  argument.beginStructure();
  argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.body;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  // Children travel as variants, (ia{sv}av), because a D-Bus signature cannot contain itself. Each
  // child comes back into this operator through its registered meta type.
  argument.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayoutItem& child : item.children)
    argument << QDBusVariant(QVariant::fromValue(child));
  argument.endArray();
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.beginArray();
  // Reading appends, so an item that already had children would otherwise keep them in front of
  // the new ones.
  item.children.clear();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // Inside the variant a nested structure is still an undecoded QDBusArgument; qdbus_cast
    // decodes it by calling this operator again, one level down.
    item.children.push_back(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
  argument.beginStructure();
  argument << item.id << item.names;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
  argument.beginStructure();
  argument >> item.id >> item.names;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
  argument.beginStructure();
  // Gives (isvu), the element type of the list EventGroup receives.
  argument << event.id << event.eventId << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.eventId >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

namespace {

// Used as the bus name and as the interface name too, which are the same string in this protocol.
constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
// How long a dropped item waits before each new registration; then it stays
// unregistered until the watcher itself changes.
constexpr std::chrono::milliseconds kReregistrationPauses[] = {std::chrono::seconds(1),
                                                               std::chrono::seconds(3)};
constexpr auto kItemPath = "/StatusNotifierItem";
// Both exported and handed to hosts in the item's Menu property, so the two uses must share this
// constant.
constexpr auto kMenuPath = "/MenuBar";

void registerTypes() {
  // The function-local static makes this run once per process, however many items are built. The
  // lists are types of their own to QtDBus and need their own registration wherever a property,
  // argument or signal carries one.
  static const bool once = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<QList<SniPixmap>>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    return true;
  }();
  (void)once;
}

// ARGB32 in network byte order, as the protocol has it.
SniPixmap sniPixmap(const QImage& image) {
  // Gives one 32-bit pixel with alpha that is not premultiplied, whatever format came in, so the
  // loop below can read each pixel as a QRgb.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  SniPixmap pixmap;
  pixmap.width = argb.width();
  pixmap.height = argb.height();
  // Widened before multiplying, so the product is not computed in int. A null image has size 0 by
  // 0 and gives empty bytes.
  pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
  auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
  for (int y = 0; y < argb.height(); ++y) {
    // Rows are fetched one by one because an image that already had this format may have a stride
    // wider than its pixels; the output is packed without gaps.
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    // The pixel 0xFF102030 is stored as the bytes FF 10 20 30 on little-endian and big-endian
    // machines alike.
    for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian(quint32(line[x]));
  }
  return pixmap;
}

// dbusmenu reads '_' as the mnemonic mark.
QString menuLabel(const std::string& title) {
  // Doubling keeps a literal underscore: "my_file" is sent as "my__file" and shown as "my_file".
  return QString::fromStdString(title).replace(QLatin1Char('_'), QLatin1String("__"));
}

}  // namespace

// --- org.kde.StatusNotifierItem ----------------------------------------------

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(QList<appkit::qt::SniPixmap> IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ none)
  Q_PROPERTY(QList<appkit::qt::SniPixmap> OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ none)
  Q_PROPERTY(QList<appkit::qt::SniPixmap> AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ none)
  Q_PROPERTY(appkit::qt::SniToolTip ToolTip READ toolTip)

 public:
  explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
      : QDBusAbstractAdaptor(item), item_(item) {
    connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
    connect(item, &StatusNotifierItem::toolTipChanged, this,
            &StatusNotifierItemAdaptor::NewToolTip);
    connect(item, &StatusNotifierItem::titleChanged, this, &StatusNotifierItemAdaptor::NewTitle);
    // Goes through a lambda because statusChanged carries no argument, while the D-Bus signal must
    // carry the new status.
    connect(item, &StatusNotifierItem::statusChanged, this, [this] { emit NewStatus(status()); });
  }

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return item_->id(); }
  QString title() const { return item_->title(); }
  QString status() const {
    return item_->isPassive() ? QStringLiteral("Passive") : QStringLiteral("Active");
  }
  int windowId() const { return 0; }
  QString iconThemePath() const { return item_->iconThemePath(); }
  QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
  // Activation opens the panel; the menu is for the right button.
  bool itemIsMenu() const { return false; }
  QString iconName() const { return item_->iconName(); }
  QList<SniPixmap> iconPixmap() const { return item_->iconPixmaps(); }
  // Stands behind the overlay and attention properties, which this item leaves empty.
  QString none() const { return {}; }
  QList<SniPixmap> noPixmaps() const { return {}; }
  SniToolTip toolTip() const { return item_->toolTip(); }

 public slots:
  void Activate(int x, int y) { call(item_->onActivate, x, y); }
  void SecondaryActivate(int x, int y) { call(item_->onSecondaryActivate, x, y); }
  void ContextMenu(int x, int y) { call(item_->onContextMenu, x, y); }
  void Scroll(int delta, const QString& orientation, const QDBusMessage& message) {
    item_->hostCalled();
    // A zero delta has still marked the item as registered, but moves nothing. Below, compare
    // returns 0 on a match, so any orientation other than "horizontal" counts as vertical.
    if (delta == 0) return;
    // Plasma says "Vertical", GTK hosts "vertical".
    const auto direction = orientation.compare(QLatin1String("horizontal"), Qt::CaseInsensitive)
                               ? Qt::Vertical
                               : Qt::Horizontal;
    // Which host is asking, while it is still on the bus: one that has
    // had its answer may be gone by the time the wheel acts.
    const double notchesUp =
        wheelNotchesUp(item_->wheelConventionOfCaller(message.service()), delta, direction);
    // onScroll is looked up when the queued call runs, so a handler replaced in between is
    // respected. With item_ as the context object, Qt drops the call if the item is destroyed
    // first.
    QMetaObject::invokeMethod(
        item_,
        [item = item_, notchesUp, direction] {
          if (item->onScroll) item->onScroll(notchesUp, direction);
        },
        Qt::QueuedConnection);
  }
  // Accepted so that a host sending a token gets a reply and not an error; the token is not used.
  void ProvideXdgActivationToken(const QString&) {}

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  // After the reply has gone: the action may open a window or run a loop.
  void call(const std::function<void(QPoint)>& action, int x, int y) {
    // A click comes from a host that shows us, even before the watcher's
    // answer to our registration has arrived.
    item_->hostCalled();
    // Tested after hostCalled, so a click proves the registration even when nobody handles it.
    if (!action) return;
    // Unlike Scroll, this queues a copy of the handler taken now, so the one that was set at the
    // time of the click runs.
    QMetaObject::invokeMethod(
        item_, [action, x, y] { action(QPoint(x, y)); }, Qt::QueuedConnection);
  }
  StatusNotifierItem* item_;
};

// --- com.canonical.dbusmenu ----------------------------------------------------

class DBusMenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  // Hangs on an object of its own, not on the item, because exporting an object publishes all its
  // adaptors at that path, and the menu interface belongs at kMenuPath alone.
  DBusMenuAdaptor(QObject* object, StatusNotifierItem* item)
      : QDBusAbstractAdaptor(object), item_(item) {
    connect(item, &StatusNotifierItem::menuLayoutChanged, this, &DBusMenuAdaptor::LayoutUpdated);
    connect(item, &StatusNotifierItem::menuPropertiesChanged, this,
            &DBusMenuAdaptor::ItemsPropertiesUpdated);
  }

  uint version() const { return 3; }
  QString textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
  }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

 public slots:
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 appkit::qt::DBusMenuLayoutItem& layout) {
    layout = item_->layout(parentId, recursionDepth, propertyNames);
    // Only queues its announcements, so the host has this reply, and with it the ids, before it
    // hears of them.
    item_->layoutRead(parentId, recursionDepth);
    // The return value is the first value of the D-Bus reply and `layout` the second. Both
    // describe the same menu, since nothing between them can replace it.
    return item_->menuRevision();
  }
  QList<appkit::qt::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& names) {
    QList<DBusMenuItemProperties> result;
    // Ids the menu does not have are left out of the answer, and an empty `names` asks for all
    // properties.
    for (int id : ids)
      if (item_->hasEntry(id)) result.push_back({id, item_->properties(id, names)});
    return result;
  }
  QDBusVariant GetProperty(int id, const QString& name) {
    return QDBusVariant(item_->properties(id, {name}).value(name));
  }
  void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    // An unknown id is dropped silently here, whereas EventGroup reports it to the caller.
    item_->menuEvent(id, eventId);
  }
  QList<int> EventGroup(const QList<appkit::qt::DBusMenuEvent>& events) {
    QList<int> unknown;
    for (const DBusMenuEvent& event : events) {
      if (item_->hasEntry(event.id))
        item_->menuEvent(event.id, event.eventId);
      else
        unknown.push_back(event.id);
    }
    return unknown;
  }
  // The menu follows the model as it changes; what the model does not
  // announce (the applications that play now) is read again here.
  bool AboutToShow(int id) { return item_->menuAboutToShow(id); }
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    // Once one entry has brought a new layout the rest are not asked, as the callback concerns the
    // whole menu. For ids 0, 5 and 99, where 99 does not exist and 0 causes the change, the reply
    // is {0, 5} with 99 in idErrors.
    QList<int> updatesNeeded;
    bool changed = false;
    for (int id : ids) {
      if (!item_->hasEntry(id))
        idErrors.push_back(id);
      else if (!changed)
        changed = item_->menuAboutToShow(id);
    }
    // A new layout is new for every entry asked about.
    if (changed)
      for (int id : ids)
        if (!idErrors.contains(id)) updatesNeeded.push_back(id);
    return updatesNeeded;
  }

 signals:
  void ItemsPropertiesUpdated(const QList<appkit::qt::DBusMenuItemProperties>& updated,
                              const QList<appkit::qt::DBusMenuItemKeys>& removed);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  StatusNotifierItem* item_;
};

// --- the wheel -------------------------------------------------------------

WheelConvention wheelConventionOf(const QString& program) {
  struct Known {
    const char* program;
    WheelConvention convention;
  };
  // Each row gives the delta per notch, the sign of up and the sign of right. Names must match
  // exactly as /proc reports them, and Linux cuts those to 15 characters, so a longer name has to
  // be entered cut.
  static const Known known[] = {
      // QWheelEvent's angle delta.
      {"plasmashell", {120, +1, -1}},
      {"lxqt-panel", {120, +1, -1}},
      // GTK's deltas, but left positive; plugins may run in the wrapper.
      {"xfce4-panel", {1, -1, -1}},
      {"wrapper-2.0", {1, -1, -1}},
  };
  for (const Known& host : known)
    if (program == QLatin1String(host.program)) return host.convention;
  return WheelConvention{};
}

double wheelNotchesUp(const WheelConvention& convention, int delta, Qt::Orientation orientation) {
  const int sign = orientation == Qt::Vertical ? convention.up : convention.right;
  // perNotch is a double, so fractions survive: with 120 a notch and up positive, 120 gives 1 and
  // 30 gives 0.25; with one a notch and up negative, -1 gives 1.
  return sign * delta / convention.perNotch;
}

namespace {

// The process name of the program behind a bus connection, "" when the bus
// does not say.
QString programOf(const QString& sender) {
  // Null when there is no bus connection.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus || sender.isEmpty()) return {};
  // Blocks until the bus daemon answers, which is one reason the result is kept per connection by
  // wheelConventionOfCaller.
  const QDBusReply<uint> pid = bus->servicePid(sender);
  if (!pid.isValid()) return {};
  // Where there is no /proc the open fails, and the empty name leads to the default convention.
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  // The file ends in a newline, which would defeat the exact comparison in wheelConventionOf.
  return QString::fromUtf8(comm.readAll()).trimmed();
}

}  // namespace

WheelConvention StatusNotifierItem::wheelConventionOfCaller(const QString& sender) {
  // The bus does not reuse unique names while it runs, so an entry cannot come to mean another
  // program. A failed lookup is stored too, as the default convention, and is not tried again for
  // that connection.
  auto known = wheelConventions_.constFind(sender);
  if (known == wheelConventions_.cend())
    known = wheelConventions_.insert(sender, wheelConventionOf(programOf(sender)));
  return *known;
}

// --- the item --------------------------------------------------------------

StatusNotifierItem::StatusNotifierItem(QString id, QString title, QObject* parent)
    : QObject(parent), id_(std::move(id)), title_(std::move(title)) {
  // Must come before the objects are exported, since QtDBus needs the types' signatures to publish
  // properties and methods that use them.
  registerTypes();
  // The root exists before any setMenu and without a bus, so a host asking for entry 0 always
  // finds a menu, if an empty one.
  entries_.push_back(Entry{});
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The item stays usable without a bus: setters store their values and nothing is sent.
  if (!bus.isConnected()) return;
  new StatusNotifierItemAdaptor(this);
  // A child of the item, so it and its adaptor are deleted with it.
  auto* menuObject = new QObject(this);
  new DBusMenuAdaptor(menuObject, this);
  // The name hosts expect by convention; the watcher is given it too.
  serviceName_ =
      QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
  // The name is claimed last, so whoever sees it appear finds both objects in place. The paths and
  // the name hold nothing that differs between items, so a second item in the same process finds
  // the paths taken and is not exported.
  exported_ = bus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors) &&
              bus.registerObject(kMenuPath, menuObject, QDBusConnection::ExportAdaptors) &&
              bus.registerService(serviceName_);
  if (!exported_) return;
  watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // A host that starts late, or restarts, forgets earlier items:
            // register again with each new watcher.
            setRegistered(false);
            // Each new watcher gets the full number of retries. An empty newOwner means the
            // watcher left the bus, and the item then waits for the next one.
            reregistrations_ = 0;
            if (!newOwner.isEmpty()) registerWithWatcher();
          });
  // A host may drop an item it has just been given while the item is still
  // there (GNOME's AppIndicator extension does when it throws while setting
  // it up): then the item registers again, after a pause, a few times.
  bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
              QString::fromLatin1(kWatcherService),
              QStringLiteral("StatusNotifierItemUnregistered"), this,
              SLOT(watcherDropped(QString)));
  // A watcher that is already running causes no owner change, so the first registration has to be
  // made here.
  registerWithWatcher();
}

void StatusNotifierItem::watcherDropped(const QString& item) {
  // Watchers name an item by its bus name or its connection's, with its
  // path or without.
  const QString connection = QDBusConnection::sessionBus().baseService();
  // The slash matters: connection ":1.5" must match ":1.5/StatusNotifierItem" but not
  // ":1.52/StatusNotifierItem". An empty name is refused because it would match anything that
  // begins with a slash.
  auto names = [&](const QString& name) {
    return !name.isEmpty() && (item == name || item.startsWith(name + QLatin1Char('/')));
  };
  // The watcher announces the removal of other programs' items by the same signal.
  if (!names(serviceName_) && !names(connection)) return;
  setRegistered(false);
  // The first drop waits 1 s, the second 3 s, and the third ends here. A registration that
  // succeeds does not reset the count, so a host that accepts and drops the item over and over
  // cannot keep it going.
  if (reregistrations_ >= int(std::size(kReregistrationPauses))) {
    qCDebug(lcTray) << "dropped by the watcher again; staying unregistered";
    return;
  }
  qCDebug(lcTray) << "dropped by the watcher as" << item << "; registering again";
  // The post-increment picks this drop's pause and counts it in one step. With `this` as context
  // the timer dies with the item.
  QTimer::singleShot(kReregistrationPauses[reregistrations_++], this,
                     [this] { registerWithWatcher(); });
}

StatusNotifierItem::~StatusNotifierItem() {
  if (!exported_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The name goes first, so hosts see the item leave before its objects disappear.
  bus.unregisterService(serviceName_);
  bus.unregisterObject(kMenuPath);
  bus.unregisterObject(kItemPath);
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  // Only the bus name is passed; hosts then look for the item at the protocol's fixed path, which
  // is why kItemPath cannot be chosen freely.
  call << serviceName_;
  // Asynchronous, so a slow or absent watcher does not hold up the main thread.
  auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    // Deleted later because its own signal is being delivered at this moment.
    w->deleteLater();
    setRegistered(!w->isError());
  });
}

void StatusNotifierItem::setRegistered(bool registered) {
  // Hosts call in with every click and scroll, so the callback must fire on real changes only. The
  // new state is stored first, so the callback reads it through isRegistered.
  if (registered_ == registered) return;
  registered_ = registered;
  if (onRegistrationChange) onRegistrationChange();
}

void StatusNotifierItem::setIcon(const QString& themeName, std::vector<QImage> pixmaps) {
  iconName_ = themeName;
  pixmaps_.clear();
  for (const QImage& image : pixmaps) pixmaps_.push_back(sniPixmap(image));
  // Sent on each call without comparing, unlike the tool tip and status setters.
  emit iconChanged();
}

void StatusNotifierItem::setPassive(bool passive) {
  if (passive_ == passive) return;
  passive_ = passive;
  emit statusChanged();
}

void StatusNotifierItem::setIconThemePath(const QString& path) {
  // No signal goes out, so a host learns of the path when it next reads the property; set it
  // before the icon that depends on it.
  iconThemePath_ = path;
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& body) {
  if (title == toolTipTitle_ && body == toolTipBody_) return;
  toolTipTitle_ = title;
  toolTipBody_ = body;
  // Text set while hidden is kept unannounced; setToolTipHidden(false) makes hosts read it.
  if (!toolTipHidden_) emit toolTipChanged();
}

void StatusNotifierItem::setToolTipHidden(bool hidden) {
  if (hidden == toolTipHidden_) return;
  toolTipHidden_ = hidden;
  emit toolTipChanged();
  // title() depends on the hidden flag as well, so both properties have changed.
  emit titleChanged();
}

SniToolTip StatusNotifierItem::toolTip() const {
  if (toolTipHidden_) return SniToolTip{};
  return SniToolTip{QString(), {}, toolTipTitle_, toolTipBody_};
}

void StatusNotifierItem::setMenu(std::vector<MenuItem> items) {
  // Kept for the comparisons below. A moved-from vector has no guaranteed content, hence the
  // clear.
  std::vector<Entry> before = std::move(entries_);
  entries_.clear();
  entries_.push_back(Entry{});
  addEntries(items, 0);

  // Same ids, same tree: only properties changed, and hosts hear of them
  // without fetching the layout again.
  bool sameShape = before.size() == entries_.size();
  for (std::size_t id = 0; sameShape && id < entries_.size(); ++id)
    sameShape = before[id].parent == entries_[id].parent &&
                before[id].children == entries_[id].children &&
                before[id].item.kind == entries_[id].item.kind;
  if (!sameShape) {
    // Raised for a change of shape only: menuAboutToShow and layoutRead compare this number to
    // tell whether ids still mean the same entries. Parent 0 tells hosts to read the whole menu.
    ++revision_;
    emit menuLayoutChanged(revision_, 0);
  }
  // And in any case every property that differs from what the entry of that
  // id had: GNOME's AppIndicator extension reads only the type and the
  // submenu display of entries it knows again after a layout change.
  DBusMenuItemPropertiesList updated;
  DBusMenuItemKeysList removed;
  // Starts after the root, whose properties never change.
  for (std::size_t index = 1; index < entries_.size(); ++index) {
    const int id = int(index);
    const QVariantMap now = allProperties(entries_[index], id);
    // An id the old table did not reach counts as having had no properties, so all of its new ones
    // are reported.
    const QVariantMap then =
        index < before.size() ? allProperties(before[index], id) : QVariantMap();
    QVariantMap changed;
    // If an entry goes from "Play" to "Pause" and stays enabled, only its label is sent.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
      if (then.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    QStringList gone;
    // An entry that loses its mark no longer has toggle-type and toggle-state; both are named here
    // so that the host forgets them.
    for (auto it = then.cbegin(); it != then.cend(); ++it)
      if (!now.contains(it.key())) gone.push_back(it.key());
    if (!changed.isEmpty()) updated.push_back({id, changed});
    if (!gone.isEmpty()) removed.push_back({id, gone});
  }
  if (!updated.isEmpty() || !removed.isEmpty()) emit menuPropertiesChanged(updated, removed);
}

void StatusNotifierItem::addEntries(const std::vector<MenuItem>& items, int parent) {
  for (const MenuItem& item : items) {
    // Ids run depth first. The items Open, More (holding Help) and Quit get 1, 2, 3 and 4, with
    // parents 0, 0, 2 and 0.
    const int id = int(entries_.size());
    entries_.push_back(Entry{item, parent, {}});
    // The parent is looked up by index each time, because push_back may move the table and would
    // leave a kept reference dangling.
    entries_[std::size_t(parent)].children.push_back(id);
    if (item.kind == MenuItem::Kind::submenu) addEntries(item.items, id);
  }
}

QVariantMap StatusNotifierItem::allProperties(const Entry& entry, int id) {
  QVariantMap all;
  // Tested before the kind, since the root's entry holds just a default MenuItem.
  if (id == 0) {
    all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else if (entry.item.kind == MenuItem::Kind::separator) {
    all.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    all.insert(QStringLiteral("label"), menuLabel(entry.item.title));
    // Sent when true as well: a host that saw it false must hear it change.
    all.insert(QStringLiteral("enabled"), entry.item.enabled);
    if (entry.item.kind == MenuItem::Kind::submenu)
      all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (entry.item.mark != MenuItem::Mark::none) {
      all.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
      all.insert(QStringLiteral("toggle-state"),
                 entry.item.mark == MenuItem::Mark::checked ? 1 : 0);
    }
  }
  return all;
}

QVariantMap StatusNotifierItem::properties(int id, const QStringList& names) const {
  if (!hasEntry(id)) return {};
  QVariantMap all = allProperties(entries_[std::size_t(id)], id);
  if (names.isEmpty()) return all;
  QVariantMap wanted;
  for (const QString& name : names)
    if (all.contains(name)) wanted.insert(name, all.value(name));
  return wanted;
}

DBusMenuLayoutItem StatusNotifierItem::layout(int parentId, int depth,
                                              const QStringList& names) const {
  DBusMenuLayoutItem node;
  if (!hasEntry(parentId)) return node;
  node.id = parentId;
  node.properties = properties(parentId, names);
  // Depth 1 on the root gives its direct entries with empty child lists. A negative depth stays -1
  // on the way down and ends only at entries without children.
  if (depth == 0) return node;
  for (int child : entries_[std::size_t(parentId)].children)
    node.children.push_back(layout(child, depth < 0 ? -1 : depth - 1, names));
  return node;
}

void StatusNotifierItem::layoutRead(int parentId, int depth) {
  // Depth 0 read no entries below the parent and a negative depth read them all, so neither leaves
  // submenus to announce.
  if (depth <= 0 || !hasEntry(parentId)) return;
  // The submenus just below what the host read: it learns their entries
  // only as it shows them, after it has placed them by their empty size (a
  // submenu by the screen's right edge then grows off it instead of opening
  // to the left). Said to change, they are read now, while nobody sees.
  std::vector<int> unread;
  // Holds pairs of an id and its distance below parentId.
  std::vector<std::pair<int, int>> level{{parentId, 0}};
  while (!level.empty()) {
    const auto [id, below] = level.back();
    level.pop_back();
    for (int child : entries_[std::size_t(id)].children) {
      if (entries_[std::size_t(child)].children.empty()) continue;
      // An entry at the last level read was delivered without its children. With depth 1 that is a
      // submenu directly under the parent; with depth 2, one a level further down.
      if (below + 1 == depth)
        unread.push_back(child);
      else
        level.emplace_back(child, below + 1);
    }
  }
  if (unread.empty()) return;
  // After the reply: a host knows the ids only once it has the layout.
  QMetaObject::invokeMethod(
      this,
      [this, unread, revision = revision_] {
        if (revision != revision_) return;  // a new layout is read whole anyway
        // The revision stays the same and the submenu is named as the parent. A host that then
        // reads it one level deep comes back through layoutRead for the next level, until no
        // deeper submenu is left.
        for (int id : unread) emit menuLayoutChanged(revision_, id);
      },
      Qt::QueuedConnection);
}

bool StatusNotifierItem::menuAboutToShow(int id) {
  if (!hasEntry(id) || !onMenuAboutToShow) return false;
  // setMenu raises the revision only for a new shape, so a callback that changes labels alone
  // gives false; hosts hear of those through menuPropertiesChanged.
  const uint before = revision_;
  onMenuAboutToShow();
  return revision_ != before;
}

void StatusNotifierItem::menuEvent(int id, const QString& eventId) {
  if (eventId != QLatin1String("clicked") || id <= 0 || !hasEntry(id)) return;
  const MenuItem& item = entries_[std::size_t(id)].item;
  // Checked against the present menu, since the host may still be showing an older state in which
  // the entry was enabled.
  if (item.kind != MenuItem::Kind::action || !item.enabled || !item.action) return;
  // After the reply, and on a copy: the action may replace the menu.
  QMetaObject::invokeMethod(
      this, [action = item.action] { action(); }, Qt::QueuedConnection);
}

}  // namespace appkit::qt

#include "StatusNotifierItem.moc"
