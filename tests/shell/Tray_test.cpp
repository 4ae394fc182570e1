// SPDX-License-Identifier: GPL-3.0-or-later
// The tray over a real session bus under Xvfb (run through run-with-tray.sh):
// a minimal StatusNotifierWatcher in a thread of its own stands in for the
// desktop's tray host; the delegate runs on the Qt backends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "DelegateHarness.h"
#include "platform/appkit/qt/QtApplication.h"
#include "platform/appkit/qt/QtHostingController.h"
#include "platform/appkit/qt/QtPopover.h"
#include "platform/appkit/qt/QtStatusBar.h"
#include "platform/defaults/ValueReads.h"
#include "shell/AppDelegate.h"
#include "shell/QuickSettingsWatch.h"
#include "state/EQPreset.h"
#include "ui/AppStateAdapter.h"
#include "ui/MenuContentView.h"

namespace {

// Used both to own the name on the bus and to ask whether it is owned. It has to match the
// interface literal in the adaptor's class info, since clients look for this name.
constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";

// The watcher's state, shared between its thread and the test.
struct Registrations {
  // Taken by the watcher's thread when it changes the fields below, and by snapshot() when it
  // reads them.
  QMutex mutex;
  QStringList items;
  // Calls of RegisterStatusNotifierItem, and how many of the next ones the
  // watcher drops again at once, as a host that fails to set an item up does.
  int calls = 0;
  int drops = 0;
  // Hands out a copy taken under the lock, so the caller can go through the list while the watcher
  // keeps registering.
  QStringList snapshot() {
    QMutexLocker lock(&mutex);
    return items;
  }
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  WatcherAdaptor(QObject* parent, Registrations& registrations)
      : QDBusAbstractAdaptor(parent), registrations_(registrations) {}
  // True without any host having called RegisterStatusNotifierHost, as this watcher stands for the
  // host too. A client that looks for a host before it shows its item finds one.
  bool isHostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return registrations_.snapshot(); }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    // Decided under the lock together with the list and the counters, so a test never sees a call
    // counted without its item. With drops at 1, the first call is listed and then dropped, and
    // the second one stays.
    bool drop = false;
    {
      QMutexLocker lock(&registrations_.mutex);
      registrations_.items << service;
      ++registrations_.calls;
      drop = registrations_.drops > 0;
      if (drop) --registrations_.drops;
    }
    // Emitted after the lock is released. Qt relays an adaptor's signals to the bus.
    emit StatusNotifierItemRegistered(service);
    if (!drop) return;
    // Queued, so the registration is answered and announced first and the removal follows as an
    // event of its own, which is the order a client of a failing host would see.
    QMetaObject::invokeMethod(
        this,
        [this, service] {
          {
            QMutexLocker lock(&registrations_.mutex);
            // Removes every entry of this service, including one from a repeated registration.
            registrations_.items.removeAll(service);
          }
          emit StatusNotifierItemUnregistered(service);
        },
        Qt::QueuedConnection);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  Registrations& registrations_;
};

// Serves the watcher on a bus connection and thread of its own: served from
// the thread the tray lives on, Qt's own availability check would deadlock.
class Watcher : public QThread {
 public:
  explicit Watcher(Registrations& registrations) : registrations_(registrations) {}
  bool ready = false;

 protected:
  void run() override {
    // A connection of its own under the name "watcher". The shared session bus connection is used
    // by the tests' main thread and would not keep the two sides apart.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "watcher");
    QObject object;
    // The parent is how Qt finds the adaptor to export, and it also frees it, so there is no
    // delete.
    new WatcherAdaptor(&object, registrations_);
    // The object is put in place before the name is taken: a tray that reacts to the name at once
    // already finds something to call. If either step fails, ready stays false and startWatcher()
    // runs into its timeout.
    ready = bus.registerObject("/StatusNotifierWatcher", &object) &&
            bus.registerService(kWatcherService);
    // Serves calls until quit() is called; the name is then given up while the object still
    // exists.
    exec();
    bus.unregisterService(kWatcherService);
    QDBusConnection::disconnectFromBus("watcher");
  }

 private:
  Registrations& registrations_;
};

// A call on the item, answered while the main loop keeps serving the tray.
QDBusMessage callItem(const QString& service, const QString& interface, const QString& method,
                      const QVariantList& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, "/StatusNotifierItem", interface, method);
  call.setArguments(arguments);
  // Must be asynchronous: the tray item lives on this thread, and a blocking call would wait for
  // an answer that only this thread can give.
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
  // A call that times out gives a default message, whose type is not ReplyMessage. That is what
  // the helpers below test for.
  if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000)) return QDBusMessage();
  return pending.reply();
}

QDBusMessage itemProperty(const QString& service, const char* name) {
  return callItem(service, "org.freedesktop.DBus.Properties", "Get",
                  {QString("org.kde.StatusNotifierItem"), QString(name)});
}

