// SPDX-License-Identifier: GPL-3.0-or-later
// The panel over the application state on the simulated HAL, on Qt's
// offscreen platform: which rows show, the texts, the pickers, the bands, and
// the screenshots of four states.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTranslator>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "PanelHarness.h"
#include "audio/AudioEngine.h"
#include "state/AppState.h"
#include "state/EQPreset.h"
#include "state/UserPresets.h"
#include "ui/ProblemText.h"
#include "ui/Theme.h"

namespace {

using testsupport::PanelHarness;

// Drives the real panel through simulated mouse and keyboard input and compares what it shows with
// the application state behind it. The usual path is to prepare stored settings or the fake
// services, call show(), act on an item or on app.state, let settle() carry the change across the
// event loop, and then read item properties or pixels. Settings and permission have to be in place
// before show(), which builds the state and makes the panel appear. Tests that need a panel build
// their own harness, but translators are installed application-wide and are therefore removed
// again by the tests that install them.
constexpr hal::OSStatus kRefused = 0x21686f67;  // "!hog", a status the start cannot get past

// Arms the simulated HAL to refuse the creation of the process tap, so call it before the step
// that switches processing on.
void failNextStart(PanelHarness& panel) {
  panel.app.hal.failNext("AudioHardwareCreateProcessTap", kRefused);
}

// QColor built from a QRgb drops the alpha and is opaque, so compare the result with opaque
// colours, or flatten the picture first with over().
QColor pixel(const QImage& image, int x, int y) {
  return QColor(image.pixel(x, y));
}

// Writes the image where the screenshots of this build go (the environment
// may point elsewhere, e.g. at docs/screenshots).
void saveScreenshot(const QImage& image, const char* name) {
  const char* dir = std::getenv("THRUMMER_SCREENSHOT_DIR");
  if (!dir) dir = THRUMMER_SCREENSHOT_DIR;
  // QImage::save() does not create directories. mkpath() makes the missing parents too and
  // succeeds when the directory is already there.
  QDir().mkpath(QString::fromUtf8(dir));
  // The format follows from the name's suffix. A failed write marks the test as failed but lets it
  // go on.
  EXPECT_TRUE(image.save(QString::fromUtf8(dir) + "/" + name)) << name;
}

// Covers the four combinations of denial and error. The last one matters most: the model holds
// both, yet the banner displaces the error line.
TEST(Panel, ShowsTheBannerOrTheErrorLineByPermissionAndError) {
  struct Case {
    const char* what;
    bool denied;
    bool error;
    bool banner;
    bool errorLine;
  };
  const Case cases[] = {
      {"neither", false, false, false, false},
      {"error only", false, true, false, true},
      {"permission denied only", true, false, true, false},
      {"denied with an error: only the banner", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PanelHarness panel;
    // Has to come before show(): with this status the panel asks for permission as it appears,
    // which leaves a request to answer further down.
    if (c.denied) panel.app.capture.status = 0;
    panel.show();
    if (c.error) {
      // The start fails while the permission request may still be unanswered, so the fourth case
      // ends up with an error and a denial together.
      failNextStart(panel);
      panel.app.state->setEnabled(true);
    }
    // The panel asked for permission when it appeared; the user answers.
    if (panel.app.capture.pendingRequests() > 0) panel.app.capture.answerOnAnotherThread(!c.denied);
    panel.settle();
    // These two make sure the model reached the intended state; otherwise a wrong setup would look
    // like a wrong row.
    ASSERT_EQ(panel.app.state->permissionDenied(), c.denied);
    ASSERT_EQ(panel.app.state->lastError().has_value(), c.error);
    EXPECT_EQ(panel.visible("permissionBanner"), c.banner);
    EXPECT_EQ(panel.visible("errorLine"), c.errorLine);
  }
}

TEST(Panel, HiddenRowsTakeNoSpace) {
  PanelHarness panel;
  panel.show();
  // The height without optional rows is the base for the sum below.
  const int plain = panel.view->height();
  panel.app.hal.removeDevice(10);
  panel.app.hal.removeDevice(11);
  // Taking devices out of the simulated HAL is followed by this notice, so that the state looks at
  // the device list again.
  panel.app.deviceListChanged();
  panel.app.state->setEnabled(true);  // "No output device available."
  panel.settle();
  ASSERT_TRUE(panel.visible("errorLine"));
  // The window grows by the line's own height and a gap of 14. A hidden row that still took up
  // space or spacing would break this sum.
  EXPECT_EQ(panel.view->height(), plain + 14 + int(panel.item("errorLine")->height()));
  EXPECT_EQ(panel.view->width(), 320);
}

TEST(Panel, ErrorLineIsRedAndCutToThreeLines) {
  PanelHarness panel;
  panel.show();
  panel.app.hal.removeDevice(10);
  panel.app.hal.removeDevice(11);
  panel.app.deviceListChanged();
  panel.app.state->setEnabled(true);
  panel.settle();
  QQuickItem* line = panel.item("errorLine");
  EXPECT_EQ(panel.text("errorLine"), "No output device available.");
  EXPECT_EQ(line->property("color").value<QColor>(), ui::TH::red.color());
  // The message here is too short to wrap that far, so the limit is read from the property and not
  // from the layout.
  EXPECT_EQ(line->property("maximumLineCount").toInt(), 3);
}

// Compares the texts before and after a change of the model, which shows that the items follow it
// and don't just start out right.
TEST(Panel, ShowsTheModelsTexts) {
  PanelHarness panel;
  panel.show();
  EXPECT_EQ(panel.text("deviceName"), "Built-in Speakers");
  EXPECT_EQ(panel.text("boostReadout"), "100%  (+0.0 dB)");
  EXPECT_EQ(panel.text("status"), "Idle");
  EXPECT_EQ(panel.text("version"), "ver. 0.1.0");

  panel.app.state->setBoostPercent(150);
  panel.app.state->setEnabled(true);
  panel.settle();
  // The decibels are 20 * log10(percent / 100): 150% gives 20 * log10(1.5) = 3.52, shown as +3.5,
  // and 100% gives 0.
  EXPECT_EQ(panel.text("boostReadout"), "150%  (+3.5 dB)");
  EXPECT_EQ(panel.text("status"), "Active");
}

TEST(Panel, ABundleWithoutAShortVersionShowsOnePointZero) {
  PanelHarness panel;
  // Cleared before show(), which hands the bundle to the panel.
  panel.bundle.version.reset();
  panel.show();
  EXPECT_EQ(panel.text("version"), "ver. 1.0");
}

// Walks through the ways the name is found: a pinned device that is absent, one that is present,
// and no device at all.
TEST(Panel, DeviceNameFollowsTheResolvedDevice) {
  PanelHarness panel;
  panel.show();
  // Pinned to a device that is not there: the default's name shows.
  panel.app.state->setPinnedDeviceUID("gone");
  panel.app.state->setDeviceMode(state::DeviceMode::pinned);
  panel.settle();
  EXPECT_EQ(panel.text("deviceName"), "Built-in Speakers");
  // The mode is still pinned from above, so changing the UID alone is enough to move the name to
  // the other device.
  panel.app.state->setPinnedDeviceUID("alsa_output.usb-dac");
  panel.settle();
  EXPECT_EQ(panel.text("deviceName"), "USB Audio DAC");
  panel.app.hal.removeDevice(10);
  panel.app.hal.removeDevice(11);
  panel.app.deviceListChanged();
  panel.settle();
  // With neither a pinned nor a default device left, a dash stands in for the name.
  EXPECT_EQ(panel.text("deviceName"), "\u2014");
}

// The native menu's entries: their texts and which one carries the check.
std::vector<std::string> pickerEntries(QMenu& menu) {
  std::vector<std::string> entries;
  for (QAction* action : menu.actions()) {
    // Separators are actions too. They get an entry here so that an index into the result is also
    // an index into menu.actions().
    if (action->isSeparator()) {
      entries.push_back("---");
      continue;
    }
    // The check is carried by the action's icon, not by its checked state or text, so an action
    // without an icon counts as unmarked.
    entries.push_back((action->icon().isNull() ? "  " : "\u2713 ") + action->text().toStdString());
  }
  return entries;
}

TEST(Panel, DevicePickerListsTheCatalogueWithCheckMarks) {
  PanelHarness panel;
  panel.show();
  // The caller owns the menu it gets from makeDevicePicker(), hence the unique_ptr.
  std::unique_ptr<QMenu> menu(panel.model->makeDevicePicker());
  // The separator counts in the positions used below: 0 follows the default, 1 is the separator, 2
  // the speakers and 3 the USB DAC.
  EXPECT_EQ(pickerEntries(*menu), (std::vector<std::string>{"\u2713 Follow system default", "---",
                                                            "  Built-in Speakers \u00b7 Built-in",
                                                            "  USB Audio DAC \u00b7 USB"}));

  // Choosing a device pins it, UID first.
  menu->actions()[3]->trigger();
  panel.settle();
  EXPECT_EQ(panel.app.state->deviceMode(), state::DeviceMode::pinned);
  EXPECT_EQ(panel.app.state->pinnedDeviceUID(), "alsa_output.usb-dac");
  // A fresh menu is made to see where the marks stand after the choice; reset() deletes the
  // earlier one.
  menu.reset(panel.model->makeDevicePicker());
  EXPECT_EQ(pickerEntries(*menu)[0], "  Follow system default");
  EXPECT_EQ(pickerEntries(*menu)[3], "\u2713 USB Audio DAC \u00b7 USB");

  // Following the default again keeps the pinned UID, so the device shows its
  // mark at once when chosen later.
  menu->actions()[0]->trigger();
  panel.settle();
  EXPECT_EQ(panel.app.state->deviceMode(), state::DeviceMode::followDefault);
  // The mode changed but the UID did not, so the two settings are independent of each other.
  EXPECT_EQ(panel.app.state->pinnedDeviceUID(), "alsa_output.usb-dac");
}

TEST(Panel, ThePickerButtonPopsUpTheNativeMenuUnderItself) {
  PanelHarness panel;
  panel.show();
  panel.click("devicePicker");
  // This menu was opened by the panel itself, so the test has no pointer to it and asks Qt for the
  // popup that is open.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(pickerEntries(*menu).size(), 4u);
  QQuickItem* button = panel.item("devicePicker");
  // The lower left corner of the button in screen coordinates, the system that menu->pos() uses
  // for a popup.
  const QPoint under = button->mapToGlobal(QPointF(0, button->height())).toPoint();
  // A few pixels of play are allowed, since the check is about the menu hanging under its button
  // and not about the exact offset.
  EXPECT_NEAR(menu->pos().y(), under.y(), 4);
  menu->actions()[2]->trigger();
  // trigger() runs the action but, unlike a click on the entry, does not close the menu.
  menu->close();
  panel.settle();
  EXPECT_EQ(panel.app.state->pinnedDeviceUID(), "alsa_output.pci-0000_00_1f.3.analog-stereo");
  EXPECT_EQ(panel.app.state->deviceMode(), state::DeviceMode::pinned);
}

// The picker must stay usable when its list does not match the settings: first the pinned UID is
// unknown, then the list is empty.
TEST(Panel, DevicePickerWithThePinnedDeviceAbsentOrNoDevicesAtAll) {
  PanelHarness panel;
  panel.show();
  panel.app.state->setPinnedDeviceUID("unplugged");
  panel.app.state->setDeviceMode(state::DeviceMode::pinned);
  std::unique_ptr<QMenu> menu(panel.model->makeDevicePicker());
  // No entry is marked. Although the default device is what plays, the mode is still pinned, so
  // "Follow system default" gets no mark either.
  EXPECT_EQ(pickerEntries(*menu), (std::vector<std::string>{"  Follow system default", "---",
                                                            "  Built-in Speakers \u00b7 Built-in",
                                                            "  USB Audio DAC \u00b7 USB"}));
  panel.app.hal.removeDevice(10);
  panel.app.hal.removeDevice(11);
  panel.app.deviceListChanged();
  // There is no settle() before this, so the new menu has to take the devices from the state
  // directly and not from what the panel last heard.
  menu.reset(panel.model->makeDevicePicker());
  // Without devices the first entry and its separator remain, which still lets the user leave the
  // pinned mode.
  EXPECT_EQ(pickerEntries(*menu), (std::vector<std::string>{"  Follow system default", "---"}));
}

// Clicks the switch three times: on, off, and on again with the start refused.
TEST(Panel, MasterSwitchAsksTheModelAndFollowsIt) {
  PanelHarness panel;
  panel.show();
  panel.click("masterSwitch");
  EXPECT_TRUE(panel.app.state->enabled());
  EXPECT_TRUE(panel.item("masterSwitch")->property("checked").toBool());

  // A refused start switches the model back off: so does the switch.
  panel.click("masterSwitch");
  // Armed after the second click, which switches off, so that the refusal meets the third click.
  failNextStart(panel);
  panel.click("masterSwitch");
  EXPECT_FALSE(panel.app.state->enabled());
  // The click alone would have left the switch on. Reading false shows that it takes its position
  // from the model.
  EXPECT_FALSE(panel.item("masterSwitch")->property("checked").toBool());
}

TEST(Panel, BoostResetSetsOneHundred) {
  PanelHarness panel;
  panel.show();
  panel.app.state->setBoostPercent(240);
  panel.settle();
  // Checks the way from model to slider first, and also that the reset starts from a value other
  // than 100.
  EXPECT_DOUBLE_EQ(panel.item("boostSlider")->property("value").toDouble(), 240);
  panel.click("boostReset");
  EXPECT_EQ(panel.app.state->boostPercent(), 100);
}

// Checks the range from the properties and the snapping from a real press on the track.
TEST(Panel, BoostSliderSnapsToWholePercentsInItsRange) {
  PanelHarness panel;
  panel.show();
  QQuickItem* slider = panel.item("boostSlider");
  EXPECT_EQ(slider->property("from").toDouble(), 25);
  EXPECT_EQ(slider->property("to").toDouble(), 300);
  // A press near the left end of the track.
  panel.click(slider, QPointF(slider->width() * 0.13, slider->height() / 2));
  const double percent = panel.app.state->boostPercent();
  EXPECT_GE(percent, 25);
  // On a range from 25 to 300, 100 lies (100 - 25) / 275, or about 27%, along the track, so a
  // press at 13% has to stay below it.
  EXPECT_LT(percent, 100);
  // An unsnapped position would show here: 13% of the range is 25 + 0.13 * 275 = 60.75, which is
  // not a whole percent.
  EXPECT_EQ(percent, std::floor(percent));
}

TEST(Panel, PresetPickerAppliesThePreset) {
  PanelHarness panel;
  // Stored before show() builds the state from the settings. With the equaliser off the picker is
  // disabled and the click below would do nothing.
  panel.app.memory.setBool(true, "eqEnabled");
  panel.show();
  // object() is used because the menu is a popup: a QObject below the root, but not a QQuickItem
  // that item() could find.
  QObject* menu = panel.object("presetMenu");
  ASSERT_NE(menu, nullptr);
  panel.click("presetPicker");
  ASSERT_TRUE(menu->property("visible").toBool());
  QQuickItem* rock = nullptr;
  // The entry is fetched by calling the menu's itemAt by name through the meta-object system.
  // Index 5, counted from 0, is the sixth built-in preset.
  QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, rock), Q_ARG(int, 5));
  ASSERT_NE(rock, nullptr);
  EXPECT_EQ(rock->property("text").toString(), "Rock");
  panel.click(rock);
  EXPECT_EQ(panel.app.state->presetName(), "Rock");
  // The name alone could be right with the wrong gains, so the gains are compared as well.
  EXPECT_EQ(panel.app.state->bandGains(), state::EQPreset::rock.gains);
  EXPECT_EQ(panel.item("presetPicker")->findChildren<QQuickItem*>().isEmpty(), false);
}

