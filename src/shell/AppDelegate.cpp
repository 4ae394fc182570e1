// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/AppDelegate.h"

#include "audio/AudioEngine.h"
#include "audio/EngineLog.h"
#include "coreaudio/OutputDeviceManager.h"
#include "observation/Observable.h"
#include "platform/dispatch/MainQueue.h"
#include "shell/MenuBarIcon.h"
#include "shell/TrayMenu.h"
#include "shell/TrayStatus.h"

namespace shell {

bool selfTestRequested(const appkit::ProcessInfo& processInfo) {
  if (processInfo.environment().contains(kSelfTestVariable)) return true;
  for (const auto& argument : processInfo.arguments())
    if (argument == kSelfTestArgument) return true;
  return false;
}

std::shared_ptr<AppDelegate> AppDelegate::make(DelegatePlatform platform) {
  return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(platform)));
}

AppDelegate::AppDelegate(DelegatePlatform platform)
    : platform_(std::move(platform)), state_(state::AppState::make(platform_.state)) {}

AppDelegate::~AppDelegate() {
  menuSubscription_.reset();
  if (state_) state_->setIconRefresh(nullptr);
}

void AppDelegate::applicationDidFinishLaunching() {
  // 1. The panel, folded, over this delegate's model.
  ui::MenuContentView panel;
  panel.state = state_;
  panel.showEQ = false;
  panel.boostRange = kBoostRange;
  panel.siteURL = appkit::URL::parse(platform_.siteAddress);

  // 2. Hosted so that its preferred size follows the panel's.
  std::shared_ptr<appkit::ViewController> controller = platform_.makeHostingController(panel);
  controller->setSizingOptions(appkit::ViewController::SizingOptions::preferredContentSize);

  // 3. A transient, dark popover showing it.
  popover_ = platform_.makePopover();
  popover_->setBehavior(appkit::PopoverBehavior::transient);
  popover_->setAnimates(true);
  popover_->setAppearance(appkit::Appearance::darkAqua);
  popover_->setContentViewController(controller);
  // Also no tool tip while the panel is open: hosts draw it over the panel
  // (xfce4-panel over the master switch) or cut it at the screen's edge.
  popover_->setOnShownChange([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->onPanelChange_) self->onPanelChange_();
    if (self->statusItem_)
      if (appkit::StatusBarButton* button = self->statusItem_->button())
        button->setToolTipHidden(self->popover_->isShown());
  });

  // 4. The tray item.
  statusItem_ = platform_.statusBar.statusItem(appkit::kVariableStatusItemLength);

  // 5. Its button, when the desktop has a tray; its context menu.
  if (appkit::StatusBarButton* button = statusItem_->button()) {
    button->setImage(MenuBarIcon::outline());
    button->setAction([weak = weak_from_this()](appkit::Sender sender) {
      if (auto self = weak.lock()) self->togglePopover(sender);
    });
    button->setToolTip(kToolTip);
    // As desktop volume applets do: the middle button switches processing,
    // the wheel moves the boost (through the model, so it is saved).
    button->setSecondaryAction([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->state_->setEnabled(!self->state_->enabled());
    });
    button->setScrollAction([weak = weak_from_this()](int notches) {
      if (auto self = weak.lock())
        self->state_->setBoostPercent(boostAfterWheel(self->state_->boostPercent(), notches));
    });
  }
  // What plays changes without the model hearing of it: read again whenever
  // the menu is about to be shown.
  statusItem_->setMenuWillOpen([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->updateMenu();
  });
  updateMenu();

  // A tray that arrives while the panel is open as a window: its hint goes.
  statusItem_->setOnTrayChange([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->desktopControlsChanged();
  });
  desktopControlsChanged();

  // 6. The icon follows the switch from now on.
  state_->setIconRefresh([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->updateIcon();
  });

  // 7. The self-test, at most once.
  const bool selfTest = selfTestRequested(platform_.processInfo);
  if (selfTest) runSelfTest();

  // A desktop that can have a tray but shows none (GNOME without its
  // extension, a panel without a tray): after a moment for a tray host that
  // starts with the session, the panel opens as a window, so a first launch
  // shows something. Not where the desktop shows Thrummer's own controls.
  if (!selfTest && statusItem_->button() && !statusItem_->isInTray())
    platform_.state.mainQueue.postAfter(
        kTrayGrace, dispatch::weakly(shared_from_this(), [](AppDelegate& self) {
          if (!self.statusItem_->isInTray() && !self.desktopShowsControls()) self.openPanel();
        }));
}

void AppDelegate::updateIcon() {
  if (!statusItem_) return;
  appkit::StatusBarButton* button = statusItem_->button();
  if (!button) return;
  // The switch, not the engine: a start that is still failing shows as on
  // until the model has switched itself back off.
  button->setImage(state_->enabled() ? MenuBarIcon::filled() : MenuBarIcon::outline());
}