QString stringProperty(const QString& service, const char* name) {
  const QDBusMessage reply = itemProperty(service, name);
  // An error reply and a timeout both end here. The marker text keeps them apart from a property
  // that is really empty, and it shows up in a failed comparison.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return "<no reply>";
  // The property arrives as a variant inside the reply, so it is unwrapped twice: once from the
  // argument and once from the D-Bus variant.
  return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

// IconPixmap as a host decodes it: ARGB32 in network byte order.
std::vector<QImage> iconPixmaps(const QString& service) {
  std::vector<QImage> images;
  const QDBusMessage reply = itemProperty(service, "IconPixmap");
  if (reply.type() != QDBusMessage::ReplyMessage) return images;
  const QDBusArgument icons =
      reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  // The argument is a stream that can be read once and in order, so the nesting of the begin and
  // end calls has to follow the type exactly: an array of structures of width, height and bytes.
  icons.beginArray();
  while (!icons.atEnd()) {
    int width = 0, height = 0;
    QByteArray pixels;
    icons.beginStructure();
    icons >> width >> height >> pixels;
    icons.endStructure();
    // Pixels that do not fit the stated size are left out, since the loop below would otherwise
    // read past the end of the data. The structure is already closed, so going on with the next
    // one is possible.
    if (pixels.size() != width * height * 4) continue;
    QImage image(width, height, QImage::Format_ARGB32);
    // Each group of four bytes is one pixel with alpha first. The bytes FF 10 20 30 become
    // 0xFF102030 on any machine, which is the value setPixel() expects.
    const auto* in = reinterpret_cast<const quint32*>(pixels.constData());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.setPixel(x, y, qFromBigEndian(*in++));
    images.push_back(image);
  }
  icons.endArray();
  return images;
}

// How many pixels of `icon` drawn over `panel` differ clearly from the panel.
int visiblePixels(const QImage& icon, QColor panel) {
  QImage shown(icon.size(), QImage::Format_ARGB32);
  // The panel colour lies under the icon, so a transparent pixel keeps it and is not counted.
  shown.fill(panel);
  QPainter painter(&shown);
  painter.drawImage(0, 0, icon);
  painter.end();
  // Compares grey values from 0 to 255 with a threshold of 80. On the light panel, with grey 250,
  // a pixel counts when it is darker than 170; on the dark one, with grey 48, when it is lighter
  // than 128. An icon of one middle grey would thus fail on one of them.
  int count = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())) > 80) ++count;
  return count;
}

// Declared ahead because toolTipTitle() stands before the definition.
QString toolTipText(const QString& service, bool body);
QString toolTipTitle(const QString& service) {
  return toolTipText(service, false);
}

QString toolTipText(const QString& service, bool body) {
  const QDBusMessage reply = callItem(service, "org.freedesktop.DBus.Properties", "Get",
                                      {QString("org.kde.StatusNotifierItem"), QString("ToolTip")});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return "<no reply>";
  const QDBusArgument tip =
      reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  QString iconName, title, text;
  tip.beginStructure();
  tip >> iconName;
  tip.beginArray();
  // The pixmaps are not needed, but they have to be read to reach the title and the text that
  // follow them in the stream.
  while (!tip.atEnd()) {
    int width = 0, height = 0;
    QByteArray pixels;
    tip.beginStructure();
    tip >> width >> height >> pixels;
    tip.endStructure();
  }
  tip.endArray();
  tip >> title >> text;
  tip.endStructure();
  // The flag picks between the two texts of one reply: the title names the program, the body tells
  // its state.
  return body ? text : title;
}

// The labels of an exported dbusmenu layout, (id, props, children), by id.
void collectLabels(const QDBusArgument& node, std::map<QString, int>& ids) {
  int id = 0;
  QVariantMap properties;
  node.beginStructure();
  node >> id >> properties;
  // Entries without a label, such as separators, are left out. Submenus are flattened into the
  // same map, so of two entries with equal labels the one read last wins.
  if (properties.contains("label")) ids[properties.value("label").toString()] = id;
  node.beginArray();
  while (!node.atEnd()) {
    // Each child is a whole node wrapped in a variant. It is unwrapped and read by the same
    // function, so the depth follows the menu.
    QDBusVariant child;
    node >> child;
    collectLabels(child.variant().value<QDBusArgument>(), ids);
  }
  node.endArray();
  node.endStructure();
}

QDBusMessage callMenu(const QString& service, const QString& method,
                      const QVariantList& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", method);
  call.setArguments(arguments);
  // Asynchronous for the same reason as in callItem(): the menu is answered from this thread.
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
  if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000)) return QDBusMessage();
  return pending.reply();
}

std::map<QString, int> menuLabels(const QString& service) {
  std::map<QString, int> ids;
  // Parent 0 is the root, depth -1 asks for every level, and the empty list asks for all
  // properties. The reply holds a revision and then the layout, hence argument 1 below.
  const QDBusMessage reply = callMenu(service, "GetLayout", {0, -1, QStringList()});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return ids;
  collectLabels(reply.arguments().at(1).value<QDBusArgument>(), ids);
  return ids;
}

// The properties of every entry of an exported layout, by id.
void collectProperties(const QDBusArgument& node, std::map<int, QVariantMap>& entries) {
  int id = 0;
  QVariantMap properties;
  node.beginStructure();
  node >> id >> properties;
  // Keeps the root and entries without a label as well, unlike collectLabels(), so two maps can be
  // compared as whole menus.
  entries[id] = properties;
  node.beginArray();
  while (!node.atEnd()) {
    QDBusVariant child;
    node >> child;
    collectProperties(child.variant().value<QDBusArgument>(), entries);
  }
  node.endArray();
  node.endStructure();
}

std::map<int, QVariantMap> menuEntries(const QString& service) {
  std::map<int, QVariantMap> entries;
  const QDBusMessage reply = callMenu(service, "GetLayout", {0, -1, QStringList()});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return entries;
  collectProperties(reply.arguments().at(1).value<QDBusArgument>(), entries);
  return entries;
}

// The menu as a host keeps it: read once, then changed only by the signals,
// the way GNOME's AppIndicator extension does. After LayoutUpdated it reads
// the layout again but takes only the type and the submenu display of the
// entries it knows; their other properties change by ItemsPropertiesUpdated
// alone.
class HostMenu : public QObject {
  Q_OBJECT

 public:
  explicit HostMenu(QString service) : service_(std::move(service)) {
    // The copy starts complete from one reading; from here on the two slots below change it, and
    // nothing else in this class does.
    entries = menuEntries(service_);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Connected by name, so the slots must stay declared as slots with exactly this signature.
    // They take the whole message and decode the nested lists themselves.
    bus.connect(service_, "/MenuBar", "com.canonical.dbusmenu", "ItemsPropertiesUpdated", this,
                SLOT(propertiesUpdated(QDBusMessage)));
    bus.connect(service_, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated", this,
                SLOT(layoutUpdated(QDBusMessage)));
  }

