// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLocale>

#include "DelegateHarness.h"
#include "audio/AudioEngine.h"
#include "shell/MenuBarIcon.h"
#include "shell/PresetFileDialogs.h"

namespace {

using testsupport::DelegateHarness;
using namespace std::chrono_literals;

// Status handed to failNext() to make the next tap creation fail. No test here compares against
// the number itself.
constexpr hal::OSStatus kRefused = 0x21686f67;

// Makes the delegate without launching it. The missing status item and the empty call log together
// show that construction touches neither the tray nor the popover, so a platform call moved into
// construction fails here.
TEST(AppDelegate, BuildsItsStateInTheInitialiserAndStartsNothing) {
  DelegateHarness h;
  h.make();
  EXPECT_FALSE(h.delegate->state().enabled());
  EXPECT_FALSE(h.delegate->state().engine().isRunning());
  EXPECT_EQ(h.item(), nullptr);
  EXPECT_TRUE(h.calls.calls.empty());
}

TEST(AppDelegate, LaunchRunsItsStepsInOrder) {
  DelegateHarness h;
  h.launch();
  const std::vector<std::string> steps{
      "makeHostingController",
      "controller.setSizingOptions(preferredContentSize)",
      "popover.setBehavior(1)",
      "popover.setAnimates(true)",
      "popover.setAppearance(darkAqua)",
      "popover.setContentViewController",
      "statusBar.statusItem(-1)",
      "button.setImage",
      "button.setAction",
      "button.setToolTip(Thrummer)",
  };
  // The whole log is compared, not a subset, so a platform call that is added, dropped or
  // reordered fails here. The popover gets its content before the status item exists, so there is
  // a panel to show as soon as there is a button to click.
  EXPECT_EQ(h.calls.calls, steps);

  ASSERT_EQ(h.panels.size(), 1u);
  const ui::MenuContentView& panel = h.panels[0];
  // The panel must share the delegate's state object itself. A copy would let the panel and the
  // tray drift apart.
  EXPECT_EQ(panel.state, h.delegate->sharedState());
  EXPECT_FALSE(panel.showEQ);
  EXPECT_EQ(panel.boostRange, (ui::ClosedRange{25, 300}));
  ASSERT_TRUE(panel.siteURL.has_value());
  EXPECT_EQ(panel.siteURL->string(), "https://thrummer.org/");

  EXPECT_EQ(h.button()->image, shell::MenuBarIcon::outline());
  EXPECT_TRUE(h.delegate->state().iconRefresh() != nullptr);
  EXPECT_FALSE(h.popover->isShown());
  EXPECT_EQ(h.linesStartingWith("SELFTEST"), 0);
}

TEST(AppDelegate, ASiteAddressThatDoesNotParseGivesNoSiteLink) {
  for (const char* address : {"", "not a url", "://nothing"}) {
    // A fresh harness for each address, because the address goes into the delegate when it is made
    // and cannot be changed at launch.
    DelegateHarness h;
    h.make(address);
    // launch() keeps the delegate that make() has just built. It would build one with the default
    // address only if there were none.
    h.launch();
    EXPECT_FALSE(h.panels.at(0).siteURL.has_value()) << address;
  }
}

TEST(AppDelegate, WithoutATrayTheButtonIsSkippedAndLaunchingGoesOn) {
  DelegateHarness h(/*withTray=*/false);
  h.launch();
  // indexOf() gives -1 for a call that was not logged. The popover check on the next line shows
  // that the launch still did its other steps.
  EXPECT_EQ(h.calls.indexOf("button.setImage"), -1);
  EXPECT_NE(h.calls.indexOf("popover.setContentViewController"), -1);
  // The icon callback finds no button and does nothing.
  h.delegate->state().setEnabled(true);
  EXPECT_TRUE(h.delegate->state().enabled());
  // A second launch can still open the panel (at the pointer).
  h.delegate->openPanel();
  EXPECT_TRUE(h.popover->isShown());
}

TEST(AppDelegate, IconFollowsTheSwitchNotTheEngine) {
  DelegateHarness h;
  h.launch();
  auto& state = h.delegate->state();
  // Only the model's switch is set here; the icon must follow through the refresh callback the
  // delegate installed at launch.
  state.setEnabled(true);
  EXPECT_EQ(h.button()->image, shell::MenuBarIcon::filled());
  state.setEnabled(false);
  EXPECT_EQ(h.button()->image, shell::MenuBarIcon::outline());

  // A failed start: the model switches itself back off inside the handler,
  // so both refreshes (the nested switch-off's and the outer one's) show the
  // outline.
  h.button()->imageHistory.clear();
  // The failure is armed for the next tap creation, which setEnabled(true) on the next line
  // reaches synchronously, so the switch is already off again when that call returns.
  h.app.hal.failNext("AudioHardwareCreateProcessTap", kRefused);
  state.setEnabled(true);
  EXPECT_FALSE(state.enabled());
  ASSERT_FALSE(h.button()->imageHistory.empty());
  // Two outlines and no filled icon: the nested switch-off refreshes first, and by the time the
  // outer refresh runs it also reads a switch that is off. A filled entry would mean the icon was
  // set before the start had succeeded.
  EXPECT_EQ(h.button()->imageHistory,
            (std::vector<std::shared_ptr<const appkit::Image>>{shell::MenuBarIcon::outline(),
                                                               shell::MenuBarIcon::outline()}));
}

TEST(AppDelegate, ClicksOpenAndCloseThePopover) {
  DelegateHarness h;
  h.launch();
  // Drops the launch's own calls, so that the comparison below sees just what one click causes.
  h.calls.calls.clear();
  h.button()->click();
  EXPECT_TRUE(h.popover->isShown());
  // The order matters to the test: the application is activated before the popover is shown, and
  // the window is made key after it exists.
  EXPECT_EQ(h.calls.calls, (std::vector<std::string>{"app.activate(true)", "popover.show(edge 1)",
                                                     "window.makeKeyWindow"}));
  EXPECT_EQ(h.popover->shownRelativeTo, h.button());

  h.button()->click();
  EXPECT_FALSE(h.popover->isShown());
  ASSERT_EQ(h.popover->closeSenders.size(), 1u);
  // The button is passed as the sender of the close, which tells this path apart from the
  // performClose(nullptr) used in the tool tip test.
  EXPECT_EQ(h.popover->closeSenders[0], h.button());

  // Transient: a click elsewhere closes it too, and the next click opens it.
  h.button()->click();
  h.popover->clickOutside();
  EXPECT_FALSE(h.popover->isShown());
  h.button()->click();
  EXPECT_TRUE(h.popover->isShown());
}

// Hosts draw the tool tip over the open panel: none while it is open, by
// whichever path it opens and closes.
TEST(AppDelegate, TheToolTipIsHiddenWhileThePopoverIsOpen) {
  DelegateHarness h;
  h.launch();
  EXPECT_FALSE(h.button()->toolTipHidden);
  h.button()->click();
  EXPECT_TRUE(h.button()->toolTipHidden);
  h.button()->click();
  EXPECT_FALSE(h.button()->toolTipHidden);
  h.button()->click();
  h.popover->clickOutside();
  EXPECT_FALSE(h.button()->toolTipHidden);
  // Changes meanwhile are kept for after.
  h.button()->click();
  h.delegate->state().setEnabled(true);
  h.popover->performClose(nullptr);
  EXPECT_FALSE(h.button()->toolTipHidden);
  // The detail was changed while the tip was hidden. Had the delegate skipped updates during that
  // time, the tip would still read "Off" after closing.
  EXPECT_NE(h.button()->toolTipDetail, "Off");
}

TEST(AppDelegate, SelfTestTrigger) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool runs;
  };
  // For the variable its presence counts and not its value, so both "" and "0" start a run. For
  // the flag a whole argument must match, letter case included, and the first argument is searched
  // like the others.
  const Case cases[] = {
      {"variable with an empty value", {{"THRUMMER_SELFTEST", ""}}, {"/usr/bin/thrummer"}, true},
      {"variable with a value", {{"THRUMMER_SELFTEST", "0"}}, {"/usr/bin/thrummer"}, true},
      {"the flag", {}, {"/usr/bin/thrummer", "--selftest"}, true},
      {"both: once",
       {{"THRUMMER_SELFTEST", "1"}},
       {"/usr/bin/thrummer", "--selftest", "--selftest"},
       true},
      {"the program path itself", {}, {"--selftest"}, true},
      {"a longer flag", {}, {"/usr/bin/thrummer", "--selftestx"}, false},
      {"another letter case", {}, {"/usr/bin/thrummer", "--SELFTEST"}, false},
      {"a similar variable",
       {{"THRUMMER_SELFTEST_X", "1"}, {"thrummer_selftest", "1"}},
       {"thrummer"},
       false},
      {"nothing", {}, {"/usr/bin/thrummer"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DelegateHarness h;
    // Set before launch(), since the delegate is to find the trigger when it finishes launching.
    h.processInfo.env = c.env;
    h.processInfo.args = c.args;
    h.launch();
    // Moves the manual queue's clock, so six seconds pass without waiting. The cases that must not
    // run are given the same time, so a late start would show up too.
    h.app.queue.advance(6s);
    EXPECT_EQ(h.linesStartingWith("SELFTEST: arming engine\u2026"), c.runs ? 1 : 0);
    EXPECT_EQ(h.linesStartingWith("SELFTEST RESULT:"), c.runs ? 1 : 0);
    // Exactly one termination even when the variable and two flags are given, so several triggers
    // still make a single run.
    EXPECT_EQ(h.application.terminations, c.runs ? 1 : 0);
  }
}

TEST(AppDelegate, SelfTestLogsTheResultAfterSixSecondsThenTerminates) {
  DelegateHarness h;
  h.processInfo.args = {"thrummer", "--selftest"};
  h.launch();
  EXPECT_TRUE(h.delegate->state().enabled());
  EXPECT_EQ(h.button()->image, shell::MenuBarIcon::filled());
  // 5999 ms plus the 1 ms below make exactly 6 s, which pins the delay from both sides: nothing at
  // 5.999 s, and both the result and the termination at 6 s.
  h.app.queue.advance(5999ms);
  EXPECT_EQ(h.linesStartingWith("SELFTEST RESULT:"), 0);
  EXPECT_EQ(h.application.terminations, 0);
  h.app.queue.advance(1ms);
  EXPECT_THAT(
      h.logLines(),
      ::testing::Contains("SELFTEST RESULT: running=true lastError=nil permissionDenied=false"));
  EXPECT_EQ(h.application.terminations, 1);
  EXPECT_EQ(h.delegate->exitStatus(), 0);
}

TEST(AppDelegate, SelfTestReportsAFailedStartAndExitsWithOne) {
  // The error text is checked by its start and end only, because what stands between them may hold
  // further wording. The two cases differ in what stops the engine: no device at all, or a refused
  // tap without permission to capture.
  struct Case {
    const char* what;
    bool noDevice;
    int captureStatus;
    const char* resultStart;
    const char* resultEnd;
  };
  const Case cases[] = {
      {"no output device", true, services::kCaptureAuthorized,
       "SELFTEST RESULT: running=false lastError=No output device available. ",
       "permissionDenied=false"},
      {"capture not permitted", false, 0,
       "SELFTEST RESULT: running=false lastError=", "permissionDenied=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DelegateHarness h;
    // Device 10 is the one the harness adds and makes the default output, so removing it leaves
    // none.
    if (c.noDevice) h.app.hal.removeDevice(10);
    h.app.capture.status = c.captureStatus;
    if (!c.noDevice) h.app.hal.failNext("AudioHardwareCreateProcessTap", kRefused);
    h.processInfo.env = {{"THRUMMER_SELFTEST", ""}};
    h.launch();
    // The start has failed already, yet the run still waits its full time and then reports,
    // terminates and gives 1 as the exit status.
    EXPECT_FALSE(h.delegate->state().enabled());
    h.app.queue.advance(6s);
    const auto lines = h.logLines();
    EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(::testing::StartsWith(c.resultStart),
                                                            ::testing::EndsWith(c.resultEnd))));
    // Guards against a result line that claims there was no error, even if another line matches
    // the pattern above.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("lastError=nil"))));
    EXPECT_EQ(h.application.terminations, 1);
    EXPECT_EQ(h.delegate->exitStatus(), 1);
  }
}

