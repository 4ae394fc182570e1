// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application delegate over fakes of the tray, popover and application,
// with its AppState on the simulated HAL and the manual main queue. Test's
// main thread.

#include <memory>
#include <vector>

#include "platform/appkit/fake/FakeAppKit.h"
#include "shell/AppDelegate.h"
#include "state/AppStateHarness.h"

namespace testsupport {

// The delegate is not made by the constructor but by make() or on the first launch(), so a test
// can first change the fakes, such as the devices or the arguments. The fakes are handed over by
// reference and stay open to changes afterwards.
class DelegateHarness {
 public:
  explicit DelegateHarness(bool withTray = true) : statusBar(calls, withTray) {
    app.addDevice(10, "speakers");
    app.hal.setDefaultOutputDevice(10);
  }
  // Ends the delegate while the fakes it refers to still exist.
  ~DelegateHarness() { delegate.reset(); }

  int imports = 0;  // the tray's Import… and Export… hooks ran
  int exports = 0;

  shell::AppDelegate& make(std::string siteAddress = "https://thrummer.org/") {
    shell::DelegatePlatform platform{
        .state = state::Platform{app.hal, app.queue, app.memory, app.capture, app.loginItems},
        .statusBar = statusBar,
        .application = application,
        .processInfo = processInfo,
        .makePopover =
            [this] {
              auto made = std::make_unique<appkit::fake::FakePopover>(calls);
              // Kept before ownership moves to the delegate, so the pointer is good only as long
              // as the delegate keeps the popover.
              popover = made.get();
              return made;
            },
        .makeHostingController =
            [this](const ui::MenuContentView& view) {
              calls.add("makeHostingController");
              // Keeps a copy of the view for the test to inspect; one entry for each hosting
              // controller made.
              panels.push_back(view);
              return std::make_shared<appkit::fake::FakeViewController>(calls);
            },
        .siteAddress = std::move(siteAddress),
        .importPreset = [this](const std::shared_ptr<state::AppState>&) { ++imports; },
        .exportPreset = [this](const std::shared_ptr<state::AppState>&) { ++exports; },
        .desktopShowsControls = {},
    };
    delegate = shell::AppDelegate::make(std::move(platform));
    return *delegate;
  }
  shell::AppDelegate& launch() {
    // A delegate from an earlier make(address) is kept, and so is one already launched.
    if (!delegate) make();
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }

  appkit::fake::FakeStatusItem* item() const { return statusBar.lastItem; }
  // Null when there is no status item, as without a tray.
  appkit::fake::FakeButton* button() const { return item() ? item()->fakeButton() : nullptr; }
  std::vector<std::string> logLines() const { return app.log->messages(); }
  int linesStartingWith(const std::string& prefix) const {
    int count = 0;
    // Searching backwards from position 0 can match only at the start of the line, and the
    // comparison adds 0 or 1.
    for (const auto& line : logLines()) count += line.rfind(prefix, 0) == 0;
    return count;
  }

  AppStateHarness app;
  // Must stay declared above statusBar and application, whose constructors are given it.
  appkit::fake::CallLog calls;
  appkit::fake::FakeStatusBar statusBar;
  appkit::fake::FakeApplication application{calls};
  appkit::fake::FakeProcessInfo processInfo;
  appkit::fake::FakePopover* popover = nullptr;
  std::vector<ui::MenuContentView> panels;
  std::shared_ptr<shell::AppDelegate> delegate;
};

}  // namespace testsupport