  std::map<int, QVariantMap> entries;
  int layoutUpdates = 0;
  int propertyUpdates = 0;

  QVariantMap entry(const QString& label) const {
    // Goes by ascending id and returns a copy of the first match. For an unknown label the map is
    // empty, so value() gives an invalid variant that equals neither false nor 0.
    for (const auto& [id, properties] : entries)
      if (properties.value("label").toString() == label) return properties;
    return {};
  }

 public slots:
  void propertiesUpdated(const QDBusMessage& message) {
    ++propertyUpdates;
    const QDBusArgument updated = message.arguments().at(0).value<QDBusArgument>();
    updated.beginArray();
    while (!updated.atEnd()) {
      int id = 0;
      QVariantMap properties;
      updated.beginStructure();
      updated >> id >> properties;
      updated.endStructure();
      for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        entries[id].insert(it.key(), it.value());
    }
    updated.endArray();
    // The second list names properties that went back to their defaults. They are removed and not
    // set, because a fresh layout leaves them out too and the tests compare the two.
    const QDBusArgument removed = message.arguments().at(1).value<QDBusArgument>();
    removed.beginArray();
    while (!removed.atEnd()) {
      int id = 0;
      QStringList names;
      removed.beginStructure();
      removed >> id >> names;
      removed.endStructure();
      for (const QString& name : names) entries[id].remove(name);
    }
    removed.endArray();
  }
  void layoutUpdated(const QDBusMessage&) {
    ++layoutUpdates;
    // Reading the layout runs the event loop, so propertiesUpdated() may be called in between. The
    // entries are looked up only after the reading, which keeps such changes.
    std::map<int, QVariantMap> fresh = menuEntries(service_);
    for (auto& [id, properties] : fresh) {
      const auto known = entries.find(id);
      // An entry not seen before is taken whole. One that is gone from the layout vanishes, since
      // the fresh map replaces the old one at the end.
      if (known == entries.end()) continue;
      QVariantMap kept = known->second;
      // The only two properties taken from the new layout for a known entry. If the tray changed a
      // check mark and sent just a layout signal, this copy would keep the old mark, and the tests
      // would notice.
      for (const char* name : {"type", "children-display"}) {
        kept.remove(name);
        if (properties.contains(name)) kept.insert(name, properties.value(name));
      }
      properties = kept;
    }
    entries = std::move(fresh);
  }

 private:
  QString service_;
};

// Fixture with the real Qt tray and popover over the simulated audio side. The delegate gets
// references to the members here, so it must end before them; delegate_ is declared last and
// TearDown() also resets it first.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program names itself; the item's title is the display name.
    QGuiApplication::setApplicationDisplayName("Thrummer");
    if (startsWithWatcher_) startWatcher();
  }
  void TearDown() override {
    // The delegate goes while the watcher still runs, so the item leaves an existing tray and does
    // not react to the host vanishing.
    delegate_.reset();
    stopWatcher();
  }
  void startWatcher() {
    watcher_ = std::make_unique<Watcher>(registrations_);
    watcher_->start();
    // An ASSERT in a helper leaves the helper only, and the test that called it goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher_->ready; }, 5000));
    // Asks the bus from the main thread's connection as well, since that is the side the tray item
    // looks from.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
          return QDBusConnection::sessionBus()
              .interface()
              ->isServiceRegistered(kWatcherService)
              .value();
        },
        5000));
  }
  void stopWatcher() {
    if (!watcher_) return;
    watcher_->quit();
    // Waiting for the thread is needed before the reset: destroying a QThread that still runs
    // aborts the program.
    watcher_->wait();
    watcher_.reset();
    // Returns once the bus has released the name, so that a following startWatcher(), here or in
    // the next test, can own it again.
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
          return !QDBusConnection::sessionBus()
                      .interface()
                      ->isServiceRegistered(kWatcherService)
                      .value();
        },
        5000));
  }
  QString registeredItem() {
    if (!QTest::qWaitFor([&] { return !registrations_.snapshot().isEmpty(); }, 5000)) return {};
    // The latest registration, which after a restart of the host is the one that counts. The
    // string is empty if none came within 5 s.
    return registrations_.snapshot().last();
  }

  std::shared_ptr<shell::AppDelegate> launch() {
    // The state runs on the manual queue, so timed steps need app_.queue.advance(), while the tray
    // and the windows run on Qt's real event loop and need the qWaitFor calls.
    shell::DelegatePlatform platform{
        .state = state::Platform{app_.hal, app_.queue, app_.memory, app_.capture, app_.loginItems},
        .statusBar = statusBar_,
        .application = application_,
        .processInfo = processInfo_,
        .makePopover = [] { return std::make_unique<appkit::qt::QtPopover>(); },
        .makeHostingController =
            [this](const ui::MenuContentView& view) {
              auto controller = std::make_shared<appkit::qt::QtHostingController>();
              ui::installPanel(controller->view(), view,
                               ui::PanelServices{workspace_, application_, bundle_});
              // Taken from inside the controller, which the delegate then holds. The pointer is
              // not owned, and each launch sets it anew.
              panelWindow_ = &controller->view();
              return controller;
            },
        .siteAddress = "https://thrummer.org/",
        .importPreset = {},
        .exportPreset = {},
        .desktopShowsControls = desktopShowsControls_,
    };
    delegate_ = shell::AppDelegate::make(std::move(platform));
    delegate_->applicationDidFinishLaunching();
    return delegate_;
  }

  // Read by SetUp(), so a derived fixture has to set it in its constructor.
  bool startsWithWatcher_ = true;
  std::function<bool()> desktopShowsControls_;
  Registrations registrations_;
  std::unique_ptr<Watcher> watcher_;
  testsupport::AppStateHarness app_;
  appkit::qt::QtStatusBar statusBar_;
  appkit::qt::QtApplication application_;
  appkit::qt::QtWorkspace workspace_;
  appkit::qt::QtBundleInfo bundle_;
  appkit::fake::FakeProcessInfo processInfo_;
  QQuickView* panelWindow_ = nullptr;
  std::shared_ptr<shell::AppDelegate> delegate_;
};

