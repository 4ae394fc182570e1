// SPDX-License-Identifier: GPL-3.0-or-later
// The appkit Qt backends on Qt's offscreen platform: URLs, images, menus, the
// tray without a tray host, and the popover window.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "platform/appkit/Application.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/qt/QtHostingController.h"
#include "platform/appkit/qt/QtImage.h"
#include "platform/appkit/qt/QtMenu.h"
#include "platform/appkit/qt/QtPopover.h"
#include "platform/appkit/qt/QtStatusBar.h"

namespace {

using appkit::MenuItem;
using appkit::qt::QtPopover;

TEST(URL, ParsesAbsoluteURLsOnly) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"https://thrummer.org/", true}, {"mailto:team@thrummer.org", true},
      {"file:///tmp/x", true},         {"", false},
      {"thrummer.org", false},         {"not a url", false},
      {"://missing-scheme", false},    {"http://exa mple.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(appkit::URL::parse(c.text).has_value(), c.parses) << c.text;
  // The text comes back unchanged, with the trailing slash kept.
  EXPECT_EQ(appkit::URL::parse("https://thrummer.org/")->string(), "https://thrummer.org/");
}

// Encodes through an in-memory device, so the image tests feed the decoder real PNG bytes without
// a file on disk. The returned vector holds its own copy of what the buffer wrote.
std::vector<std::uint8_t> png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

TEST(Image, DecodesReadableBytesAndRefusesTheRest) {
  QImage source(36, 36, QImage::Format_ARGB32);
  // Half-transparent black: neither the colour nor the alpha makes a decoded image a template,
  // that takes setTemplate.
  source.fill(QColor(0, 0, 0, 128));
  const auto image = appkit::Image::fromData(png(source));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelsWide(), 36);
  // Until setSize is called, the point size equals the pixel size.
  EXPECT_EQ(image->size(), (appkit::Size{36, 36}));
  EXPECT_FALSE(image->isTemplate());

  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', 'n',
                                          ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(appkit::Image::fromData(garbage), nullptr);
  // No bytes at all give null as well, so callers need one check for both kinds of bad input.
  EXPECT_EQ(appkit::Image::fromData({}), nullptr);
}

TEST(Image, TemplatesAreTintedAndDrawnAtTheirPointSize) {
  QImage source(36, 36, QImage::Format_ARGB32);
  source.fill(Qt::transparent);
  // One opaque and one partly transparent pixel on a clear ground show separately that the colour
  // is replaced and that the alpha is kept.
  source.setPixel(10, 10, qRgba(0, 0, 0, 255));
  source.setPixel(11, 10, qRgba(0, 0, 0, 100));
  auto image = appkit::Image::fromData(png(source));
  image->setTemplate(true);
  // 36 pixels shown at 18 points make this a 2x image.
  image->setSize({18, 18});
  const QIcon icon = appkit::qt::icon(*image, QColor(200, 100, 50));
  // 18 points at a ratio of 2.0 ask for 36 device pixels, the full resolution of the source. A
  // pixmap drawn at 18 pixels and enlarged would lose the single pixels checked below.
  const QPixmap pixmap = icon.pixmap(QSize(18, 18), 2.0);
  EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
  const QImage tinted = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  // Stops here on another width, because the coordinates below match the source only when pixels
  // map one to one.
  ASSERT_EQ(tinted.width(), 36);
  EXPECT_EQ(QColor(tinted.pixel(10, 10)), QColor(200, 100, 50));
  EXPECT_EQ(qAlpha(tinted.pixel(11, 10)), 100);
  EXPECT_EQ(qAlpha(tinted.pixel(0, 0)), 0);
}