// The menu's entries as the user reads them: captions, separators as "--".
std::vector<std::string> menuTexts(QObject* menu) {
  std::vector<std::string> texts;
  const int count = menu->property("count").toInt();
  for (int i = 0; i < count; ++i) {
    QQuickItem* entry = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
    // An index that yields no item is passed over, so the result can be shorter than the menu's
    // count.
    if (!entry) continue;
    // An entry without a "separator" property gives an invalid QVariant, which reads as false, so
    // ordinary entries take the text branch.
    texts.push_back(entry->property("separator").toBool()
                        ? "--"
                        : entry->property("text").toString().toStdString());
  }
  return texts;
}

// Returns the first entry whose text matches exactly, case included, or null when there is none;
// callers have to check.
QQuickItem* menuEntry(QObject* menu, const std::string& text) {
  const int count = menu->property("count").toInt();
  for (int i = 0; i < count; ++i) {
    QQuickItem* entry = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
    if (entry && entry->property("text").toString().toStdString() == text) return entry;
  }
  return nullptr;
}

// One continuous story in which later steps build on earlier ones: save two presets, have a rename
// refused and then accepted, select the first preset, and delete it.
TEST(Panel, UserPresetsAreSavedRenamedAndDeletedFromThePicker) {
  PanelHarness panel;
  panel.app.memory.setBool(true, "eqEnabled");
  ui::MenuContentView content;
  content.showEQ = true;  // room for the menu below its button
  panel.show(content);
  // Gains that are not zero throughout, so that choosing "Desk" much later shows whether they were
  // really stored.
  panel.app.state->setBandGains({3, 3, 2, 1, 0, 0, 1, 2, 3, 3});
  QObject* menu = panel.object("presetMenu");
  QObject* dialog = panel.object("presetNameDialog");
  ASSERT_NE(dialog, nullptr);
  // The dialog's items live in the window's overlay and not under the root object, so the search
  // starts from the window's content item.
  auto dialogItem = [&](const char* name) {
    return PanelHarness::find(panel.view->contentItem(), QString::fromUtf8(name));
  };
  // Opens the picker and clicks the entry, and so expects the menu to be closed beforehand. An
  // ASSERT in here leaves the lambda alone, not the test.
  auto choose = [&](const std::string& text) {
    panel.click("presetPicker");
    ASSERT_TRUE(menu->property("visible").toBool());
    QQuickItem* entry = menuEntry(menu, text);
    ASSERT_NE(entry, nullptr) << text;
    panel.click(entry);
  };
  auto answer = [&](const QString& name) {
    QQuickItem* field = dialogItem("presetNameField");
    ASSERT_NE(field, nullptr);
    // An invisible field means the dialog did not open; clicking its button would then hit
    // whatever lies there.
    ASSERT_TRUE(field->isVisible());
    // The text is set directly instead of typed, which also replaces a name the dialog may have
    // filled in.
    field->setProperty("text", name);
    panel.click(dialogItem("presetNameOk"));
  };
  const std::vector<std::string> builtIns = {"Flat",       "Bass Boost", "Treble Boost",
                                             "Vocal",      "Loudness",   "Rock",
                                             "Electronic", "Classical",  "Podcast"};
  // Builds the full expected menu. For two presets with one of them current: nine built-ins, a
  // separator, two names, a separator, and the three commands, 16 entries. With no presets it is
  // 11.
  auto expectMenu = [&](std::vector<std::string> users, bool current) {
    std::vector<std::string> expected = builtIns;
    expected.push_back("--");
    expected.insert(expected.end(), users.begin(), users.end());
    // The second separator belongs to the user's group, so an empty group brings none.
    if (!users.empty()) expected.push_back("--");
    expected.push_back("Save as Preset\u2026");
    if (current) {
      expected.push_back("Rename\u2026");
      expected.push_back("Delete");
    }
    EXPECT_EQ(menuTexts(menu), expected);
  };

  expectMenu({}, false);
  choose("Save as Preset\u2026");
  answer("Desk");
  EXPECT_FALSE(dialog->property("visible").toBool());
  // Choosing a built-in in between makes the current gains differ from those of "Desk" before the
  // second preset is saved.
  choose("Rock");
  choose("Save as Preset\u2026");
  answer("Couch");
  // "Couch" comes after "Desk", so the entries follow the order of saving and not the alphabet.
  // The preset just saved is the current one, which brings in Rename and Delete.
  expectMenu({"Desk", "Couch"}, true);
  EXPECT_EQ(panel.model->presetName(), "Couch");

  // A refused name keeps the dialog open and says why.
  choose("Rename\u2026");
  // Lower case on purpose: the name collides with the built-in "Rock" whatever its case.
  answer("rock");
  EXPECT_TRUE(dialog->property("visible").toBool());
  EXPECT_THAT(dialogItem("presetNameError")->property("text").toString().toStdString(),
              ::testing::HasSubstr("built-in"));
  // The dialog is still open after the refusal, so the new name is entered without choosing
  // "Rename" again.
  answer("Sofa");
  EXPECT_FALSE(dialog->property("visible").toBool());
  // The renamed preset keeps its place in the list.
  expectMenu({"Desk", "Sofa"}, true);

  choose("Desk");
  // The gains set at the start come back although Rock was applied and another preset was saved
  // and renamed since.
  EXPECT_EQ(panel.app.state->bandGains(), (std::vector<double>{3, 3, 2, 1, 0, 0, 1, 2, 3, 3}));
  panel.click("presetPicker");
  saveScreenshot(panel.grab(), "preset-picker-user-presets.png");
  // The menu was opened for the picture alone. It is closed again because choose() starts by
  // clicking the picker.
  panel.key(Qt::Key_Escape);
  choose("Delete");
  // With the selected preset gone no preset of the user's is current, so Rename and Delete leave
  // the menu too.
  expectMenu({"Sofa"}, false);
  EXPECT_EQ(panel.model->presetName(), "Desk") << "the label stays";
  panel.key(Qt::Key_Escape);
}