// A run cut short before its result line (a quit signal, a quit from the
// menu) is not a success: it says why and exits with 1. After the result line
// the end of the loop changes nothing.
TEST(AppDelegate, SelfTestEndedBeforeItsResultExitsWithOne) {
  for (const char* why : {"SIGTERM", "SIGINT", "SIGHUP", "a quit request"}) {
    SCOPED_TRACE(why);
    DelegateHarness h;
    h.processInfo.args = {"thrummer", "--selftest"};
    h.launch();
    // One second is inside the six-second wait, so the result line is still due when the end
    // comes.
    h.app.queue.advance(1s);
    EXPECT_EQ(h.delegate->exitStatus(), 1);  // not yet a success
    // The reason is passed through word for word into the log line, as with "SIGTERM" giving
    // "ended by SIGTERM before the result".
    h.delegate->applicationWillTerminate(why);
    EXPECT_THAT(h.logLines(), ::testing::Contains("SELFTEST: ended by " + std::string(why) +
                                                  " before the result; no result logged"));
    EXPECT_EQ(h.linesStartingWith("SELFTEST RESULT:"), 0);
    EXPECT_EQ(h.delegate->exitStatus(), 1);
  }

  DelegateHarness h;
  h.processInfo.args = {"thrummer", "--selftest"};
  h.launch();
  // The full six seconds have the result logged first, so the signal below adds no line and the
  // exit status stays 0.
  h.app.queue.advance(6s);
  h.delegate->applicationWillTerminate("SIGTERM");
  EXPECT_EQ(h.linesStartingWith("SELFTEST: ended by"), 0);
  EXPECT_EQ(h.delegate->exitStatus(), 0);

  DelegateHarness plain;  // no self-test: a signal is an ordinary quit
  plain.launch();
  plain.delegate->applicationWillTerminate("SIGTERM");
  EXPECT_EQ(plain.delegate->exitStatus(), 0);
  EXPECT_EQ(plain.linesStartingWith("SELFTEST"), 0);
}

