// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray: a status item with an optional button (image, action, tool tip)
// and a context menu. Main thread.
//
// Backends: a StatusNotifierItem with a dbusmenu over D-Bus (qt/QtStatusBar.h),
// fakes recording calls (fake/FakeAppKit.h).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"

namespace appkit {

class Image;

// The object that sent an action, passed on opaquely (to Popover::performClose).
using Sender = const void*;
using Action = std::function<void(Sender sender)>;

// One entry of a menu, described as a value; backends build their menus from it.
struct MenuItem {
  enum class Kind { action, separator, submenu };
  enum class Mark { none, unchecked, checked };

  Kind kind = Kind::action;
  std::string title;
  // Whether the item can carry a check mark, and whether it does.
  Mark mark = Mark::none;
  bool enabled = true;
  std::function<void()> action;
  std::vector<MenuItem> items;  // of a submenu

  static MenuItem separator() {
    MenuItem item;
    item.kind = Kind::separator;
    return item;
  }
};

class StatusBarButton {
 public:
  virtual ~StatusBarButton() = default;
  // None leaves the button without an image.
  virtual void setImage(std::shared_ptr<const Image> image) = 0;
  // Called on every primary click (activation) of the item.
  virtual void setAction(Action action) = 0;
  virtual void setToolTip(const std::string& toolTip) = 0;
  // A second line under the tool tip's title, e.g. the state; empty for none.
  virtual void setToolTipDetail(const std::string& detail) = 0;
  // While hidden the host is given no tool tip at all (the title and detail
  // set meanwhile are kept for later): one would cover the open popover.
  virtual void setToolTipHidden(bool hidden) = 0;
  // A middle click on the item.
  virtual void setSecondaryAction(std::function<void()> action) = 0;
  // The wheel over the item: whole notches, positive away from the user (up).
  virtual void setScrollAction(std::function<void(int notches)> action) = 0;
  virtual Rect bounds() const = 0;
  // Where on the screen (global coordinates, in points) the last activation
  // happened, when the tray said; a popover opens next to it.
  virtual std::optional<Point> activationPoint() const = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // None when the desktop has no tray to show the item in.
  virtual StatusBarButton* button() = 0;
  // Replaces the item's context menu. Safe to call from a menu action.
  virtual void setMenu(std::vector<MenuItem> items) = 0;
  // Runs when the menu or one of its submenus is about to be shown, before
  // its entries are read: the moment to bring in what changes unannounced
  // (the applications that play now). A setMenu from it is what is shown.
  virtual void setMenuWillOpen(std::function<void()> callback) = 0;
  // Whether a tray shows the button now. Trays come and go while the
  // application runs (a panel that starts later, or restarts); the callback
  // runs on each change.
  virtual bool isInTray() const = 0;
  virtual void setOnTrayChange(std::function<void()> callback) = 0;
  // Steps back while the desktop shows the application's controls elsewhere
  // (a shell's own tile): trays may then hide the item. It stays registered,
  // so it is back at once when that goes.
  virtual void setPassive(bool passive) { (void)passive; }
};

inline constexpr double kVariableStatusItemLength = -1;

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  // A new item; its width follows its content when `length` is
  // kVariableStatusItemLength.
  virtual std::unique_ptr<StatusItem> statusItem(double length) = 0;
};

}  // namespace appkit