TEST_F(TrayTest, TheItemAppearsWithItsToolTipAndActivationTogglesThePopover) {
  app_.addDevice(10, "speakers");
  app_.hal.setDefaultOutputDevice(10);
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !registrations_.snapshot().isEmpty(); }, 5000))
      << "the tray item never registered with the watcher";
  const QString item = registrations_.snapshot().first();
  EXPECT_EQ(toolTipTitle(item), "Thrummer");

  ASSERT_NE(panelWindow_, nullptr);
  // Checked before the first activation, so the later wait for visibility cannot pass on a window
  // that was open from the start.
  EXPECT_FALSE(panelWindow_->isVisible());
  callItem(item, "org.kde.StatusNotifierItem", "Activate", {0, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
  EXPECT_EQ(panelWindow_->width(), 320);
  // The popover takes keyboard focus, so Escape works at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isActive(); }, 5000));

  // The same call closes it again; the result of the call is ignored because the effect is what
  // the next line waits for.
  callItem(item, "org.kde.StatusNotifierItem", "Activate", {0, 0});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panelWindow_->isVisible(); }, 5000));

  // And again, then Escape closes it.
  callItem(item, "org.kde.StatusNotifierItem", "Activate", {0, 0});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return panelWindow_->isVisible() && panelWindow_->isActive(); }, 5000));
  QTest::keyClick(panelWindow_, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panelWindow_->isVisible(); }, 5000));
}

TEST_F(TrayTest, TheContextMenuIsExportedAndItsEntriesAct) {
  app_.addDevice(10, "speakers");
  app_.hal.setDefaultOutputDevice(10);
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !registrations_.snapshot().isEmpty(); }, 5000));
  const QString item = registrations_.snapshot().first();
  std::map<QString, int> ids;
  // Asked repeatedly, since the item may be registered before its menu can be read. Each attempt
  // replaces the whole map of ids.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        ids = menuLabels(item);
        return ids.contains("Open panel");
      },
      5000));
  // Checked before the ids are used: looking up a missing label with [] would quietly give 0,
  // which is the root's id.
  for (const char* label : {"Processing", "Output", "Follow system default", "Equalizer", "Preset",
                            "Rock", "Boost", "200%", "Quit Thrummer"})
    EXPECT_TRUE(ids.contains(label)) << label;

  // The types matter here. The data must be wrapped as a D-Bus variant and the time must be
  // unsigned, or the call would not match the method's signature.
  callMenu(item, "Event",
           {ids["Processing"], QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(QTest::qWaitFor([&] { return delegate_->state().enabled(); }, 5000));
  callMenu(item, "Event",
           {ids["Open panel"], QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
}

TEST_F(TrayTest, TheToolTipAndIconAreThereWithoutADevice) {
  // No device is added, so this covers an item that has no output to name.
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !registrations_.snapshot().isEmpty(); }, 5000));
  const QString item = registrations_.snapshot().first();
  EXPECT_EQ(toolTipTitle(item), "Thrummer");
  const QDBusMessage reply =
      callItem(item, "org.freedesktop.DBus.Properties", "Get",
               {QString("org.kde.StatusNotifierItem"), QString("IconPixmap")});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  const QDBusArgument icons =
      reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  int sizes = 0;
  icons.beginArray();
  while (!icons.atEnd()) {
    int width = 0, height = 0;
    QByteArray pixels;
    icons.beginStructure();
    icons >> width >> height >> pixels;
    icons.endStructure();
    // Four bytes for each pixel, checked here directly because iconPixmaps() would silently leave
    // out a pixmap of the wrong size.
    EXPECT_EQ(pixels.size(), width * height * 4);
    ++sizes;
  }
  icons.endArray();
  EXPECT_GT(sizes, 0);
}

TEST_F(TrayTest, AHostReadsTheTitleThemedIconNameCrispSizesAndTheStateInTheToolTip) {
  app_.addDevice(10, "Speakers");
  app_.hal.setDefaultOutputDevice(10);
  launch();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty()) << "the tray item never registered with the watcher";
  EXPECT_EQ(stringProperty(item, "Title"), "Thrummer");
  EXPECT_EQ(stringProperty(item, "IconName"), "org.thrummer.Thrummer-symbolic");
  // Uninstalled, the build tree's copy of the icons is the theme path.
  const QString themePath = stringProperty(item, "IconThemePath");
  EXPECT_TRUE(
      QFileInfo::exists(themePath + "/hicolor/symbolic/apps/org.thrummer.Thrummer-symbolic.svg"))
      << themePath.toStdString();
  EXPECT_EQ(toolTipText(item, false), "Thrummer");
  EXPECT_EQ(toolTipText(item, true), "Off");

  // One pixmap per tray size, each drawn for it, and legible on a light
  // panel as on a dark one.
  std::vector<int> widths;
  for (const QImage& icon : iconPixmaps(item)) {
    widths.push_back(icon.width());
    EXPECT_EQ(icon.width(), icon.height());
    SCOPED_TRACE(icon.width());
    // At least about a twelfth of the area has to stand out: more than 21 pixels at 16 by 16, and
    // more than 192 at 48 by 48.
    const int enough = icon.width() * icon.width() / 12;
    EXPECT_GT(visiblePixels(icon, QColor(250, 250, 250)), enough) << "invisible on a light panel";
    EXPECT_GT(visiblePixels(icon, QColor(43, 48, 59)), enough) << "invisible on a dark panel";
  }
  // Compares the order as well as the sizes, so each size appears once and they go from small to
  // large.
  EXPECT_EQ(widths, (std::vector<int>{16, 22, 24, 32, 36, 48}));

  // A middle click switches processing on; the icon and tool tip follow.
  delegate_->state().applyPreset(state::EQPreset::rock);
  // The preset and the boost are set while processing is still off, so that the tool tip has all
  // its parts to show once the middle click switches it on.
  delegate_->state().setEqEnabled(true);
  delegate_->state().setBoostPercent(150);
  callItem(item, "org.kde.StatusNotifierItem", "SecondaryActivate", {0, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->state().enabled(); }, 5000));
  // Waits for the published property and not for the model, because the item tells the bus about a
  // change after the model has made it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return stringProperty(item, "IconName") == "org.thrummer.Thrummer-active-symbolic"; },
      5000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return toolTipText(item, true) == "On \u00b7 Boost 150 % \u00b7 Rock \u00b7 Speakers";
      },
      5000))
      << toolTipText(item, true).toStdString();
  callItem(item, "org.kde.StatusNotifierItem", "SecondaryActivate", {0, 0});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !delegate_->state().enabled(); }, 5000));
}