TEST(AppDelegate, SelfTestJobHoldsTheDelegateWeakly) {
  DelegateHarness h;
  h.processInfo.args = {"thrummer", "--selftest"};
  h.launch();
  // Drops the harness's reference while the job is still queued. If the job held the delegate
  // strongly, the delegate would live on, log its result and terminate the application.
  h.delegate.reset();
  h.app.queue.advance(6s);
  EXPECT_EQ(h.linesStartingWith("SELFTEST RESULT:"), 0);
  EXPECT_EQ(h.application.terminations, 0);
}

// The tray menu's entries by title, submenus flattened as "Title/Entry".
const appkit::MenuItem* entry(const std::vector<appkit::MenuItem>& items, const std::string& path) {
  // Splits at the first slash only and recurses with the rest: "Output/hdmi" looks for "hdmi"
  // inside "Output". A title that itself holds a slash cannot be found this way.
  const auto slash = path.find('/');
  const std::string head = path.substr(0, slash);
  for (const auto& item : items) {
    // The first entry with the title decides. If the rest of the path is not inside it, the result
    // is null and later entries of the same title are not tried.
    if (item.title != head) continue;
    if (slash == std::string::npos) return &item;
    return entry(item.items, path.substr(slash + 1));
  }
  return nullptr;
}