// Follows the meter through its life: running, hidden, shown again, switched off and switched on.
// A value counts as fresh only if it was published in the current stretch.
TEST(Panel, TheMeterShowsThePeaksAndTheLimiterWhileVisibleAndReadsNothingHidden) {
  PanelHarness panel;
  panel.show();
  panel.app.state->setEnabled(true);
  // The meter belongs to running processing, so without a started engine the checks below would
  // say nothing.
  ASSERT_TRUE(panel.app.state->engine().isRunning());
  panel.settle();
  QObject* clock = panel.object("meterClock");
  ASSERT_NE(clock, nullptr);
  EXPECT_TRUE(clock->property("running").toBool());

  // As the audio thread would after a block: -6 dBFS left, 0.95 right
  // (above the limiter's threshold).
  audio::OutputMeter& meter = panel.app.state->engine().dsp->outputMeter;
  const float left[] = {0.5f, 0.95f};
  // One frame of two channels: the first sample goes to the left bar, the second to the right one.
  meter.publish(left, 1, 2, true, 0.9f);
  // Taken before the event loop runs again, so reads made by later frames show up as an increase.
  const long before = panel.model->meterReads();
  // The clock runs on the animation timer: let real time pass, with a deadline.
  auto waitFor = [&](const std::function<bool()>& done) {
    // Five seconds is the limit for a slow machine and not the usual wait; the loop ends as soon
    // as the condition holds.
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QTest::qWait(5);
    panel.settle();
    // The condition is evaluated anew after settle(), so the result describes the panel as the
    // caller will find it and not as it was when the loop ended.
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return panel.model->meterReads() > before; }))
      << "frames read the meter";
  QQuickItem* bar = panel.item("meterLeft");
  ASSERT_NE(bar, nullptr);
  // The bar's parent spans the whole scale, so the quotient below is the share of the scale that
  // is filled.
  const double track = bar->parentItem()->width();
  // Fast attack: the first frame after the block shows it (-6 dB is 0.9 of
  // the scale), less whatever the release took since.
  EXPECT_NEAR(bar->width() / track, 0.9, 0.05);
  // 0.95 is louder than 0.5, so the right bar has to be the longer one; this also catches swapped
  // channels.
  EXPECT_GT(panel.item("meterRight")->width(), bar->width());
  EXPECT_TRUE(panel.item("limiterMarker")->property("lit").toBool());
  saveScreenshot(panel.grab(), "level-meter.png");

  // Closed: the clock stops and nothing reads the meter any more.
  panel.view->hide();
  panel.settle();
  EXPECT_FALSE(clock->property("running").toBool());
  // Read after settle(), so that a frame still under way when the window was hidden is already
  // counted.
  const long hidden = panel.model->meterReads();
  // Gives the meter something to read while hidden. Without it, the dropped backlog checked after
  // showing again would not exist.
  meter.publish(left, 1, 2, true, 0.9f);
  QTest::qWait(200);  // what would be a dozen frames
  panel.settle();
  EXPECT_EQ(panel.model->meterReads(), hidden);

  // Shown again it starts afresh: what piled up while hidden is dropped.
  panel.view->show();
  panel.settle();
  EXPECT_TRUE(clock->property("running").toBool());
  EXPECT_FALSE(panel.item("limiterMarker")->property("lit").toBool());
  // The loud block published while hidden would give a long bar, so zero width shows that it was
  // dropped.
  EXPECT_EQ(panel.item("meterLeft")->width(), 0);

  // Switched off, the meter's row goes and its clock stops with it; on again,
  // it starts from nothing.
  meter.publish(left, 1, 2, true, 0.9f);
  // The bar must be seen above zero before switching off; otherwise the zero at the end would
  // prove nothing.
  ASSERT_TRUE(waitFor([&] { return panel.item("meterLeft")->width() > 0; }));
  panel.app.state->setEnabled(false);
  // Waits for the clock instead of checking at once, since it need not stop in the same turn in
  // which the model changes.
  EXPECT_TRUE(waitFor([&] { return !clock->property("running").toBool(); }));
  EXPECT_FALSE(panel.visible("levelMeter"));
  panel.app.state->setEnabled(true);
  panel.settle();
  EXPECT_TRUE(panel.visible("levelMeter"));
  EXPECT_EQ(panel.item("meterLeft")->width(), 0);
}

