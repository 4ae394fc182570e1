// SPDX-License-Identifier: GPL-3.0-or-later
// The panel from the keyboard, on Qt's offscreen platform with real key
// events: the Tab order, what each key does to the model on each control,
// and the focus ring that each focusable control shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <functional>

#include "PanelHarness.h"
#include "state/EQPreset.h"
#include "ui/Theme.h"

namespace {

using testsupport::PanelHarness;

// Reading order, top to bottom, with the bands unfolded.
const std::vector<std::string> kTabOrder = {
    "masterSwitch", "devicePicker",    "boostSlider",       "boostReset",    "eqSwitch",
    "presetPicker", "bandsDisclosure", "band0Slider",       "band1Slider",   "band2Slider",
    "band3Slider",  "band4Slider",     "band5Slider",       "band6Slider",   "band7Slider",
    "band8Slider",  "band9Slider",     "rememberPerDevice", "launchAtLogin", "quitButton",
    "siteLink"};

// The equaliser on and the bands unfolded, so that every control takes focus.
void showEverything(PanelHarness& panel) {
  // The setting and showEQ are both in place before the panel is shown. Tests that walk kTabOrder
  // need this state, because the list includes the ten band sliders.
  panel.app.memory.setBool(true, "eqEnabled");
  ui::MenuContentView content;
  content.showEQ = true;
  panel.show(content);
}

// Returns a printable placeholder when nothing has focus, so a lost focus shows up as a mismatch
// in the compared names.
std::string focused(PanelHarness& panel) {
  QQuickItem* item = panel.view->activeFocusItem();
  return item ? item->objectName().toStdString() : "<none>";
}

TEST(Keyboard, TabAndShiftTabFollowTheReadingOrder) {
  PanelHarness panel;
  showEverything(panel);
  std::vector<std::string> forward;
  for (std::size_t i = 0; i < kTabOrder.size(); ++i) {
    panel.key(Qt::Key_Tab);
    forward.push_back(focused(panel));
  }
  EXPECT_EQ(forward, kTabOrder);
  std::vector<std::string> backward;
  // Starts at 1 because the forward walk ended on siteLink. The first step back lands on
  // quitButton, and 20 steps reach masterSwitch.
  for (std::size_t i = 1; i < kTabOrder.size(); ++i) {
    QTest::keyClick(panel.view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    panel.settle();
    backward.push_back(focused(panel));
  }
  EXPECT_EQ(backward, std::vector<std::string>(kTabOrder.rbegin() + 1, kTabOrder.rend()));
}

// Runs one table of key presses against a single panel. Each expected value builds on the steps
// before it, so inserting, removing or reordering a row shifts the later ones for that control.
TEST(Keyboard, EachKeyChangesTheModelAsTheMouseWould) {
  PanelHarness panel;
  showEverything(panel);
  state::AppState& s = *panel.app.state;
  auto band = [&](std::size_t i) { return s.bandGains().at(i); };
  struct Step {
    const char* control;
    Qt::Key key;
    // Switches, sliders, counts and the device choice are all read as double, so one assertion
    // serves every row.
    std::function<double()> read;
    double expected;
  };
  auto enabled = [&] { return double(s.enabled()); };
  auto boost = [&] { return s.boostPercent(); };
  auto eq = [&] { return double(s.eqEnabled()); };
  auto band3 = [&] { return band(3); };
  // Folding is read from the root item's property, not from AppState; the bool converts to 0 or 1.
  auto showEQ = [&] { return panel.view->rootObject()->property("showEQ").toDouble(); };
  auto registrations = [&] { return double(panel.app.loginItems.calls.size()); };
  // 0: following the default; 1, 2: pinned to the first or the second device.
  auto choice = [&] {
    if (s.deviceMode() == state::DeviceMode::followDefault) return 0.0;
    // Any pin other than the second device counts as 1. The last assertion of the test checks
    // which UID that was.
    return s.pinnedDeviceUID() == "alsa_output.usb-dac" ? 2.0 : 1.0;
  };
  // Boost moves by 1 with the arrows and by 10 with the page keys, within 25 to 300; bands move by
  // 0.5 and 3, within -12 to 12. Repeated keys at a limit check clamping: Right at 300 stays 300.
  // The device picker does not wrap either: a further Down at 2 stays at 2.
  const Step steps[] = {
      {"masterSwitch", Qt::Key_Space, enabled, 1},
      {"masterSwitch", Qt::Key_Space, enabled, 0},
      {"boostSlider", Qt::Key_Right, boost, 101},
      {"boostSlider", Qt::Key_Up, boost, 102},
      {"boostSlider", Qt::Key_Left, boost, 101},
      {"boostSlider", Qt::Key_Down, boost, 100},
      {"boostSlider", Qt::Key_PageUp, boost, 110},
      {"boostSlider", Qt::Key_PageDown, boost, 100},
      {"boostSlider", Qt::Key_End, boost, 300},
      {"boostSlider", Qt::Key_Right, boost, 300},
      {"boostSlider", Qt::Key_Home, boost, 25},
      {"boostSlider", Qt::Key_PageDown, boost, 25},
      {"boostReset", Qt::Key_Space, boost, 100},
      {"band3Slider", Qt::Key_Up, band3, 0.5},
      {"band3Slider", Qt::Key_Right, band3, 1.0},
      {"band3Slider", Qt::Key_Down, band3, 0.5},
      {"band3Slider", Qt::Key_Left, band3, 0.0},
      {"band3Slider", Qt::Key_PageUp, band3, 3.0},
      {"band3Slider", Qt::Key_PageDown, band3, 0.0},
      {"band3Slider", Qt::Key_End, band3, 12},
      {"band3Slider", Qt::Key_Up, band3, 12},
      {"band3Slider", Qt::Key_Home, band3, -12},
      {"bandsDisclosure", Qt::Key_Space, showEQ, 0},
      {"bandsDisclosure", Qt::Key_Return, showEQ, 1},
      {"eqSwitch", Qt::Key_Space, eq, 0},
      {"eqSwitch", Qt::Key_Space, eq, 1},
      {"launchAtLogin", Qt::Key_Space, registrations, 1},
      {"devicePicker", Qt::Key_Down, choice, 1},
      {"devicePicker", Qt::Key_Down, choice, 2},
      {"devicePicker", Qt::Key_Down, choice, 2},
      {"devicePicker", Qt::Key_Up, choice, 1},
      {"devicePicker", Qt::Key_Up, choice, 0},
      {"devicePicker", Qt::Key_Up, choice, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.control) + " " + QKeySequence(step.key).toString().toStdString());
    QQuickItem* control = panel.item(step.control);
    ASSERT_NE(control, nullptr);
    // Focus is set directly, so these steps do not depend on the Tab order.
    control->forceActiveFocus(Qt::TabFocusReason);
    // Cleared before the key, so the loop below sees only the writes made from here on.
    panel.app.memory.clearWrites();
    panel.key(step.key);
    EXPECT_DOUBLE_EQ(step.read(), step.expected);
    // A band key writes the whole sequence, as a drag does.
    for (const auto& write : panel.app.memory.writes()) {
      if (write.key == "bandGains") {
        EXPECT_EQ(std::get<defaults::Array>(write.value->data).size(), 10u);
      }
    }
  }
  // Only band 3 moved.
  for (std::size_t i = 0; i < 10; ++i) {
    // Band 3 is left at -12 by its Home step; the others were never touched and must still be
    // exactly 0.
    if (i != 3) {
      EXPECT_EQ(band(i), 0.0) << "band " << i;
    }
  }
  EXPECT_EQ(panel.app.loginItems.calls, std::vector<std::string>{"register"});
  // Back to the default, the pin stays for later, as with the menu.
  EXPECT_EQ(s.pinnedDeviceUID(), "alsa_output.pci-0000_00_1f.3.analog-stereo");
}

TEST(Keyboard, EnterAndSpaceOpenThePickersEscapeClosesAMenuThenThePanel) {
  PanelHarness panel;
  showEverything(panel);
  // Counting the signal tells an Escape that a menu consumed from one that reached the panel.
  QSignalSpy closing(panel.model, &ui::AppStateAdapter::closeRequested);
  QObject* presets = panel.object("presetMenu");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    panel.item("presetPicker")->forceActiveFocus(Qt::TabFocusReason);
    panel.key(key);
    EXPECT_TRUE(presets->property("visible").toBool());
    // The menu's items take the arrows; Return picks one.
    panel.key(Qt::Key_Down);
    // Two Downs from a freshly opened menu select Bass Boost.
    panel.key(Qt::Key_Down);
    panel.key(Qt::Key_Return);
    EXPECT_FALSE(presets->property("visible").toBool());
    EXPECT_EQ(panel.app.state->presetName(), "Bass Boost");
    // Back to flat, so the second pass cannot succeed on the preset name left by the first.
    panel.app.state->applyPreset(state::EQPreset::flat);
  }
  panel.item("presetPicker")->forceActiveFocus(Qt::TabFocusReason);
  // Key_Enter is the keypad key, which Qt reports separately from Key_Return.
  panel.key(Qt::Key_Enter);
  panel.key(Qt::Key_Escape);
  EXPECT_FALSE(presets->property("visible").toBool());
  EXPECT_EQ(closing.count(), 0);

  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    panel.item("devicePicker")->forceActiveFocus(Qt::TabFocusReason);
    panel.key(key);
    // The device menu is a QMenu, a popup widget of its own, so it is looked up through
    // QApplication instead of the panel's objects. It is closed before the next pass, which must
    // then find a newly opened one.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->close();
    panel.settle();
  }
  // With no menu open, the same key now asks the panel to close, exactly once.
  panel.item("boostSlider")->forceActiveFocus(Qt::TabFocusReason);
  panel.key(Qt::Key_Escape);
  EXPECT_EQ(closing.count(), 1);
}

