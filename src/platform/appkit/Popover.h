// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A transient popover anchored to the status item, hosting a view controller.
// Main thread.
//
// Backends: an undecorated window hosting a QML scene, placed and closed as
// each desktop allows (qt/QtPopover.h), fakes recording calls
// (fake/FakeAppKit.h).

#include <functional>
#include <memory>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/StatusBar.h"

namespace appkit {

// A window that can take keyboard focus.
class Window {
 public:
  virtual ~Window() = default;
  virtual void makeKeyWindow() = 0;
};

class ViewController {
 public:
  enum class SizingOptions { none, preferredContentSize };
  virtual ~ViewController() = default;
  // preferredContentSize: the controller's preferred size follows its view's
  // ideal size, so a popover hosting it takes that size.
  virtual void setSizingOptions(SizingOptions options) = 0;
  // The window the view is shown in; none while it is not in one.
  virtual Window* window() = 0;
};

enum class PopoverBehavior { applicationDefined = 0, transient = 1, semitransient = 2 };
enum class Appearance { aqua, darkAqua };
enum class RectEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

class Popover {
 public:
  virtual ~Popover() = default;
  // transient: closes on its own when the user clicks elsewhere or presses Escape.
  virtual void setBehavior(PopoverBehavior behavior) = 0;
  virtual void setAnimates(bool animates) = 0;
  virtual void setAppearance(Appearance appearance) = 0;
  virtual void setContentViewController(std::shared_ptr<ViewController> controller) = 0;
  virtual ViewController* contentViewController() = 0;

  virtual bool isShown() const = 0;
  virtual void performClose(Sender sender) = 0;
  // Opens next to `rect` of `button`, on `preferredEdge` when there is room;
  // with no button (no tray on the desktop) it opens where the pointer is.
  virtual void show(Rect rect, StatusBarButton* button, RectEdge preferredEdge) = 0;
  // Opens as an ordinary window instead, for a desktop without a tray: the
  // window manager places and frames it, the user moves and closes it, and
  // the panel says how to get the tray icon.
  virtual void showDetached() = 0;
  // A tray has come (or gone) while the popover may be open as a window: the
  // panel's hint about the missing tray follows. Nothing else changes.
  virtual void setTrayAvailable(bool available) { (void)available; }
  // The desktop's own controls (GNOME's Quick Settings tile) are there: the
  // desktop's shell places the popover and gives it the keyboard, where
  // the popover cannot take either itself.
  virtual void setDesktopPlaces(bool places) { (void)places; }
  // Runs whenever the popover opens or closes, however it did.
  virtual void setOnShownChange(std::function<void()> callback) { (void)callback; }
};

}  // namespace appkit