TEST(Panel, TheMeterAndThePerDeviceRowShowOnlyWhereTheyAreUsed) {
  // Folded and idle, the panel has the rows of the plain panel alone.
  struct Case {
    const char* what;
    bool running;
    bool unfolded;
    bool perDevice;
    bool meterShown;
    bool perDeviceShown;
  };
  // Each row after the first turns on a single condition, so a row that shows can be traced to its
  // one cause.
  const Case cases[] = {
      {"idle and folded", false, false, false, false, false},
      {"processing", true, false, false, true, false},
      {"bands unfolded", false, true, false, false, true},
      {"remembering per device", false, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PanelHarness panel;
    // Stored before show(), so the state is built with the setting already there.
    panel.app.memory.setBool(c.perDevice, "rememberPerDevice");
    ui::MenuContentView content;
    content.showEQ = c.unfolded;
    panel.show(content);
    panel.app.state->setEnabled(c.running);
    panel.settle();
    // Makes sure that "running" in the table is what really happened before the rows are judged.
    ASSERT_EQ(panel.app.state->engine().isRunning(), c.running);
    EXPECT_EQ(panel.visible("levelMeter"), c.meterShown);
    EXPECT_EQ(panel.visible("rememberPerDevice"), c.perDeviceShown);
    if (!c.running && !c.unfolded && !c.perDevice) {
      // The exact height of the plain panel. It relies on the font that the harness pins, and it
      // changes when a row is added or a spacing is altered.
      EXPECT_EQ(panel.view->height(), 367);
    }
  }
}

TEST(Panel, TheNameDialogSaysInTheUsersLanguageWhyANameIsRefused) {
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(":/i18n/thrummer_de.qm")));
  // Installed before the panel is built, so its texts are translated from the start.
  QCoreApplication::installTranslator(&german);
  PanelHarness panel;
  panel.show();
  // Puts a preset in place for the last case to collide with; nullopt means that it was saved.
  ASSERT_EQ(panel.app.state->saveUserPreset("Desk"), std::nullopt);
  // Each name breaks one rule: empty, a tab, 65 characters where 64 are allowed, a built-in name
  // and a taken one, the last two differing from the existing name in case.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Geben Sie einen Namen"},
      {"a\tb", "Steuerzeichen"},
      {std::string(65, 'x'), "höchstens 64 Zeichen"},
      {"rock", "\u201ERock\u201C ist eine eingebaute"},
      {"desk", "namens \u201EDesk\u201C gibt es bereits"},
  };
  // Inside the loop "german" is the expected piece of text and hides the translator of that name,
  // which is meant again after the loop.
  for (const auto& [name, german] : cases) {
    // The adapter returns the reason for the refusal as text ready to show, already in the
    // installed language.
    const QString said = panel.model->saveUserPreset(QString::fromStdString(name));
    EXPECT_THAT(said.toStdString(), ::testing::HasSubstr(german)) << name;
  }
  // Translators apply to the whole application, so tests that run later would read German if this
  // one stayed.
  QCoreApplication::removeTranslator(&german);
}

