// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel in a QQuickView on Qt's offscreen platform, over an AppState on
// the simulated HAL with scripted services. Test's main thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

#include "platform/appkit/fake/FakeAppKit.h"
#include "state/AppStateHarness.h"
#include "ui/AppStateAdapter.h"
#include "ui/MenuContentView.h"
#include "ui/Theme.h"

namespace testsupport {

class PanelHarness {
 public:
  PanelHarness() {
    // The same glyphs on every machine, for the pixel checks and pictures.
    ui::ThemePalette::pinFontFamily(QStringLiteral("DejaVu Sans"));
    sim::Device speakers;
    speakers.id = 10;
    speakers.uid = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    speakers.name = "Built-in Speakers";
    speakers.transport = hal::kAudioDeviceTransportTypeBuiltIn;
    app.hal.addDevice(speakers);
    sim::Device dac;
    dac.id = 11;
    dac.uid = "alsa_output.usb-dac";
    dac.name = "USB Audio DAC";
    dac.transport = hal::kAudioDeviceTransportTypeUSB;
    app.hal.addDevice(dac);
    app.hal.setDefaultOutputDevice(10);
  }
  ~PanelHarness() {
    view.reset();
    settle();
  }

  // Builds the model (unless the test did) and shows the panel.
  void show(ui::MenuContentView content = {}) {
    if (!app.state) app.make();
    content.state = app.state;
    if (!content.siteURL) content.siteURL = appkit::URL::parse("https://thrummer.org/");
    view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    // As the popover's window: the card draws its own rounded edge.
    view->setColor(Qt::transparent);
    model = ui::installPanel(*view, content, ui::PanelServices{workspace, application, bundle});
    for (const QQmlError& error : view->errors()) ADD_FAILURE() << error.toString().toStdString();
    ASSERT_EQ(view->status(), QQuickView::Ready);
    view->show();
    settle();
  }

  // Lets the panel catch up: the model's own jobs run on the manual queue, the
  // panel is told of changes on the next turn of the event loop, and rows are
  // laid out (and the window sized to them) when a frame is drawn.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      app.queue.runPending();
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      if (view && view->isVisible()) view->grabWindow();
      QCoreApplication::processEvents();
    }
  }

  // Searches the visual tree: items made by a Repeater are not QObject
  // children of the view's items.
  QQuickItem* item(const char* name) const {
    return find(view->rootObject(), QString::fromUtf8(name));
  }
  QObject* object(const char* name) const {
    return view->rootObject()->findChild<QObject*>(QString::fromUtf8(name));
  }
  bool visible(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  std::string text(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString().toStdString() : std::string("<missing>");
  }
  // Clicks the middle of an item, or `at` in its own coordinates.
  void click(QQuickItem* target, std::optional<QPointF> at = std::nullopt) {
    ASSERT_NE(target, nullptr);
    const QPointF local = at.value_or(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      target->mapToScene(local).toPoint());
    settle();
  }
  void click(const char* name) { click(item(name)); }
  void key(Qt::Key key) {
    QTest::keyClick(view.get(), key);
    settle();
  }

  QImage grab() {
    settle();
    return view->grabWindow();
  }

  static QQuickItem* find(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }

  AppStateHarness app;
  appkit::fake::CallLog calls;
  appkit::fake::FakeWorkspace workspace{calls};
  appkit::fake::FakeApplication application{calls};
  appkit::fake::FakeBundleInfo bundle;
  std::unique_ptr<QQuickView> view;
  ui::AppStateAdapter* model = nullptr;
};

}  // namespace testsupport
