// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fakes of the appkit services for tests: they record what was asked of them,
// in one shared call log, and let a test click the button or close the popover.
// Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/StatusBar.h"

namespace appkit::fake {

// Calls in the order they were made, e.g. "popover.setBehavior(1)".
struct CallLog {
  // Equal calls stay as separate entries, in order across all the fakes given this log.
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
  // Index of the first call equal to `call`, or -1.
  int indexOf(const std::string& call) const;
  int count(const std::string& call) const;
};

class FakeButton final : public StatusBarButton {
 public:
  // Holds a reference, so the log must outlive the button.
  explicit FakeButton(CallLog& log) : log_(log) {}
  void setImage(std::shared_ptr<const Image> image) override;
  void setAction(Action action) override;
  void setToolTip(const std::string& toolTip) override;
  // This setter and the three after it store their value without a log entry; tests check the
  // fields or trigger the actions.
  void setToolTipDetail(const std::string& detail) override { toolTipDetail = detail; }
  void setToolTipHidden(bool hidden) override { toolTipHidden = hidden; }
  void setSecondaryAction(std::function<void()> action) override { secondary_ = std::move(action); }
  void setScrollAction(std::function<void(int)> action) override { scroll_ = std::move(action); }
  // A fixed 24 by 24 square at the origin, so results computed from it are the same on every run.
  Rect bounds() const override { return Rect{{0, 0}, {24, 24}}; }
  // None until a test sets clickedAt; click() does not fill it in.
  std::optional<Point> activationPoint() const override { return clickedAt; }

  // Sends the action, as a click on the item does.
  void click() {
    // The button passes itself as the sender. The check matters because calling an empty
    // std::function throws, so a click before setAction does nothing.
    if (action_) action_(this);
  }
  void middleClick() {
    if (secondary_) secondary_();
  }
  void scroll(int notches) {
    if (scroll_) scroll_(notches);
  }

  std::shared_ptr<const Image> image;
  // Each image passed to setImage in order, null ones included, while `image` holds just the
  // latest.
  std::vector<std::shared_ptr<const Image>> imageHistory;
  // None means setToolTip was never called, which differs from a tool tip set to empty text.
  std::optional<std::string> toolTip;
  std::string toolTipDetail;
  bool toolTipHidden = false;
  std::optional<Point> clickedAt;
  bool hasAction() const { return bool(action_); }

 private:
  CallLog& log_;
  Action action_;
  std::function<void()> secondary_;
  std::function<void(int)> scroll_;
};

class FakeStatusItem final : public StatusItem {
 public:
  FakeStatusItem(CallLog& log, bool withButton);
  StatusBarButton* button() override { return button_ ? button_.get() : nullptr; }
  void setMenu(std::vector<MenuItem> items) override;
  void setMenuWillOpen(std::function<void()> callback) override {
    menuWillOpen_ = std::move(callback);
  }
  // A tray host is about to show the menu.
  void openMenu() {
    // The callback may call setMenu, so `menu` should be read after openMenu() returns to see what
    // the host would show.
    if (menuWillOpen_) menuWillOpen_();
  }
  // Needs both: a button to show and a tray to show it in.
  bool isInTray() const override { return button_ && inTray_; }
  void setOnTrayChange(std::function<void()> callback) override {
    onTrayChange_ = std::move(callback);
  }
  // A tray host appears or goes away.
  void setInTray(bool inTray) {
    // Set before the callback, which can then read the new state through isInTray(). The callback
    // runs on every call, even when the value is the same as before.
    inTray_ = inTray;
    if (onTrayChange_) onTrayChange_();
  }

  // The same object as button(), typed so that a test can reach click() and the recorded fields;
  // null when the item was made without a button.
  FakeButton* fakeButton() { return button_.get(); }
  std::vector<MenuItem> menu;
  // Counts setMenu calls, so a test can tell a rebuilt menu from an untouched one.
  int menuUpdates = 0;