// Scroll as the host program `program` calls it: busctl started under that
// name, since the item tells hosts apart by their process name.
bool scrollAs(const QString& program, const QString& item, int delta, const QString& orientation) {
  // Shared by all calls in the run, so one link for each host name is enough. The directory is
  // removed when the program ends.
  static QTemporaryDir bin;
  const QString path = bin.filePath(program);
  // Makes the link on first use. Started through it, the same program runs under the host's name.
  if (!QFileInfo::exists(path) && !QFile::link("/usr/bin/busctl", path)) return false;
  QProcess busctl;
  // The "--" ends the options, so a negative delta such as -120 is read as an argument and not as
  // an option.
  busctl.start(path,
               {"--user", "--", "call", item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                "Scroll", "is", QString::number(delta), orientation});
  // The item answers from this thread's loop: wait without blocking it.
  const bool done = QTest::qWaitFor([&] { return busctl.state() == QProcess::NotRunning; }, 5000);
  // Prints what busctl said, since the caller sees only true or false.
  if (done && busctl.exitCode() != 0) qWarning() << busctl.readAllStandardError();
  return done && busctl.exitCode() == 0;
}

TEST_F(TrayTest, TheWheelRaisesTheBoostUpwardsOnEveryHostInStepsOfFiveWithinItsRange) {
  launch();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty());
  struct Case {
    const char* host;  // the calling program's name
    double from;
    std::vector<int> deltas;  // one Scroll call each
    const char* orientation;
    double to;
  };
  // As measured with real wheels: Plasma sends Qt's angle delta (120 a
  // notch, positive up and left, parts of a notch from a touchpad);
  // xfce4-panel one a notch, positive down and left; GNOME Shell and other
  // GTK hosts one a notch, positive down and right.
  const Case cases[] = {
      {"plasmashell", 100, {120}, "Vertical", 105},
      {"plasmashell", 100, {-240}, "Vertical", 90},
      {"plasmashell", 100, {24, 24, 24, 24, 24}, "Vertical", 105},
      {"plasmashell", 100, {-120}, "Horizontal", 105},
      {"plasmashell", 147, {120}, "Vertical", 150},
      {"waybar", 100, {-1}, "vertical", 105},
      {"waybar", 100, {1, 1}, "vertical", 90},
      {"waybar", 100, {1}, "horizontal", 105},
      {"xfce4-panel", 147, {1}, "vertical", 145},
      {"xfce4-panel", 100, {1}, "horizontal", 95},
      {"gnome-shell", 100, {1}, "horizontal", 105},
      {"gnome-shell", 298, {-1}, "vertical", 300},
      {"gnome-shell", 300, {-1}, "vertical", 300},
      {"gnome-shell", 27, {3}, "vertical", 25},
  };
  // Steps land on multiples of five and do not just add five: 147 goes to 150 upwards and to 145
  // downwards. The range ends the movement: 298 up gives 300, and 27 with three notches down gives
  // 25. Five deltas of 24 add up to one notch of 120. Each Plasma case sums to whole notches, so
  // no remainder is left for the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " from " + std::to_string(c.from));
    // Sets the start value directly, so the cases do not depend on each other's results.
    delegate_->state().setBoostPercent(c.from);
    for (int delta : c.deltas)
      ASSERT_TRUE(scrollAs(c.host, item, delta, c.orientation)) << "busctl failed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate_->state().boostPercent() == c.to; }, 5000))
        << delegate_->state().boostPercent();
    // The stored value must agree with the live one, so a change by wheel is kept like any other.
    const auto saved = app_.memory.objectForKey("boostPercent");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(defaults::numberReading(*saved), c.to);
  }
}

TEST_F(TrayTest, AHostThatKeepsItsFirstMenuSeesEveryChangeFromEverySource) {
  app_.addDevice(10, "Speakers");
  app_.hal.setDefaultOutputDevice(10);
  launch();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return menuLabels(item).contains("Open panel"); }, 5000));
  HostMenu host(item);
  // The panel is the first entry: one click from GNOME's menu.
  EXPECT_EQ(host.entries.at(1).value("label").toString(), "Open panel");
  // The property must be sent as false. Were it just absent, the value would be invalid and the
  // comparison would fail.
  EXPECT_EQ(host.entry("Preset").value("enabled"), QVariant(false));

  // Looks the state up at each use and so follows delegate_.
  auto state = [&] { return &delegate_->state(); };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* label;
    const char* property;
    QVariant value;
  };
  // The steps build on each other and cannot be reordered freely. The wheel turns ten notches of
  // five, from 100 to the 150% entry. The menu's own click on Equalizer switches off what the
  // second step switched on, which is why Preset is expected to be disabled again.
  const Step steps[] = {
      {"the panel's master switch", [&] { state()->setEnabled(true); }, "Processing",
       "toggle-state", 1},
      {"the panel's equaliser switch", [&] { state()->setEqEnabled(true); }, "Preset", "enabled",
       true},
      {"the panel's preset picker", [&] { state()->applyPreset(state::EQPreset::rock); }, "Rock",
       "toggle-state", 1},
      {"the wheel", [&] { ASSERT_TRUE(scrollAs("plasmashell", item, 120 * 10, "Vertical")); },
       "150%", "toggle-state", 1},
      {"the menu's own entry",
       [&] {
         callMenu(item, "Event",
                  {menuLabels(item)["Equalizer"], QString("clicked"),
                   QVariant::fromValue(QDBusVariant(0)), 0u});
       },
       "Preset", "enabled", false},
      {"a device that arrives (a new layout)", [&] { app_.plug(11, "Headphones"); },
       "Headphones \u00b7 Built-in", "toggle-state", 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Waits on the host's copy, which changes only through signals, so a change that the tray
    // makes without announcing it runs into the timeout here.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return host.entry(step.label).value(step.property) == step.value; }, 5000))
        << step.label << " " << step.property << " = "
        << host.entry(step.label).value(step.property).toString().toStdString() << " in " << [&] {
             std::string labels;
             for (const auto& [label, id] : menuLabels(item)) labels += label.toStdString() + "|";
             return labels;
           }();
    // And the host's copy is the whole menu as it is now.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.entries == menuEntries(item); }, 5000));
  }
  EXPECT_GT(host.propertyUpdates, 0);
  EXPECT_GT(host.layoutUpdates, 0) << "the device list changed the layout";
}