TEST(Menu, BuildsEntriesMarksAndSubmenus) {
  int triggered = 0;
  MenuItem on;
  on.title = "On";
  on.mark = MenuItem::Mark::checked;
  // The callback captures the counter by reference, so the copies of this item in the submenu and
  // in the list count into the same variable.
  on.action = [&] { ++triggered; };
  MenuItem off;
  off.title = "Off";
  off.mark = MenuItem::Mark::unchecked;
  off.enabled = false;
  MenuItem sub;
  sub.kind = MenuItem::Kind::submenu;
  sub.title = "More";
  sub.items = {on, MenuItem::separator(), off};
  const std::vector<MenuItem> items{on, MenuItem::separator(), off, sub};

  QMenu checkable;
  appkit::qt::populateMenu(checkable, items);
  const auto actions = checkable.actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_TRUE(actions[0]->isCheckable());
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_FALSE(actions[2]->isChecked());
  EXPECT_FALSE(actions[2]->isEnabled());
  ASSERT_NE(actions[3]->menu(), nullptr);
  EXPECT_EQ(actions[3]->menu()->actions().size(), 3);
  // The same item sits at the top level and in the submenu, so one trigger of each brings the
  // counter to 2.
  actions[0]->trigger();
  actions[3]->menu()->actions()[0]->trigger();
  EXPECT_EQ(triggered, 2);

  // Icon marks: only the marked entry carries the icon.
  QPixmap check(14, 14);
  check.fill(Qt::white);
  appkit::qt::MenuStyle style;
  style.marks = appkit::qt::MenuStyle::Marks::icon;
  style.checkIcon = QIcon(check);
  QMenu icons;
  appkit::qt::populateMenu(icons, items, style);
  // With icon marks the entry is not checkable, so a marked entry does not show a check box beside
  // its icon.
  EXPECT_FALSE(icons.actions()[0]->isCheckable());
  EXPECT_FALSE(icons.actions()[0]->icon().isNull());
  EXPECT_TRUE(icons.actions()[2]->icon().isNull());

  // Filling again with another shape replaces what was there.
  appkit::qt::populateMenu(icons, {on});
  EXPECT_EQ(icons.actions().size(), 1);

  // The same shape is updated in place: the actions stay, and only the new
  // callbacks run.
  QAction* first = checkable.actions()[0];
  int replaced = 0;
  std::vector<MenuItem> changed = items;
  changed[0].title = "Still on";
  changed[0].mark = MenuItem::Mark::unchecked;
  changed[0].action = [&] { ++replaced; };
  appkit::qt::populateMenu(checkable, changed);
  EXPECT_EQ(checkable.actions()[0], first);
  EXPECT_EQ(first->text(), "Still on");
  EXPECT_FALSE(first->isChecked());
  first->trigger();
  EXPECT_EQ(replaced, 1);
  // Still 2 from before: the update has to drop the old callback, or this trigger would have run
  // both.
  EXPECT_EQ(triggered, 2);
}

// Without a tray host the item exists but its button is null, so code that uses a status item must
// check the button first.
TEST(StatusBar, HeadlessTheItemHasNoButton) {
  appkit::qt::QtStatusBar bar;
  auto item = bar.statusItem(appkit::kVariableStatusItemLength);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->button(), nullptr);
  item->setMenu({MenuItem::separator()});  // harmless
}

TEST(Popover, PlacementStaysInsideTheAvailableArea) {
  const QRect area(0, 30, 1280, 770);  // a top panel of 30
  const QSize size(320, 480);
  struct Case {
    const char* what;
    QPoint anchor;
    QPoint expected;
    bool above;
  };
  // The window is centred on the anchor with a gap of 6, then clamped. At {640, 100}, x is 640 -
  // 160 = 480 and y is 106. At {1275, 40}, x would be 1115 and is pulled back to 1280 - 320 = 960.
  // At {640, 790} there is no room below, so it goes above: 790 - 6 - 480 = 304.
  const Case cases[] = {
      {"below a tray at the top", {1000, 15}, {840, 30}, false},
      {"centred under the pointer", {640, 100}, {480, 106}, false},
      {"pushed in from the right edge", {1275, 40}, {960, 46}, false},
      {"pushed in from the left edge", {5, 40}, {0, 46}, false},
      {"above a tray at the bottom", {640, 790}, {480, 304}, true},
  };
  for (const auto& c : cases) {
    bool above = false;
    EXPECT_EQ(QtPopover::placement(c.anchor, size, area, &above), c.expected) << c.what;
    EXPECT_EQ(above, c.above) << c.what;
  }
  // A screen that reports no panels: a click near an edge is in a bar there,
  // taken to be as tall as twice the click's distance from the edge.
  const QRect screen(0, 0, 1280, 800);
  // A click at y 14 implies a bar 28 tall, and 28 + 6 gives 34. At y 787 the distance to the last
  // row, 799, is 12, so the bar takes 24.
  const Case bars[] = {
      {"below a top bar", {1268, 14}, {960, 34}, false},
      {"above a bottom bar", {640, 787}, {480, 799 - 24 - 6 - 480}, true},
      {"away from the edges as before", {640, 100}, {480, 106}, false},
  };
  for (const auto& c : bars) {
    bool above = false;
    EXPECT_EQ(QtPopover::placement(c.anchor, size, screen, &above, true), c.expected) << c.what;
    EXPECT_EQ(above, c.above) << c.what;
  }
  // Taller than the area: the top stays visible.
  EXPECT_EQ(QtPopover::placement({640, 400}, QSize(320, 900), area).y(), 30);
}

