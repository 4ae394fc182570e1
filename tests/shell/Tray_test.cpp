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
#include <QMutex>
#include <QQuickView>
#include <QTest>
#include <QThread>
#include <map>

#include "DelegateHarness.h"
#include "platform/appkit/qt/QtApplication.h"
#include "platform/appkit/qt/QtHostingController.h"
#include "platform/appkit/qt/QtPopover.h"
#include "platform/appkit/qt/QtStatusBar.h"
#include "ui/MenuContentView.h"

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";

// The watcher's state, shared between its thread and the test.
struct Registrations {
  QMutex mutex;
  QStringList items;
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
  bool isHostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return registrations_.snapshot(); }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    {
      QMutexLocker lock(&registrations_.mutex);
      registrations_.items << service;
    }
    emit StatusNotifierItemRegistered(service);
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
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "watcher");
    QObject object;
    new WatcherAdaptor(&object, registrations_);
    ready = bus.registerObject("/StatusNotifierWatcher", &object) &&
            bus.registerService(kWatcherService);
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
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
  if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000)) return QDBusMessage();
  return pending.reply();
}

QString toolTipTitle(const QString& service) {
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
  return title;
}

// The labels of an exported dbusmenu layout, (id, props, children), by id.
void collectLabels(const QDBusArgument& node, std::map<QString, int>& ids) {
  int id = 0;
  QVariantMap properties;
  node.beginStructure();
  node >> id >> properties;
  if (properties.contains("label")) ids[properties.value("label").toString()] = id;
  node.beginArray();
  while (!node.atEnd()) {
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
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
  if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000)) return QDBusMessage();
  return pending.reply();
}

std::map<QString, int> menuLabels(const QString& service) {
  std::map<QString, int> ids;
  const QDBusMessage reply = callMenu(service, "GetLayout", {0, -1, QStringList()});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return ids;
  collectLabels(reply.arguments().at(1).value<QDBusArgument>(), ids);
  return ids;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher_.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher_.ready; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
          return QDBusConnection::sessionBus()
              .interface()
              ->isServiceRegistered(kWatcherService)
              .value();
        },
        5000));
  }
  void TearDown() override {
    delegate_.reset();
    watcher_.quit();
    watcher_.wait();
  }

  std::shared_ptr<shell::AppDelegate> launch() {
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
              panelWindow_ = &controller->view();
              return controller;
            },
        .siteAddress = "https://thrummer.org/",
    };
    delegate_ = shell::AppDelegate::make(std::move(platform));
    delegate_->applicationDidFinishLaunching();
    return delegate_;
  }

  Registrations registrations_;
  Watcher watcher_{registrations_};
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
  EXPECT_FALSE(panelWindow_->isVisible());
  callItem(item, "org.kde.StatusNotifierItem", "Activate", {0, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
  EXPECT_EQ(panelWindow_->width(), 320);
  // The popover takes keyboard focus, so Escape works at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isActive(); }, 5000));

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
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        ids = menuLabels(item);
        return ids.contains("Open panel");
      },
      5000));
  for (const char* label : {"Processing", "Output", "Follow system default", "Equalizer", "Preset",
                            "Rock", "Boost", "200%", "Quit Thrummer"})
    EXPECT_TRUE(ids.contains(label)) << label;

  callMenu(item, "Event",
           {ids["Processing"], QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(QTest::qWaitFor([&] { return delegate_->state().enabled(); }, 5000));
  callMenu(item, "Event",
           {ids["Open panel"], QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindow_->isVisible(); }, 5000));
}

TEST_F(TrayTest, TheToolTipAndIconAreThereWithoutADevice) {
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
    EXPECT_EQ(pixels.size(), width * height * 4);
    ++sizes;
  }
  icons.endArray();
  EXPECT_GT(sizes, 0);
}

}  // namespace

#include "Tray_test.moc"