// The parents LayoutUpdated names, as a host hears them.
class LayoutSignals : public QObject {
  Q_OBJECT

 public:
  explicit LayoutSignals(const QString& service) {
    // The slot's two parameters have to match the signal: the revision, which is ignored, and the
    // parent whose children changed.
    QDBusConnection::sessionBus().connect(service, "/MenuBar", "com.canonical.dbusmenu",
                                          "LayoutUpdated", this, SLOT(heard(uint, int)));
  }
  std::vector<int> parents;

 public slots:
  void heard(uint, int parent) { parents.push_back(parent); }
};

// Plasma's importer reads one level at a time and fills a submenu only as it
// opens, after placing it by its empty size: by the screen's right edge it
// then grows off the screen. Told its submenus changed, it reads them first.
TEST_F(TrayTest, AHostThatReadsOneLevelHearsOfTheSubmenusBelowIt) {
  app_.addDevice(10, "Speakers");
  app_.hal.setDefaultOutputDevice(10);
  launch();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty());
  std::map<QString, int> ids;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        ids = menuLabels(item);
        return ids.contains("Open panel");
      },
      5000));
  // Created after the menu has been read in full, so signals from the launch are not counted.
  LayoutSignals heard(item);
  const std::vector<int> submenus{ids["Output"], ids["Preset"], ids["Boost"], ids["Applications"]};

  // Depth 1 reads the root's own entries and not what lies in the submenus, which is what Plasma's
  // importer asks for.
  ASSERT_EQ(callMenu(item, "GetLayout", {0, 1, QStringList()}).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(QTest::qWaitFor([&] { return heard.parents.size() >= submenus.size(); }, 5000));
  // The wait above ends as soon as enough signals have come; this pause gives surplus ones time to
  // arrive, so the comparison below also catches duplicates.
  QTest::qWait(200);
  std::vector<int> parents = heard.parents;
  // The signals may come in any order, so they are sorted. The expected list is not, so the
  // comparison also relies on the ids rising from Output over Preset and Boost to Applications.
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents, submenus);

  // What the host has read whole, or down to its leaves, is not announced.
  heard.parents.clear();
  // Three readings that leave nothing to announce: the whole tree, one submenu down to its last
  // level, and the root with no children asked for.
  callMenu(item, "GetLayout", {0, -1, QStringList()});
  callMenu(item, "GetLayout", {ids["Output"], 1, QStringList()});
  callMenu(item, "GetLayout", {0, 0, QStringList()});
  // Silence can only be shown by waiting for a while.
  QTest::qWait(300);
  EXPECT_TRUE(heard.parents.empty()) << heard.parents.size();
}

// The strings of a stored list, in order; none when it is not a list.
std::optional<std::vector<std::string>> storedStrings(const defaults::SettingsStore& store,
                                                      const char* key) {
  // A missing key and a value of another type both give nullopt, which differs from an empty list.
  // Entries that are not strings are skipped.
  const auto value = store.objectForKey(key);
  if (!value) return std::nullopt;
  const auto* array = std::get_if<defaults::Array>(&value->data);
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  for (const defaults::Value& entry : *array)
    if (const auto* text = std::get_if<std::string>(&entry.data)) strings.push_back(*text);
  return strings;
}