// A null entry counts as unchecked, so a plain check for false does not prove that the entry
// exists.
bool checked(const appkit::MenuItem* item) {
  return item && item->mark == appkit::MenuItem::Mark::checked;
}

TEST(AppDelegate, TrayMenuMirrorsTheCoreControls) {
  DelegateHarness h;
  h.app.addDevice(11, "usb-dac");
  h.launch();
  auto& state = h.delegate->state();
  // Returns a copy of the current menu, so a pointer from entry() is good only until the end of
  // the full expression and must not be stored. The copy also keeps an action alive while it runs,
  // although the action has the menu rebuilt.
  auto menu = [&] { return h.item()->menu; };

  ASSERT_NE(entry(menu(), "Processing"), nullptr);
  EXPECT_FALSE(checked(entry(menu(), "Processing")));
  EXPECT_TRUE(checked(entry(menu(), "Output/Follow system default")));
  // The preset submenu is greyed out while the equalizer is off, and enabled further down once the
  // equalizer is on.
  EXPECT_FALSE(entry(menu(), "Preset")->enabled);

  entry(menu(), "Processing")->action();
  EXPECT_TRUE(state.enabled());
  EXPECT_TRUE(checked(entry(menu(), "Processing")));  // rebuilt on the change

  entry(menu(), "Output/usb-dac \u00b7 Built-in")->action();
  EXPECT_EQ(state.deviceMode(), state::DeviceMode::pinned);
  EXPECT_EQ(state.pinnedDeviceUID(), "usb-dac");
  EXPECT_TRUE(checked(entry(menu(), "Output/usb-dac \u00b7 Built-in")));
  EXPECT_FALSE(checked(entry(menu(), "Output/Follow system default")));

  entry(menu(), "Equalizer")->action();
  EXPECT_TRUE(state.eqEnabled());
  EXPECT_TRUE(entry(menu(), "Preset")->enabled);
  entry(menu(), "Preset/Rock")->action();
  EXPECT_EQ(state.presetName(), "Rock");
  EXPECT_TRUE(checked(entry(menu(), "Preset/Rock")));

  // The user's presets follow the built-ins.
  ASSERT_EQ(state.saveUserPreset("Desk"), std::nullopt);
  ASSERT_NE(entry(menu(), "Preset/Desk"), nullptr);
  EXPECT_TRUE(checked(entry(menu(), "Preset/Desk")));
  // Goes to Flat first, so that choosing Desk is a real change. Desk was saved while Rock's gains
  // were in force, which is why the gains below must equal Rock's.
  entry(menu(), "Preset/Flat")->action();
  entry(menu(), "Preset/Desk")->action();
  EXPECT_EQ(state.presetName(), "Desk");
  EXPECT_EQ(state.bandGains(), state::EQPreset::rock.gains);
  entry(menu(), "Import\u2026")->action();
  entry(menu(), "Export\u2026")->action();
  EXPECT_EQ(h.imports, 1);
  EXPECT_EQ(h.exports, 1);

  entry(menu(), "Boost/200%")->action();
  EXPECT_EQ(state.boostPercent(), 200);
  EXPECT_TRUE(checked(entry(menu(), "Boost/200%")));
  EXPECT_FALSE(checked(entry(menu(), "Boost/100%")));

  entry(menu(), "Open panel")->action();
  EXPECT_TRUE(h.popover->isShown());
  entry(menu(), "Open panel")->action();  // opens, never closes
  EXPECT_TRUE(h.popover->isShown());
  entry(menu(), "Quit Thrummer")->action();
  EXPECT_EQ(h.application.terminations, 1);
}