// Each way a start fails, and the other problems the error line shows: the
// line's text in English (which is also the model's text for the log and the
// bus) and in German, and the code the bus gives scripts.
TEST(Panel, TheErrorLineSaysWhichProblemInTheUsersLanguage) {
  using Kind = state::Problem::Kind;
  struct Case {
    const char* what;
    // Runs after show(), because most causes act on the state that show() builds.
    std::function<void(PanelHarness&)> cause;
    Kind kind;
    std::string english;
    std::string german;
    std::string code;
  };
  // Returns a cause to run later. The captures are copies, as the parameters are gone by then; the
  // operation name has to outlive them, which a string literal does.
  auto startFails = [](const char* operation, hal::OSStatus status) {
    return [=](PanelHarness& panel) {
      panel.app.hal.failNext(operation, status);
      panel.app.state->setEnabled(true);
    };
  };
  // The server is replaced after the panel is up and before the start, so it is the start that
  // runs into it.
  auto serverIs = [](std::uint32_t server) {
    return [=](PanelHarness& panel) {
      panel.app.hal.setSoundServer(server);
      panel.app.state->setEnabled(true);
    };
  };
  // A platform error's code ends in the status as four characters where they can be printed:
  // 1852797029 is 0x6E6F7065, "nope". For -50 they cannot, so the number itself stands there.
  const Case cases[] = {
      {"no device",
       [](PanelHarness& panel) {
         panel.app.hal.removeDevice(10);
         panel.app.hal.removeDevice(11);
         panel.app.deviceListChanged();
         panel.app.state->setEnabled(true);
       },
       Kind::noOutputDevice, "No output device available.", "Kein Ausgabegerät verfügbar.",
       "no-output-device"},
      {"no sound server", serverIs(hal::kSoundServerMissing), Kind::noSoundServer,
       "No PipeWire sound server is running: log out and back in, or run \u201Csystemctl --user "
       "start pipewire wireplumber\u201D.",
       "Es läuft kein PipeWire-Soundserver: Melden Sie sich ab und wieder an, oder führen Sie "
       "\u201Esystemctl --user start pipewire wireplumber\u201C aus.",
       "no-sound-server"},
      {"PulseAudio serves", serverIs(hal::kSoundServerForeign), Kind::foreignSoundServer,
       "PulseAudio is the sound server, but Thrummer needs PipeWire: install the pipewire-audio "
       "package (it replaces PulseAudio), then log out and back in.",
       "PulseAudio ist der Soundserver, Thrummer braucht aber PipeWire: Installieren Sie das "
       "Paket pipewire-audio (es ersetzt PulseAudio) und melden Sie sich danach ab und wieder an.",
       "foreign-sound-server"},
      {"no routing guardian", startFails("AudioDeviceStart", hal::kRoutingGuardianMissingError),
       Kind::platformError, "CoreAudio error 560427620 (!grd) during AudioDeviceStart",
       "Audiofehler 560427620 (!grd) bei AudioDeviceStart", "platform-error:!grd"},
      {"journal unwritable", startFails("AudioDeviceStart", hal::kRoutingJournalUnwritableError),
       Kind::platformError, "CoreAudio error 560623212 (!jnl) during AudioDeviceStart",
       "Audiofehler 560623212 (!jnl) bei AudioDeviceStart", "platform-error:!jnl"},
      {"the server refuses the tap",
       startFails("AudioHardwareCreateProcessTap", hal::kAudioHardwareIllegalOperationError),
       Kind::platformError,
       "CoreAudio error 1852797029 (nope) during AudioHardwareCreateProcessTap",
       "Audiofehler 1852797029 (nope) bei AudioHardwareCreateProcessTap", "platform-error:nope"},
      {"an unprintable status", startFails("AudioHardwareCreateAggregateDevice", -50),
       Kind::platformError, "CoreAudio error -50 (-50) during AudioHardwareCreateAggregateDevice",
       "Audiofehler -50 (-50) bei AudioHardwareCreateAggregateDevice", "platform-error:-50"},
      {"not responding", [](PanelHarness& panel) { panel.app.state->processingInterrupted(); },
       Kind::notResponding, "processing stopped: Thrummer was not responding",
       "Verarbeitung beendet: Thrummer hat nicht reagiert", "not-responding"},
      {"launch at login refused",
       [](PanelHarness& panel) {
         // The service's own message is passed on as it is, so it stays English inside the German
         // line.
         panel.app.loginItems.registerFailure = services::ServiceError{"no autostart folder"};
         panel.app.state->setLaunchAtLogin(true);
       },
       Kind::launchAtLogin, "Launch at login: no autostart folder",
       "Beim Anmelden starten: no autostart folder", "launch-at-login"},
  };
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(":/i18n/thrummer_de.qm")));
  // The whole table runs twice, first without the translator and then with it.
  for (const bool inGerman : {false, true}) {
    if (inGerman) QCoreApplication::installTranslator(&german);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inGerman ? " (German)" : ""));
      // A new panel for each case, since the causes leave devices removed or the server changed.
      PanelHarness panel;
      panel.show();
      c.cause(panel);
      panel.settle();
      // Guards the dereference on the next line.
      ASSERT_TRUE(panel.app.state->lastProblem());
      const state::Problem problem = *panel.app.state->lastProblem();
      EXPECT_EQ(problem.kind, c.kind);
      // Compared with the English text in the German pass too: the model's text is not translated,
      // just the line on the panel.
      EXPECT_EQ(panel.app.state->lastError(), c.english);
      EXPECT_EQ(state::problemCode(problem), c.code);
      ASSERT_TRUE(panel.visible("errorLine"));
      EXPECT_EQ(panel.text("errorLine"), inGerman ? c.german : c.english);
    }
    // Also reached in the English pass, where nothing was installed; removing a translator that is
    // not installed has no effect.
    QCoreApplication::removeTranslator(&german);
  }
}

// The problems no start gives, as problemText words them for the name dialog
// and the bus: untranslated it is the model's English text, and each has its
// German one. With the table above every kind is covered.
TEST(Panel, EveryProblemHasItsEnglishAndGermanText) {
  using Kind = state::Problem::Kind;
  using state::Problem;
  struct Case {
    Problem problem;
    std::string english;
    std::string german;
  };
  // engineFailed appears twice because its subject changes the outcome: without one there is a
  // translated sentence, with one the subject is the entire text in both languages.
  const Case cases[] = {
      {{.kind = Kind::engineFailed},
       "The audio engine failed to start.",
       "Die Audio-Engine konnte nicht starten."},
      {{.kind = Kind::engineFailed, .subject = "std::bad_alloc"},
       "std::bad_alloc",
       "std::bad_alloc"},
      {{.kind = Kind::presetNameEmpty},
       "Enter a name for the preset.",
       "Geben Sie einen Namen für die Voreinstellung ein."},
      {{.kind = Kind::presetNameControlCharacters},
       "A preset name cannot hold control characters.",
       "Ein Name einer Voreinstellung darf keine Steuerzeichen enthalten."},
      {{.kind = Kind::presetNameTooLong, .limit = 64},
       "A preset name can have at most 64 characters.",
       "Ein Name einer Voreinstellung darf höchstens 64 Zeichen haben."},
      {{.kind = Kind::presetNameBuiltIn, .subject = "Rock"},
       "\u201CRock\u201D is a built-in preset; choose another name.",
       "\u201ERock\u201C ist eine eingebaute Voreinstellung; wählen Sie einen anderen Namen."},
      {{.kind = Kind::presetNameTaken, .subject = "Desk"},
       "A preset named \u201CDesk\u201D already exists.",
       "Eine Voreinstellung namens \u201EDesk\u201C gibt es bereits."},
      {{.kind = Kind::tooManyPresets, .limit = 1000},
       "You can keep at most 1000 presets of your own; delete one first.",
       "Sie können höchstens 1000 eigene Voreinstellungen behalten; löschen Sie zuerst eine."},
      {{.kind = Kind::noSuchPreset, .subject = "X"},
       "There is no preset named \u201CX\u201D.",
       "Es gibt keine Voreinstellung namens \u201EX\u201C."},
      {{.kind = Kind::appNameEmpty},
       "An application name cannot be empty.",
       "Ein Anwendungsname darf nicht leer sein."},
      {{.kind = Kind::appNameTooLong, .limit = 256},
       "An application name can be at most 256 bytes long.",
       "Ein Anwendungsname darf höchstens 256 Bytes lang sein."},
      {{.kind = Kind::appNameControlCharacters},
       "An application name cannot contain control characters.",
       "Ein Anwendungsname darf keine Steuerzeichen enthalten."},
      {{.kind = Kind::appListFull, .limit = 128},
       "At most 128 applications can be listed.",
       "Es können höchstens 128 Anwendungen aufgeführt werden."},
  };
  // Starts with the six kinds of the error line test's table. The 13 rows above add 12 more, as
  // engineFailed occurs twice and a set keeps it once.
  std::set<Kind> covered{Kind::noOutputDevice, Kind::noSoundServer, Kind::foreignSoundServer,
                         Kind::platformError,  Kind::notResponding, Kind::launchAtLogin};
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(":/i18n/thrummer_de.qm")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    covered.insert(c.problem.kind);
    EXPECT_EQ(state::englishText(c.problem), c.english);
    // Checked before the translator goes in, when the panel's wording has to equal the model's.
    EXPECT_EQ(ui::problemText(c.problem).toStdString(), c.english);
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(ui::problemText(c.problem).toStdString(), c.german);
    // Removed within the loop, so the next case starts in English again.
    QCoreApplication::removeTranslator(&german);
  }
  // Counts the kinds from the last enumerator, so appListFull has to stay last and the values have
  // to run on from 0 without gaps. Here that makes 18.
  const auto kinds = std::size_t(Kind::appListFull) + 1;
  EXPECT_EQ(covered.size(), kinds) << "a kind without a case";
  // Two kinds never share a code.
  std::set<std::string> codes;
  for (std::size_t kind = 0; kind < kinds; ++kind)
    codes.insert(state::problemCode({.kind = Kind(kind)}));
  // A set drops duplicates, so two kinds with the same code would leave it smaller than the number
  // of kinds.
  EXPECT_EQ(codes.size(), kinds);
}