TEST_F(TrayTest, TheApplicationsSubmenuShowsWhatIsProcessedAndItsClicksSetTheList) {
  app_.hal.setPlayingApplications({"mpv", "firefox"});
  launch();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return menuLabels(item).contains("Applications"); }, 5000));
  HostMenu host(item);
  const int submenuId = menuLabels(item)["Applications"];
  EXPECT_EQ(host.entries.at(submenuId).value("children-display").toString(), "submenu");
  auto click = [&](const char* label) {
    // Looked up afresh for each click, because a rebuilt layout may give an entry another id. A
    // missing label gives 0, which the next line rejects; that ASSERT leaves this lambda only.
    const int id = menuLabels(item)[label];
    ASSERT_GT(id, 0) << label;
    callMenu(item, "Event", {id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  };
  auto toggleState = [&](const char* label) { return host.entry(label).value("toggle-state"); };
  auto settle = [&] {
    // Lets the host's copy catch up with the current menu, so the next step does not start in the
    // middle of an update.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.entries == menuEntries(item); }, 5000));
  };
  // Nothing listed: every application is processed, and nothing is stored.
  EXPECT_EQ(toggleState("Process all but the unchecked"), QVariant(1));
  EXPECT_EQ(toggleState("Process only the checked"), QVariant(0));
  EXPECT_EQ(toggleState("firefox"), QVariant(1));
  EXPECT_EQ(toggleState("mpv"), QVariant(1));
  // Showing the submenu must not write the defaults into the settings.
  EXPECT_FALSE(app_.memory.objectForKey("appList").has_value());
  EXPECT_FALSE(app_.memory.objectForKey("appListMode").has_value());

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> list;
    state::AppListMode mode;
    std::map<std::string, int> marks;  // toggle-state by label
  };
  using state::AppListMode;
  // Each step starts from the list the one before left. The list keeps its content when the mode
  // changes, so the marks turn over: with firefox listed, excluding shows firefox 0 and mpv 1, and
  // the other mode shows firefox 1 and mpv 0.
  const Step steps[] = {
      {"unchecking one leaves it alone",
       [&] { click("firefox"); },
       {"firefox"},
       AppListMode::exclude,
       {{"firefox", 0}, {"mpv", 1}, {"Process all but the unchecked", 1}}},
      {"the other mode: the listed one is now the only one processed",
       [&] { click("Process only the checked"); },
       {"firefox"},
       AppListMode::only,
       {{"firefox", 1},
        {"mpv", 0},
        {"Process only the checked", 1},
        {"Process all but the unchecked", 0}}},
      {"checking one in that mode lists it",
       [&] { click("mpv"); },
       {"firefox", "mpv"},
       AppListMode::only,
       {{"firefox", 1}, {"mpv", 1}}},
      {"unchecking it again",
       [&] { click("mpv"); },
       {"firefox"},
       AppListMode::only,
       {{"firefox", 1}, {"mpv", 0}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // The model comes first, then the marks the host sees, then what is stored, so a failure shows
    // how far the click got.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return delegate_->state().appList() == step.list &&
                 delegate_->state().appListMode() == step.mode;
        },
        5000))
        << delegate_->state().appList().size();
    for (const auto& [label, mark] : step.marks)
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return toggleState(label.c_str()) == QVariant(mark); }, 5000))
          << label;
    settle();
    EXPECT_EQ(storedStrings(app_.memory, "appList"), step.list);
  }
  // The mode is stored as text, so renaming the enumerator would leave this value to be kept.
  EXPECT_EQ(app_.memory.objectForKey("appListMode"), defaults::Value{std::string("only")});

  // An application that starts playing, and a listed one that stops: what
  // the host is about to show is read again, and the host told to re-read it.
  app_.hal.setPlayingApplications({"mpv", "paplay"});
  // The host announces that it is about to open the submenu. This call is what makes the tray read
  // the playing applications again; the reply says whether the layout changed.
  const QDBusMessage answer = callMenu(item, "AboutToShow", {submenuId});
  ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(answer.arguments().value(0).toBool()) << "the layout changed";
  EXPECT_TRUE(QTest::qWaitFor([&] { return host.entry("paplay").contains("label"); }, 5000));
  EXPECT_EQ(toggleState("paplay"), QVariant(0)) << "unlisted, in the only-the-checked mode";
  EXPECT_EQ(toggleState("firefox"), QVariant(1)) << "listed, so shown while silent";
  settle();
  // Asked again with nothing new: no new layout.
  EXPECT_FALSE(callMenu(item, "AboutToShow", {submenuId}).arguments().value(0).toBool());

  // Nothing plays and nothing is listed: the submenu says so.
  click("firefox");
  // In this mode unchecking takes firefox off the list, and as it was the last one, the list is
  // empty.
  ASSERT_TRUE(QTest::qWaitFor([&] { return delegate_->state().appList().empty(); }, 5000));
  app_.hal.setPlayingApplications({});
  // Asked for the root this time, which must refresh the submenu below it as well.
  callMenu(item, "AboutToShow", {0});
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return host.entry("No application plays now").value("enabled") == QVariant(false); },
      5000));
  settle();
}