 private:
  CallLog& log_;
  std::unique_ptr<FakeButton> button_;
  bool inTray_ = true;
  std::function<void()> onTrayChange_;
  std::function<void()> menuWillOpen_;
};

class FakeStatusBar final : public StatusBar {
 public:
  // Passing false for withButton plays a desktop without a tray: items are still made, but their
  // button() is null.
  explicit FakeStatusBar(CallLog& log, bool withButton = true)
      : log_(log), withButton_(withButton) {}
  std::unique_ptr<StatusItem> statusItem(double length) override;
  // The item made last; owned by whoever asked for it.
  FakeStatusItem* lastItem = nullptr;

 private:
  CallLog& log_;
  bool withButton_;
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(CallLog& log) : log_(log) {}
  void makeKeyWindow() override { log_.add("window.makeKeyWindow"); }

 private:
  CallLog& log_;
};

class FakeViewController : public ViewController {
 public:
  // The window gets the same log, so its makeKeyWindow entry can be ordered against popover and
  // application calls.
  explicit FakeViewController(CallLog& log) : log_(log), window_(log) {}
  void setSizingOptions(SizingOptions options) override;
  // Never null, whether or not a popover shows the controller.
  Window* window() override { return &window_; }
  SizingOptions sizingOptions = SizingOptions::none;

 private:
  CallLog& log_;
  FakeWindow window_;
};

class FakePopover final : public Popover {
 public:
  explicit FakePopover(CallLog& log) : log_(log) {}
  void setBehavior(PopoverBehavior behavior) override;
  void setAnimates(bool animates) override;
  void setAppearance(Appearance appearance) override;
  void setContentViewController(std::shared_ptr<ViewController> controller) override;
  // Null until a controller is set; the popover shares its ownership.
  ViewController* contentViewController() override { return controller_.get(); }
  bool isShown() const override { return shown_; }
  void performClose(Sender sender) override;
  void show(Rect rect, StatusBarButton* button, RectEdge preferredEdge) override;
  void showDetached() override;
  // Replaces the previous callback and does not run the new one at once.
  void setOnShownChange(std::function<void()> callback) override {
    onShownChange_ = std::move(callback);
  }

  // A click elsewhere closes a transient popover.
  void clickOutside();

  // With this default clickOutside() does nothing; setBehavior(transient) has to come first.
  PopoverBehavior behavior = PopoverBehavior::applicationDefined;
  bool animates = false;
  Appearance appearance = Appearance::aqua;
  // One entry per performClose; closing through clickOutside() adds none.
  std::vector<Sender> closeSenders;
  RectEdge shownEdge = RectEdge::minX;
  // Null before the first show() and also after a show() without a button. showDetached() leaves
  // it as it was, so check `detached` as well.
  const StatusBarButton* shownRelativeTo = nullptr;
  bool detached = false;

 private:
  CallLog& log_;
  std::shared_ptr<ViewController> controller_;
  bool shown_ = false;
  std::function<void()> onShownChange_;
  void setShown(bool shown);
};

class FakeApplication final : public Application {
 public:
  explicit FakeApplication(CallLog& log) : log_(log) {}
  void activate(bool ignoringOtherApps) override;
  void terminate(Sender sender) override;
  int terminations = 0;

 private:
  CallLog& log_;
};

class FakeWorkspace final : public Workspace {
 public:
  explicit FakeWorkspace(CallLog& log) : log_(log) {}
  bool openURL(const URL& url) override;
  std::vector<std::string> opened;
  // What openURL returns; set it to false to play a desktop where no handler takes the URL.
  bool result = true;

 private:
  CallLog& log_;
};

class FakeProcessInfo final : public ProcessInfo {
 public:
  std::map<std::string, std::string> environment() const override { return env; }
  std::vector<std::string> arguments() const override { return args; }
  std::map<std::string, std::string> env;
  // The program path comes first, as ProcessInfo promises; a test that replaces the list should
  // keep that place filled.
  std::vector<std::string> args{"/usr/bin/thrummer"};
};

class FakeBundleInfo final : public BundleInfo {
 public:
  std::optional<std::string> shortVersion() const override { return version; }
  // Reset it to none to play an application without a version string.
  std::optional<std::string> version = "0.1.0";
};

}  // namespace appkit::fake