TEST(Panel, EscapeClosesAnOpenMenuFirstThenThePanel) {
  PanelHarness panel;
  panel.app.memory.setBool(true, "eqEnabled");
  panel.show();
  // Attached after show(), since the model pointer is null until then.
  QSignalSpy closing(panel.model, &ui::AppStateAdapter::closeRequested);
  panel.click("presetPicker");
  QObject* menu = panel.object("presetMenu");
  ASSERT_TRUE(menu->property("visible").toBool());
  panel.key(Qt::Key_Escape);
  EXPECT_FALSE(menu->property("visible").toBool());
  // The first Escape was used up by the menu and must not reach the panel as well.
  EXPECT_EQ(closing.count(), 0);
  panel.key(Qt::Key_Escape);
  EXPECT_EQ(closing.count(), 1);
  EXPECT_FALSE(panel.view->isVisible());
}

TEST(Panel, MovingBandThreeWritesTheWholeSequenceWithOnlyItChanged) {
  PanelHarness panel;
  panel.app.memory.setBool(true, "eqEnabled");
  // The ten stored gains all differ, so a band that took over a neighbour's value would be
  // noticed. Band 3 is counted from 0 and starts at 4 dB.
  panel.app.memory.setObject(
      defaults::Value{defaults::Array{
          defaults::Value{1.0}, defaults::Value{2.0}, defaults::Value{3.0}, defaults::Value{4.0},
          defaults::Value{5.0}, defaults::Value{-1.0}, defaults::Value{-2.0}, defaults::Value{-3.0},
          defaults::Value{-4.0}, defaults::Value{-5.0}}},
      "bandGains");
  ui::MenuContentView content;
  content.showEQ = true;
  panel.show(content);
  const std::vector<double> before = panel.app.state->bandGains();
  // Forgets the writes made so far, so that what is counted below comes from the click.
  panel.app.memory.clearWrites();

  QQuickItem* band = panel.item("band3");
  ASSERT_NE(band, nullptr);
  // Near the top of the upright slider: close to +12 dB.
  panel.click(band, QPointF(band->width() / 2, 8));
  const std::vector<double> after = panel.app.state->bandGains();
  ASSERT_EQ(after.size(), 10u);
  // From 4 dB to above 8 dB is more than a rounding of the old value, while the exact result is
  // left to the slider's geometry.
  EXPECT_GT(after[3], 8.0);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == 3) continue;
    EXPECT_EQ(after[i], before[i]) << "band " << i;
  }

  // Every write hands the store all ten gains.
  int gainWrites = 0;
  for (const auto& write : panel.app.memory.writes()) {
    if (write.key != "bandGains") continue;
    ++gainWrites;
    // A write can also be one without a value, which must not be dereferenced.
    ASSERT_TRUE(write.value.has_value());
    EXPECT_EQ(std::get<defaults::Array>(write.value->data).size(), 10u);
  }
  // Without this, the loop would pass just as well if nothing had been written.
  EXPECT_GE(gainWrites, 1);
  // A band edit leaves the preset's name alone.
  EXPECT_EQ(panel.app.state->presetName(), "Flat");
}

TEST(Panel, ABandDragIsContinuousWhileItsKeysStepByHalfADecibel) {
  PanelHarness panel;
  panel.app.memory.setBool(true, "eqEnabled");
  ui::MenuContentView content;
  content.showEQ = true;
  panel.show(content);
  QQuickItem* band = panel.item("band2");
  ASSERT_NE(band, nullptr);
  // A drag up the upright slider in steps of one pixel, through real mouse
  // events: a band of 90 points over 24 dB moves about 0.27 dB a pixel, so
  // a slider on a 0.5 dB grid would skip most of them.
  auto at = [&](double y) { return band->mapToScene(QPointF(band->width() / 2, y)).toPoint(); };
  // Pressed, moved and released separately, because a click would test a single jump and not the
  // drag.
  QTest::mousePress(panel.view.get(), Qt::LeftButton, Qt::NoModifier, at(60));
  std::set<double> seen;
  for (int y = 60; y >= 20; --y) {
    QTest::mouseMove(panel.view.get(), at(y));
    // Settled after each pixel, so that the gain belonging to that position is seen before the
    // next move.
    panel.settle();
    seen.insert(panel.app.state->bandGains()[2]);
  }
  QTest::mouseRelease(panel.view.get(), Qt::LeftButton, Qt::NoModifier, at(20));
  panel.settle();
  // Twice a gain on the half-decibel grid is a whole number. For 3.27 dB it is 6.54, which is 0.46
  // away from the nearest one and so counts as off the grid.
  const auto offGrid = std::count_if(seen.begin(), seen.end(), [](double gain) {
    return std::fabs(gain * 2 - std::round(gain * 2)) > 1e-6;
  });
  // From 60 down to 20 there are 41 positions covering about 40 * 0.27 = 10.7 dB. A grid of 0.5 dB
  // could give some 22 values, well short of 30.
  EXPECT_GT(seen.size(), 30u) << "nearly every pixel gives a value of its own";
  EXPECT_GT(offGrid, 20) << "values between the half decibels";

  // The keys still step on the half-decibel grid, from wherever the drag left it.
  panel.item("band2Slider")->forceActiveFocus(Qt::TabFocusReason);
  const double dragged = panel.app.state->bandGains()[2];
  panel.key(Qt::Key_Up);
  const double stepped = panel.app.state->bandGains()[2];
  EXPECT_EQ(stepped * 2, std::round(stepped * 2)) << stepped;
  EXPECT_GT(stepped, dragged);
  // A step adds half a decibel and rounds to the grid, so its size depends on the start: 3.2 goes
  // to 3.5, while 3.27 goes to 4.0, a step of 0.73. The added 1e-9 allows for floating-point
  // error.
  EXPECT_LE(stepped - dragged, 0.75 + 1e-9) << "to the nearest half decibel";
  panel.key(Qt::Key_Down);
  // The gain now lies on the grid, so a step down is exactly half a decibel.
  EXPECT_DOUBLE_EQ(panel.app.state->bandGains()[2], stepped - 0.5);
}