TEST(AppDelegate, TheImportConfirmationShowsTheFitsErrorAndTheBoostItFolds) {
  state::BandFit fit;
  fit.rmsErrorDB = 0.523;
  fit.preampDB = -3.84;
  // Both boost figures are passed in and not worked out by the function. They agree with the
  // preamp: 3.84 dB less is a factor of about 0.643, and 150% times that is about 96%. In the text
  // 0.523 becomes 0.52 and -3.84 becomes −3.8, with a true minus sign.
  EXPECT_EQ(shell::fitConfirmationText("HD 600", fit, 150, 96),
            "\u201CHD 600\u201D fitted to the ten bands.\n"
            "Fit error: 0.52 dB RMS over 20 Hz\u201320 kHz.\n"
            "Preamp \u22123.8 dB, folded into the boost: 150% \u2192 96%.");
  fit.preampDB = 0;
  // With a preamp of zero there is nothing to fold, so the sentence changes to one that names the
  // boost once.
  EXPECT_THAT(shell::fitConfirmationText("Flat one", fit, 100, 100),
              ::testing::EndsWith("Preamp 0.0 dB; the boost stays at 100%."));

  // The figures follow the language of the texts, as the panel's do.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  fit.preampDB = -3.84;
  const std::string german = shell::fitConfirmationText("HD 600", fit, 150, 96);
  // Put back before the checks, because the default locale belongs to the process and would carry
  // over into later tests.
  QLocale::setDefault(before);
  EXPECT_THAT(german, ::testing::HasSubstr("0,52 dB"));
  EXPECT_THAT(german, ::testing::HasSubstr("\u22123,8 dB"));
}

TEST(AppDelegate, TrayMenuFollowsDeviceChanges) {
  DelegateHarness h;
  h.launch();
  const int before = h.item()->menuUpdates;
  h.app.plug(12, "hdmi");
  // Compares with "greater than" because one arrival may cause more than one rebuild; the new
  // entry below is what has to be there.
  EXPECT_GT(h.item()->menuUpdates, before);
  EXPECT_NE(entry(h.item()->menu, "Output/hdmi \u00b7 Built-in"), nullptr);
}

}  // namespace