TEST_F(TrayTest, ThePanelOpensNextToWhereTheHostSaysTheClickWas) {
  launch();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  struct Case {
    const char* what;
    QPoint click;
  };
  // Clicks lie a few pixels inside the screen's edges, where a panel placed without regard to the
  // screen would stick out.
  const Case cases[] = {
      {"an icon in a bar at the top right", {screen.right() - 12, 12}},
      {"an icon in a bar at the bottom left", {30, screen.bottom() - 12}},
      {"an icon in a side bar", {screen.right() - 14, screen.center().y()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callItem(item, "org.kde.StatusNotifierItem", "Activate", {c.click.x(), c.click.y()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
    QRect panel;
    // The window system reports the position asynchronously.
    (void)QTest::qWaitFor(
        [&] {
          panel = panelWindow_->geometry();
          return screen.contains(panel) && panel.top() > 0;
        },
        2000);
    // The result of the wait above is ignored on purpose: on a timeout the last geometry is still
    // checked here and reported in a readable way.
    EXPECT_TRUE(screen.contains(panel)) << "off screen";
    // The distance from the click to the nearest panel edge, or 0 when the click lies within the
    // panel's span. For a panel from x 100 to 419 and a click at 431, dx is 12. The larger of dx
    // and dy may be at most 48.
    const int dx = std::max({panel.left() - c.click.x(), c.click.x() - panel.right(), 0});
    const int dy = std::max({panel.top() - c.click.y(), c.click.y() - panel.bottom(), 0});
    EXPECT_LE(std::max(dx, dy), 48) << "panel at " << panel.x() << "," << panel.y();
    // Closes the panel again, since activation toggles it and the next case needs it closed.
    callItem(item, "org.kde.StatusNotifierItem", "Activate", {c.click.x(), c.click.y()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panelWindow_->isVisible(); }, 5000));
  }
}

TEST_F(TrayTest, AnItemTheHostDropsRegistersAgainAFewTimes) {
  auto calls = [&] {
    QMutexLocker lock(&registrations_.mutex);
    return registrations_.calls;
  };
  // dropped by the host | calls of RegisterStatusNotifierItem | listed at the end
  struct Case {
    int drops;
    int calls;
    bool listed;
  };
  // One drop: the second registration stays, which makes two calls and a listed item. Five drops:
  // the item stops after three calls although the host would drop two more, so it ends up unlisted
  // and does not go on for ever.
  for (const Case& c : {Case{1, 2, true}, Case{5, 3, false}}) {
    SCOPED_TRACE(c.drops);
    {
      // The counters are reset together under the lock and before the launch, which makes the
      // first call.
      QMutexLocker lock(&registrations_.mutex);
      registrations_.items.clear();
      registrations_.calls = 0;
      registrations_.drops = c.drops;
    }
    launch();
    // Waits for at least the expected number of calls; that there are no more of them is checked
    // after the pause below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls() >= c.calls; }, 8000));
    // The longest pause and then some: no further registration.
    QTest::qWait(3500);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(!registrations_.snapshot().isEmpty(), c.listed);
    // Ends this item before the next case clears the counters, so that a late registration of the
    // old item is not counted there.
    delegate_.reset();
  }
}

class LateTrayTest : public TrayTest {
 protected:
  // Set in the constructor, which the test framework runs before SetUp() reads the flag.
  LateTrayTest() { startsWithWatcher_ = false; }
};

TEST_F(LateTrayTest, TheItemRegistersWithATrayHostThatStartsLaterOrRestarts) {
  launch();
  QTest::qWait(300);
  // The item is launched without anything to register with, so the launch must get by without a
  // tray host.
  EXPECT_TRUE(registrations_.snapshot().isEmpty());
  startWatcher();
  ASSERT_FALSE(registeredItem().isEmpty()) << "never registered with the late host";
  // Emptied so that the next registeredItem() can succeed only through a new registration with the
  // restarted host.
  registrations_.items.clear();
  stopWatcher();
  startWatcher();
  EXPECT_FALSE(registeredItem().isEmpty()) << "never registered with the restarted host";
  // The watcher's answer reaches the item on the main loop.
  QTest::qWait(200);
  // A tray after all: the panel does not open as a window once the grace
  // period ends.
  app_.queue.advance(shell::kTrayGrace);
  EXPECT_FALSE(panelWindow_->isVisible());
}

TEST_F(LateTrayTest, WithGnomeShellsTileNoWindowOpensAndTheTrayItemStepsBack) {
  // The shell's extension owns its name on a connection of its own.
  const QString tileName = QStringLiteral("org.thrummer.Thrummer1.QuickSettings");
  QDBusConnection shell = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "shell");
  ASSERT_TRUE(shell.registerService(tileName));
  // Tells the delegate when the name comes or goes. The check is needed because the watch exists
  // before the delegate does.
  shell::QuickSettingsWatch tile(QDBusConnection::sessionBus(), [this] {
    if (delegate_) delegate_->desktopControlsChanged();
  });
  // Refers to a local of this test, so the delegate that receives this function must not outlive
  // the watch.
  desktopShowsControls_ = [&tile] { return tile.present(); };
  launch();
  // The grace period is over and there is no tray, which would open a window if the tile were not
  // there. The real wait after it gives such a window time to appear.
  app_.queue.advance(shell::kTrayGrace);
  QTest::qWait(500);
  EXPECT_FALSE(panelWindow_->isVisible()) << "a window opened at login beside the tile";
  // With a tray as well (GNOME's AppIndicator extension), the item is there
  // but passive, which that host hides; it is active again once the tile goes.
  startWatcher();
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty());
  // The watcher arrived after the tile, so the item has to be passive from its first registration
  // and not only after a change.
  EXPECT_EQ(stringProperty(item, "Status"), "Passive");
  ASSERT_TRUE(shell.unregisterService(tileName));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stringProperty(item, "Status") == "Active"; }, 5000));
  ASSERT_TRUE(shell.registerService(tileName));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stringProperty(item, "Status") == "Passive"; }, 5000));
  // Opened from the tile: the panel opens by the top bar, not as a window.
  delegate_->openPanel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
  // The property is read from the panel's root item and tells the attached form from the one that
  // opens as a window of its own.
  EXPECT_FALSE(panelWindow_->rootObject()->property("detached").toBool());
  delegate_->closePanel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panelWindow_->isVisible(); }, 5000));
  // Has to happen here and not in TearDown(), because the watch the delegate asks is a local that
  // is gone by then.
  delegate_.reset();
  QDBusConnection::disconnectFromBus("shell");
}

TEST_F(LateTrayTest, WithNoTrayThePanelOpensAsAWindowWithTheHint) {
  launch();
  app_.queue.advance(shell::kTrayGrace);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
  // The mask picks the window type out of the flags. A normal dialog with a frame can be moved and
  // closed by the user, which matters when there is no tray icon to close it with.
  EXPECT_EQ(panelWindow_->flags() & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_FALSE(panelWindow_->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(panelWindow_->rootObject()->property("detached").toBool());
  // Found by object name, so the name in the panel's QML has to stay the same.
  QQuickItem* hint = panelWindow_->rootObject()->findChild<QQuickItem*>("trayHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isVisible());
  // A tray host that arrives now: the hint goes, the window stays.
  startWatcher();
  // Only the hint reacts to the tray. The window is checked right after, since closing it would
  // take the panel away from someone using it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !hint->isVisible(); }, 5000))
      << "the hint stayed after a tray arrived";
  EXPECT_TRUE(panelWindow_->isVisible());
  // Takes the host away again, to show that the hint follows the tray in both directions and not
  // just once.
  stopWatcher();
  EXPECT_TRUE(QTest::qWaitFor([&] { return hint->isVisible(); }, 5000))
      << "the hint did not come back when the tray went";
  // Closed, it comes back when asked again (a second launch does this).
  panelWindow_->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panelWindow_->isVisible(); }, 5000));
  // Without a tray this must open the panel again even though the window was closed by itself and
  // not through the delegate.
  delegate_->openPanel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
}

}  // namespace

#include "Tray_test.moc"
