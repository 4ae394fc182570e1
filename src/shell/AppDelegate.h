// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The top of the process: owns the one AppState, the tray item and the
// popover with the panel; keeps the tray icon in step with the master switch
// and runs the self-test when asked. Main thread.
//
// Everything platform-specific comes in through DelegatePlatform, so the
// delegate runs against the Qt backends in the product and against fakes with
// a manual main queue in tests.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/StatusBar.h"
#include "state/AppState.h"
#include "ui/MenuContentView.h"

namespace obs {
class Subscription;
}

namespace shell {

// The tray item's tool tip.
inline constexpr const char* kToolTip = "Thrummer";
// The self-test: started by this variable (its presence; any value) or by
// this exact argument.
inline constexpr const char* kSelfTestVariable = "THRUMMER_SELFTEST";
inline constexpr const char* kSelfTestArgument = "--selftest";
inline constexpr std::chrono::seconds kSelfTestWait{6};
// How long after launching a tray host may still appear before the panel
// opens as a window instead.
inline constexpr std::chrono::seconds kTrayGrace{2};

struct DelegatePlatform {
  state::Platform state;
  appkit::StatusBar& statusBar;
  appkit::Application& application;
  const appkit::ProcessInfo& processInfo;
  std::function<std::unique_ptr<appkit::Popover>()> makePopover;
  // Wraps the panel in a view controller (the hosting controller).
  std::function<std::shared_ptr<appkit::ViewController>(const ui::MenuContentView&)>
      makeHostingController;
  // The product's web site; a text that does not parse gives no site link.
  std::string siteAddress;
  // The tray's "Import…" and "Export…" (file dialogs); unset, the entries
  // are disabled.
  std::function<void(const std::shared_ptr<state::AppState>&)> importPreset;
  std::function<void(const std::shared_ptr<state::AppState>&)> exportPreset;
  // Whether the desktop shows the application's controls itself (GNOME
  // Shell's Quick Settings tile): the tray item then steps back and no window
  // opens at login. Unset: never.
  std::function<bool()> desktopShowsControls;
};

// Whether the environment or the arguments ask for the self-test.
bool selfTestRequested(const appkit::ProcessInfo& processInfo);

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // Builds the AppState (which builds the engine, the device catalogue and
  // the settings). Nothing starts.
  static std::shared_ptr<AppDelegate> make(DelegatePlatform platform);
  ~AppDelegate();

  // Once, when the main loop runs: panel, popover, tray item, icon refresh,
  // and the self-test if asked for.
  void applicationDidFinishLaunching();

  state::AppState& state() { return *state_; }
  const std::shared_ptr<state::AppState>& sharedState() const { return state_; }

  // Opens the panel unless it is open: for the tray menu and for a second
  // launch handing over. Without a tray it opens as an ordinary window.
  void openPanel();
  // Closes the panel if it is open (for the desktop's own controls, which
  // see the clicks the panel cannot).
  void closePanel();
  bool isPanelOpen() const;
  // Runs whenever the panel opens or closes.
  void setOnPanelChange(std::function<void()> callback);
  // The desktop's own controls came or went (see DelegatePlatform).
  void desktopControlsChanged();

  // Once, when the main loop has ended, with why it ended (e.g. "SIGTERM",
  // "a quit request"). A self-test that had not logged its result by then
  // logs that it was cut short, and the process exits with 1: only a result
  // line with the engine running means success.
  void applicationWillTerminate(const std::string& why);

  // 0 unless the self-test did not end in a result line with the engine
  // running (1): a result with the engine stopped, or a run cut short.
  int exitStatus() const;

 private:
  explicit AppDelegate(DelegatePlatform platform);

  void updateIcon();
  void togglePopover(appkit::Sender sender);
  void showPopover();
  void runSelfTest();
  void finishSelfTest();
  void updateMenu();
  bool desktopShowsControls() const;

  DelegatePlatform platform_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<appkit::StatusItem> statusItem_;
  std::unique_ptr<appkit::Popover> popover_;
  std::unique_ptr<obs::Subscription> menuSubscription_;
  std::function<void()> onPanelChange_;
  bool selfTestStarted_ = false;
  bool selfTestFinished_ = false;
  int exitStatus_ = 0;
};

}  // namespace shell