TEST(Panel, EverythingBelowTheEqualiserSwitchDimsAndLocksWhileItIsOff) {
  PanelHarness panel;
  ui::MenuContentView content;
  content.showEQ = true;
  panel.show(content);
  // No setting was stored, so this confirms that the equaliser starts switched off, which the rest
  // depends on.
  ASSERT_FALSE(panel.app.state->eqEnabled());
  for (const char* name : {"presetPicker", "bandsDisclosure", "graphicEQ"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(panel.item(name)->isEnabled());
    EXPECT_DOUBLE_EQ(panel.item(name)->opacity(), 0.4);
  }
  const auto gains = panel.app.state->bandGains();
  // A click near the top of a band raises its gain when the equaliser is on; here it has to change
  // nothing.
  panel.click(panel.item("band3"), QPointF(9, 8));
  EXPECT_EQ(panel.app.state->bandGains(), gains);
  panel.click("presetPicker");
  EXPECT_FALSE(panel.object("presetMenu")->property("visible").toBool());
  panel.click("bandsDisclosure");
  // The bands were unfolded at the start, and a click that got through would have folded them.
  EXPECT_TRUE(panel.view->rootObject()->property("showEQ").toBool());

  // The switch itself stays usable and brings the rest back.
  panel.click("eqSwitch");
  EXPECT_TRUE(panel.app.state->eqEnabled());
  for (const char* name : {"presetPicker", "bandsDisclosure", "graphicEQ"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(panel.item(name)->isEnabled());
    EXPECT_DOUBLE_EQ(panel.item(name)->opacity(), 1.0);
  }
  // The same click as above now folds the bands, so it was the lock that held it back and not a
  // missed target.
  panel.click("bandsDisclosure");
  EXPECT_FALSE(panel.view->rootObject()->property("showEQ").toBool());
  EXPECT_FALSE(panel.visible("graphicEQ"));
}

TEST(Panel, LaunchAtLoginShowsWhatTheServiceReports) {
  PanelHarness panel;
  // Status and failure are set before show(), so the switch shows the service's state from the
  // beginning.
  panel.app.loginItems.currentStatus = services::kLoginItemEnabled;
  panel.app.loginItems.unregisterFailure =
      services::ServiceError{"The item is managed by the administrator."};
  panel.show();
  ASSERT_TRUE(panel.item("launchAtLogin")->property("checked").toBool());
  panel.click("launchAtLogin");
  // Exactly one request reached the service: no second try and no registering again after the
  // refusal.
  EXPECT_EQ(panel.app.loginItems.calls, std::vector<std::string>{"unregister"});
  // The service still reports the item as enabled, so the switch stays on although the user
  // clicked it off.
  EXPECT_TRUE(panel.item("launchAtLogin")->property("checked").toBool());
  EXPECT_TRUE(panel.visible("errorLine"));
  EXPECT_THAT(panel.text("errorLine"),
              ::testing::HasSubstr("The item is managed by the administrator."));
}

TEST(Panel, FooterButtonsQuitAndOpenTheSite) {
  PanelHarness panel;
  panel.show();
  panel.click("siteLink");
  // The address is the one show() fills in when the test passes none. The fake records it and
  // opens nothing.
  EXPECT_EQ(panel.workspace.opened, std::vector<std::string>{"https://thrummer.org/"});
  panel.click("quitButton");
  // The fake application counts the request, so the test process keeps running.
  EXPECT_EQ(panel.application.terminations, 1);
}

TEST(Panel, PrivacyButtonOpensTheHelpPage) {
  PanelHarness panel;
  // This status and the refusal below bring up the permission banner, which the button goes with.
  panel.app.capture.status = 0;
  panel.show();
  // The answer arrives from another thread, so the panel learns of it during settle().
  panel.app.capture.answerOnAnotherThread(false);
  panel.settle();
  panel.click("privacyButton");
  EXPECT_EQ(panel.workspace.opened,
            std::vector<std::string>{"https://thrummer.org/help/audio-permission"});
}

TEST(Panel, AsksForPermissionEachTimeItAppears) {
  PanelHarness panel;
  panel.app.capture.status = 0;
  panel.show();
  EXPECT_EQ(panel.app.capture.pendingRequests(), 1u);
  panel.view->hide();
  // The first request has not been answered, so the one from the second appearance adds to it and
  // two are pending.
  panel.view->show();
  panel.settle();
  EXPECT_EQ(panel.app.capture.pendingRequests(), 2u);
}

TEST(Panel, NotifiesOnlyRealChanges) {
  PanelHarness panel;
  panel.show();
  // The spies are attached after show(), so notifications from building the panel are not counted.
  QSignalSpy boost(panel.model, &ui::AppStateAdapter::boostPercentChanged);
  QSignalSpy readout(panel.model, &ui::AppStateAdapter::boostReadoutChanged);
  QSignalSpy enabled(panel.model, &ui::AppStateAdapter::enabledChanged);
  // 100 is already the value, and setting it again must stay silent.
  panel.app.state->setBoostPercent(100);
  panel.settle();
  EXPECT_EQ(boost.count(), 0);
  panel.app.state->setBoostPercent(150.2);
  panel.app.state->setBoostPercent(150.4);  // one turn of the loop: told once
  panel.settle();
  EXPECT_EQ(boost.count(), 1);
  EXPECT_EQ(readout.count(), 1);
  panel.app.state->setBoostPercent(150.45);  // same readout
  panel.settle();
  // The value differs from 150.4, but both read "150%  (+3.5 dB)", so the number is reported and
  // its text is not.
  EXPECT_EQ(boost.count(), 2);
  EXPECT_EQ(readout.count(), 1);
  // A failed start flips enabled and back within one handler: nothing to tell.
  failNextStart(panel);
  panel.app.state->setEnabled(true);
  panel.settle();
  EXPECT_EQ(enabled.count(), 0);
}

TEST(Panel, UsesThePalette) {
  PanelHarness panel;
  panel.show();
  const QImage off = panel.grab();
  EXPECT_EQ(pixel(off, 20, 20), ui::TH::card.color());
  EXPECT_EQ(ui::TH::hairline.color().rgb(), QColor(Qt::white).rgb());
  // The tolerance takes up the rounding of the alpha, which QColor keeps as a 16-bit integer.
  EXPECT_NEAR(ui::TH::hairline.color().alphaF(), 0.12, 1e-4);
  EXPECT_EQ(ui::TH::accent.color().blueF(), 1.0f);

  // The master switch's track turns the accent colour when on.
  QQuickItem* master = panel.item("masterSwitch");
  // One point inside the switch's track, read in both pictures, so the position of the switch is
  // the difference.
  const QPoint inTrack = master->mapToScene(QPointF(6, master->height() / 2)).toPoint();
  EXPECT_NE(pixel(off, inTrack.x(), inTrack.y()), ui::TH::accent.color());
  panel.app.state->setEnabled(true);
  const QImage on = panel.grab();
  EXPECT_EQ(pixel(on, inTrack.x(), inTrack.y()), ui::TH::accent.color());

  // Text is drawn (a missing font draws nothing, silently).
  QQuickItem* name = panel.item("deviceName");
  const QRect area = name->mapRectToScene(QRectF(0, 0, name->width(), name->height())).toRect();
  QSet<QRgb> colours;
  for (int y = area.top(); y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x) colours.insert(on.pixel(x, y));
  // Smoothed glyphs produce many shades between text and background, while an empty area would
  // give hardly more than one.
  EXPECT_GT(colours.size(), 8);
}

// Composites the panel's window onto `backdrop`, as a desktop would.
QImage over(const QImage& panel, QColor backdrop) {
  QImage result(panel.size(), QImage::Format_ARGB32);
  result.fill(backdrop);
  QPainter painter(&result);
  // The painter's default mode blends by alpha, so the backdrop shows where the panel is
  // transparent.
  painter.drawImage(0, 0, panel);
  return result;
}

TEST(Panel, DrawsARoundedCardWithARimThatShowsOnADarkDesktop) {
  PanelHarness panel;
  panel.show();
  const QImage image = over(panel.grab(), Qt::black);
  const int w = image.width(), h = image.height();
  ASSERT_EQ(w, 320);
  // Outside the radius-10 corners the desktop shows through; the rim runs
  // round the edge, lighter than the card; inside is the card.
  for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1),
                              QPoint(w - 1, h - 1), QPoint(1, 1), QPoint(w - 2, h - 2)}) {
    // Names the point in a failure message as one number: (319, 0) becomes 3190000.
    SCOPED_TRACE(corner.x() * 10000 + corner.y());
    EXPECT_EQ(pixel(image, corner.x(), corner.y()), QColor(Qt::black));
  }
  const QColor card = ui::TH::card.color();
  for (const QPoint edge :
       {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)}) {
    SCOPED_TRACE(edge.x() * 10000 + edge.y());
    const QColor rim = pixel(image, edge.x(), edge.y());
    EXPECT_GT(rim.red(), card.red() + 20);
    // Equal red and green mean the rim is a neutral lightening of the card and not a tint.
    EXPECT_EQ(rim.red(), rim.green());
  }
  EXPECT_EQ(pixel(image, w / 2, 2), card);
  // The arc of radius 10: along the diagonal from a corner, 1 point in is
  // outside, 3 points in is on the rim, 10 points in is the card.
  EXPECT_EQ(pixel(image, 1, 1), QColor(Qt::black));
  // The centre of pixel (3, 3) is 6.5 * 1.414 = 9.2 from the arc's centre at (10, 10), just inside
  // the radius and so on the rim. Pixel (1, 1) is 12.0 away and outside.
  EXPECT_GT(pixel(image, 3, 3).red(), card.red() + 10);
  EXPECT_EQ(pixel(image, 10, 10), card);
}