// Pixels near the accent colour inside `area`.
int accentPixels(const QImage& image, QRect area) {
  const QColor accent = ui::TH::accent.color();
  int count = 0;
  // The caller's area is widened and may reach past the image, where pixel() has no valid
  // coordinates. An area wholly outside gives an empty rectangle and a count of 0.
  area = area.intersected(image.rect());
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
  // inclusive comparisons.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c(image.pixel(x, y));
      // Each channel may differ by up to 23, so edge pixels slightly blended with the background
      // still count.
      if (std::abs(c.red() - accent.red()) < 24 && std::abs(c.green() - accent.green()) < 24 &&
          std::abs(c.blue() - accent.blue()) < 24)
        ++count;
    }
  return count;
}

TEST(Keyboard, EveryFocusableControlShowsAnAccentRingWhenFocusedFromTheKeyboard) {
  PanelHarness panel;
  showEverything(panel);
  // The baseline, taken before any Tab. Accent pixels a control shows without focus are
  // subtracted: 50 before and 120 after count as 70.
  const QImage unfocused = panel.grab();
  for (const std::string& name : kTabOrder) {
    SCOPED_TRACE(name);
    panel.key(Qt::Key_Tab);
    // Stops here on a wrong focus, since the area below would be measured round a control that has
    // no ring.
    ASSERT_EQ(focused(panel), name);
    QQuickItem* control = panel.item(name.c_str());
    // The area is rounded outward and widened by 6 on each side to take in a ring drawn outside
    // the control: 14 by 14 becomes 26 by 26. Scene coordinates index the grabbed image directly,
    // so this relies on one pixel per point.
    const QRect area = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))
                           .toAlignedRect()
                           .adjusted(-6, -6, 6, 6);
    const QImage image = panel.grab();
    // A ring round a knob of 14 points is about 70 pixels long; more for
    // anything larger.
    EXPECT_GE(accentPixels(image, area) - accentPixels(unfocused, area), 40);
  }
}

TEST(Keyboard, AMouseClickShowsNoRing) {
  PanelHarness panel;
  showEverything(panel);
  QQuickItem* picker = panel.item("presetPicker");
  const QRect area = picker->mapRectToScene(QRectF(0, 0, picker->width(), picker->height()))
                         .toAlignedRect()
                         .adjusted(-6, -6, 6, 6);
  const int before = accentPixels(panel.grab(), area);
  panel.click(picker);
  // Dismisses the menu that the click may have opened, so both grabs show the picker closed. The
  // counts must match exactly.
  panel.key(Qt::Key_Escape);
  EXPECT_EQ(accentPixels(panel.grab(), area), before);
}

}  // namespace