void AppDelegate::togglePopover(appkit::Sender sender) {
  if (!statusItem_ || !statusItem_->button() || !popover_) return;
  if (popover_->isShown()) {
    popover_->performClose(sender);
    return;
  }
  showPopover();
}

void AppDelegate::showPopover() {
  platform_.application.activate(true);
  appkit::StatusBarButton* button = statusItem_ ? statusItem_->button() : nullptr;
  if (button && !statusItem_->isInTray() && !desktopShowsControls()) {
    // No icon to anchor to: a window the user can move and close. (Opened
    // from the desktop's own controls it opens where the tray would be.)
    popover_->showDetached();
  } else {
    const appkit::Rect bounds = button ? button->bounds() : appkit::Rect{};
    popover_->show(bounds, button, appkit::RectEdge::minY);
  }
  // Key window at once, so the panel's controls take keyboard input.
  if (appkit::ViewController* content = popover_->contentViewController())
    if (appkit::Window* window = content->window()) window->makeKeyWindow();
}

void AppDelegate::openPanel() {
  if (!popover_ || popover_->isShown()) return;
  showPopover();
}

void AppDelegate::closePanel() {
  if (popover_ && popover_->isShown()) popover_->performClose(nullptr);
}

bool AppDelegate::isPanelOpen() const {
  return popover_ && popover_->isShown();
}

void AppDelegate::setOnPanelChange(std::function<void()> callback) {
  onPanelChange_ = std::move(callback);
}

bool AppDelegate::desktopShowsControls() const {
  return platform_.desktopShowsControls && platform_.desktopShowsControls();
}

void AppDelegate::desktopControlsChanged() {
  if (!statusItem_) return;
  const bool shown = desktopShowsControls();
  // One Thrummer on the screen: the tile, not also a tray icon beside it.
  statusItem_->setPassive(shown);
  if (popover_) {
    popover_->setTrayAvailable(statusItem_->isInTray() || shown);
    popover_->setDesktopPlaces(shown);
  }
}

void AppDelegate::updateMenu() {
  if (!statusItem_) return;
  TrayMenuActions actions;
  actions.openPanel = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->openPanel();
  };
  actions.quit = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->platform_.application.terminate(nullptr);
  };
  // Import… and Export… run the platform's dialogs on the model, when it
  // has them.
  auto onModel = [this](const std::function<void(const std::shared_ptr<state::AppState>&)>& hook) {
    std::function<void()> run;
    if (hook) {
      run = [weak = weak_from_this(), hook] {
        if (auto self = weak.lock()) hook(self->state_);
      };
    }
    return run;
  };
  actions.importPreset = onModel(platform_.importPreset);
  actions.exportPreset = onModel(platform_.exportPreset);
  std::vector<appkit::MenuItem> items;
  std::string detail;
  // Rebuilt whenever anything it shows (or the tool tip says) changes; the
  // tracking follows what this build read.
  auto subscription = obs::track(
      [&] {
        items = trayMenuItems(state_, actions);
        detail = trayToolTipDetail(*state_);
      },
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateMenu();
      });
  menuSubscription_ = std::make_unique<obs::Subscription>(std::move(subscription));
  statusItem_->setMenu(std::move(items));
  if (appkit::StatusBarButton* button = statusItem_->button()) button->setToolTipDetail(detail);
}

void AppDelegate::runSelfTest() {
  if (selfTestStarted_) return;
  selfTestStarted_ = true;
  audio::engineLog().info("SELFTEST: arming engine\u2026");
  state_->setEnabled(true);
  platform_.state.mainQueue.postAfter(
      kSelfTestWait,
      dispatch::weakly(shared_from_this(), [](AppDelegate& self) { self.finishSelfTest(); }));
}

void AppDelegate::finishSelfTest() {
  const bool running = state_->engine().isRunning();
  const auto& lastError = state_->lastError();
  audio::engineLog().log(
      running ? logging::Level::info : logging::Level::error,
      "SELFTEST RESULT: running=%{bool}d lastError=%{public}s permissionDenied=%{bool}d", running,
      lastError ? lastError->c_str() : "nil", state_->permissionDenied());
  selfTestFinished_ = true;
  exitStatus_ = running ? 0 : 1;
  platform_.application.terminate(nullptr);
}

void AppDelegate::applicationWillTerminate(const std::string& why) {
  if (!selfTestStarted_ || selfTestFinished_) return;
  selfTestFinished_ = true;
  exitStatus_ = 1;
  audio::engineLog().error("SELFTEST: ended by %{public}s before the result; no result logged",
                           why.c_str());
}

int AppDelegate::exitStatus() const {
  // A self-test still pending when the loop ended (without the call above)
  // has not succeeded either.
  if (selfTestStarted_ && !selfTestFinished_) return 1;
  return exitStatus_;
}

}  // namespace shell