TEST(Panel, ThePresetMenuOpensBelowOrAboveItsButtonWithoutCoveringIt) {
  for (const bool bands : {false, true}) {
    SCOPED_TRACE(bands ? "bands unfolded" : "bands folded");
    PanelHarness panel;
    panel.app.memory.setBool(true, "eqEnabled");
    ui::MenuContentView content;
    content.showEQ = bands;
    panel.show(content);
    QQuickItem* picker = panel.item("presetPicker");
    // The button's box in window coordinates, the same system as the menu's box below, so the two
    // can be compared.
    const QRectF button = picker->mapRectToScene(QRectF(0, 0, picker->width(), picker->height()));
    panel.click(picker);
    QObject* menu = panel.object("presetMenu");
    ASSERT_TRUE(menu->property("visible").toBool());
    // The menu is a popup and has no box of its own in the scene; its background item gives the
    // area it covers.
    auto* background = qvariant_cast<QQuickItem*>(menu->property("background"));
    ASSERT_NE(background, nullptr);
    const QRectF list =
        background->mapRectToScene(QRectF(0, 0, background->width(), background->height()));
    EXPECT_FALSE(list.intersects(button)) << "the menu covers its button";
    EXPECT_GE(list.top(), 0);
    EXPECT_LE(list.bottom(), panel.view->height());
    // Folded, the window has no room below the button; unfolded it has.
    EXPECT_EQ(list.top() >= button.bottom(), bands);
    // And the picture agrees: the menu's fill where the list is, the
    // button's face where the button is.
    const QImage image = panel.grab();
    const QPoint inList = list.center().toPoint();
    // Two rows below the top edge, which avoids both the menu's border and the text of its first
    // entry.
    EXPECT_EQ(pixel(image, inList.x(), int(list.top()) + 2), QColor(58, 58, 60));
    EXPECT_EQ(pixel(image, int(button.left()) + 3, int(button.center().y())),
              ui::TH::control.color());
  }
}

TEST(Panel, TheQuitButtonsHairlineIsStrokedOverItsFill) {
  PanelHarness panel;
  panel.show();
  QQuickItem* quit = panel.item("quitButton");
  const QRectF box = quit->mapRectToScene(QRectF(0, 0, quit->width(), quit->height()));
  const QImage image = panel.grab();
  // The topmost row of the button at half its width, away from the rounded corners, is where the
  // hairline runs.
  const QColor edge = pixel(image, int(box.center().x()), int(box.top()));
  const QColor fill = pixel(image, int(box.left()) + 3, int(box.center().y()));
  EXPECT_EQ(fill, ui::TH::quit.color());
  // White at 0.12 over the quit grey, not over the card.
  const int expected = int(std::lround(92 + (255 - 92) * 0.12));
  // 92 + 163 * 0.12 gives 111.56, rounded to 112. A difference of 2 is left for the blending.
  EXPECT_NEAR(edge.red(), expected, 2);

  // Focused from the keyboard, it gets the ring every control gets, outside
  // its edge; the hairline stays a hairline.
  quit->forceActiveFocus(Qt::TabFocusReason);
  const QImage focused = panel.grab();
  EXPECT_NEAR(pixel(focused, int(box.center().x()), int(box.top())).red(), expected, 2);
  // Three points above the button, where the focus ring lies clear of the hairline.
  EXPECT_EQ(pixel(focused, int(box.center().x()), int(box.top()) - 3), ui::TH::accent.color());
}

TEST(Panel, WithoutATrayItShowsTheHintOnly) {
  PanelHarness panel;
  panel.show();
  EXPECT_FALSE(panel.visible("trayHint"));
  // Sets the property on the root item from outside, in place of a desktop without a tray.
  panel.view->rootObject()->setProperty("detached", true);
  panel.settle();
  EXPECT_TRUE(panel.visible("trayHint"));
  // The hint has to fit the panel's width without wrapping.
  EXPECT_EQ(panel.item("trayHint")->property("lineCount").toInt(), 1);
}

TEST(Panel, Screenshots) {
  {
    // The blocks limit each panel's life, so one is torn down before the next is built.
    PanelHarness panel;
    panel.show();
    saveScreenshot(panel.grab(), "panel-off.png");
  }
  {
    PanelHarness panel;
    ui::MenuContentView content;
    content.showEQ = true;
    panel.show(content);
    // The settings come after show(), since app.state does not exist before it.
    panel.app.state->setBoostPercent(150);
    panel.app.state->applyPreset(state::EQPreset::rock);
    panel.app.state->setEnabled(true);
    ASSERT_TRUE(panel.app.state->engine().isRunning());
    const QImage image = panel.grab();
    // The plain panel is 367 high, so more than 450 confirms that the bands are in the picture.
    EXPECT_GT(image.height(), 450);
    saveScreenshot(image, "panel-on-bands.png");
  }
  {
    PanelHarness panel;
    panel.app.capture.status = 0;
    panel.show();
    failNextStart(panel);
    panel.app.state->setEnabled(true);
    // No settle() is needed here, as grab() settles before it takes the picture.
    panel.app.capture.answerOnAnotherThread(false);
    saveScreenshot(panel.grab(), "panel-permission.png");
  }
  {
    // The native device picker, as it pops up over the panel.
    PanelHarness panel;
    panel.show();
    panel.app.state->setPinnedDeviceUID("alsa_output.usb-dac");
    panel.app.state->setDeviceMode(state::DeviceMode::pinned);
    std::unique_ptr<QMenu> menu(panel.model->makeDevicePicker());
    // popup() returns at once, whereas exec() would block the test until the menu closes.
    menu->popup(QPoint(0, 0));
    panel.settle();
    // The menu is a widget in a window of its own, so it is grabbed by itself and not through the
    // panel's view.
    saveScreenshot(menu->grab().toImage(), "device-picker.png");
  }
  {
    PanelHarness panel;
    panel.show();
    panel.app.hal.removeDevice(10);
    panel.app.hal.removeDevice(11);
    panel.app.deviceListChanged();
    panel.app.state->setEnabled(true);
    saveScreenshot(panel.grab(), "panel-error.png");
  }
}

}  // namespace