TEST(Popover, RoomIsWhatFitsBesideTheClick) {
  struct Case {
    const char* what;
    QPoint anchor;
    QRect area;
    bool clearBars;
    int expected;
  };
  // In the bottom bar case the last row is 399 and the click is 14 from it, so the room ends at
  // 399 - 28 - 6 = 365. In the middle case 800 - 306 = 494 below beats 294 above. An anchor at 900
  // would give 894 above, which is capped at the 800 of the area.
  const Case cases[] = {
      // 400 - (2 * 15 + 6): a 640 x 400 output (1280 x 800 at scale 2) under
      // a 30-px bar that the screen does not report.
      {"below an unreported top bar", {620, 15}, {0, 0, 640, 400}, true, 364},
      {"above an unreported bottom bar", {620, 385}, {0, 0, 640, 400}, true, 365},
      {"below a reported top bar: the whole area", {1000, 15}, {0, 30, 1280, 770}, false, 770},
      {"the larger side of a click in the middle", {640, 300}, {0, 0, 1280, 800}, false, 494},
      {"never more than the area", {640, 900}, {0, 0, 1280, 800}, false, 800},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QtPopover::room(c.anchor, c.area, c.clearBars), c.expected) << c.what;
}

// Shows a real QML view in a real popover. Members are destroyed in reverse order, so the popover
// goes before the controller whose view it shows, and the directory with the QML file goes last.
class PopoverWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString qml = dir_.filePath("Content.qml");
    QFile file(qml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nRectangle { width: 320; height: 200; color: \"#2c2c2e\" }\n");
    // Closing writes out the buffered text before the view loads the file.
    file.close();
    controller_ = std::make_shared<appkit::qt::QtHostingController>();
    controller_->view().setSource(QUrl::fromLocalFile(qml));
    controller_->setSizingOptions(appkit::ViewController::SizingOptions::preferredContentSize);
    popover_.setBehavior(appkit::PopoverBehavior::transient);
    popover_.setContentViewController(controller_);
  }
  // An empty rectangle and no view leave the popover nothing to attach to, so it opens at the
  // pointer.
  void open() {
    popover_.show({}, nullptr, appkit::RectEdge::minY);
    QCoreApplication::processEvents();
  }
  // Sends the press straight to the view, even for a point outside it, with a negative or too
  // large local coordinate. Call open first, as the global position is derived from where the
  // window is.
  void pressAt(QPoint local) {
    QMouseEvent press(QEvent::MouseButtonPress, local, controller_->view().mapToGlobal(local),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&controller_->view(), &press);
  }

  QTemporaryDir dir_;
  std::shared_ptr<appkit::qt::QtHostingController> controller_;
  QtPopover popover_;
};

TEST_F(PopoverWindow, OpensAtThePointerAsAFramelessWindowInsideTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Near the bottom right corner a 320 x 200 window fits neither below nor centred on the pointer,
  // so both corrections are needed to stay inside.
  QCursor::setPos(area.right() - 2, area.bottom() - 2);
  open();
  QQuickView& view = controller_->view();
  EXPECT_TRUE(popover_.isShown());
  // A plain window that bypasses the window manager, not Qt::Popup:
  // accessibility tools leave popups out.
  EXPECT_EQ(view.flags() & Qt::WindowType_Mask, Qt::Window);
  EXPECT_TRUE(view.flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(view.flags().testFlag(Qt::BypassWindowManagerHint));
  EXPECT_EQ(view.size(), QSize(320, 200));
  EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(view.geometry()); }, 5000))
      << view.geometry().x() << "," << view.geometry().y();

  // Growing content stays inside too.
  view.rootObject()->setHeight(400);
  // The platform reports the new geometry asynchronously.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return view.height() == 400 && area.contains(view.geometry()); }, 5000))
      << view.geometry().y() << " + " << view.height();
}

TEST_F(PopoverWindow, AClickOutsideClosesItAClickInsideDoesNot) {
  open();
  pressAt({10, 10});
  EXPECT_TRUE(popover_.isShown());
  // Five pixels left of the window, at a height the window covers.
  pressAt({-5, 50});
  EXPECT_FALSE(popover_.isShown());
}

TEST_F(PopoverWindow, AnApplicationDefinedPopoverIgnoresOutsideClicks) {
  popover_.setBehavior(appkit::PopoverBehavior::applicationDefined);
  open();
  // 400 lies beyond the window's width of 320, so this is an outside click that a transient
  // popover would close on.
  pressAt({400, 50});
  EXPECT_TRUE(popover_.isShown());
  popover_.performClose(nullptr);
  EXPECT_FALSE(popover_.isShown());
}

}  // namespace
