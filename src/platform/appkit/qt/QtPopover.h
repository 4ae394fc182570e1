// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The popover as a frameless, undecorated window: the hosting controller's
// QQuickView, placed next to where the tray was clicked, kept inside the
// screen's available area. On X11 it bypasses the window manager
// (override-redirect), so it opens exactly there, and a pointer grab sees
// outside clicks. Under XWayland it is a managed dialog instead, which the
// compositor gives the keyboard, with a transparent layer-shell overlay of our
// own (wayland::OverlaySurface) where the compositor offers one: that tells
// where the pointer is (the host's Activate(x, y) need not be a screen point)
// and catches presses on Wayland surfaces, which no X11 grab sees. Transient:
// Escape, an outside click and the loss of focus to another application close
// it. Without a tray it opens as an ordinary window instead. Main thread.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <chrono>
#include <memory>

#include "platform/appkit/Popover.h"

class QQuickView;
class QTimer;

namespace appkit::wayland {
class OverlaySurface;
class SwayIpc;
}  // namespace appkit::wayland

namespace appkit::qt {

class QtHostingController;

class QtPopover final : public QObject, public Popover {
 public:
  QtPopover();
  ~QtPopover() override;

  void setBehavior(PopoverBehavior behavior) override { behavior_ = behavior; }
  void setAnimates(bool animates) override { animates_ = animates; }
  void setAppearance(Appearance appearance) override { appearance_ = appearance; }
  // Takes a QtHostingController; other controllers are not shown.
  void setContentViewController(std::shared_ptr<ViewController> controller) override;
  ViewController* contentViewController() override { return controller_.get(); }

  bool isShown() const override;
  void performClose(Sender sender) override;
  void show(Rect rect, StatusBarButton* button, RectEdge preferredEdge) override;
  void showDetached() override;
  void setTrayAvailable(bool available) override;
  void setDesktopPlaces(bool places) override;
  void setOnShownChange(std::function<void()> callback) override {
    onShownChange_ = std::move(callback);
  }
  bool isDetached() const { return detached_; }

  // Where the card (the panel without its shadow) opens for a click at
  // `anchor` (global coordinates): below it, or above when there is no room
  // below; then moved inside `area`. With `clearBars` (the screen reports no
  // panels of its own, so `area` is the whole screen), a click near the top or
  // bottom edge is taken to be in the middle of a bar there, and the card
  // opens clear of it.
  static QPoint placement(QPoint anchor, QSize size, QRect area, bool* above = nullptr,
                          bool clearBars = false);
  // The tallest card that fits beside `anchor` (below or above it, bars
  // cleared as placement() clears them) inside `area`.
  static int room(QPoint anchor, QRect area, bool clearBars = false);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onShownChange_;
  void reposition();
  void updateHole();
  void moveOnSway();
  bool useOverlay();
  void grab();
  void setMode(bool detached);
  // The desktop places this window and gives it the keyboard (GNOME under
  // XWayland, with the tile there).
  bool managedUnderXWayland() const;
  int shadowMargin() const;

  PopoverBehavior behavior_ = PopoverBehavior::applicationDefined;
  bool animates_ = true;
  Appearance appearance_ = Appearance::aqua;
  // Declared before the controller, so that they outlive the view it owns:
  // the view's destructor hides it, and hiding closes the overlay.
  std::unique_ptr<wayland::OverlaySurface> overlay_;
  std::unique_ptr<wayland::SwayIpc> sway_;
  std::shared_ptr<ViewController> controller_;
  QPointer<QQuickView> view_;
  QTimer* focusCheck_ = nullptr;
  QPoint wanted_;
  int moves_ = 0;
  int openings_ = 0;
  QPoint anchor_;
  bool detached_ = false;
  bool desktopPlaces_ = false;
  // The native window is a managed one (detached, or placed by the shell).
  bool managed_ = false;
  int grabAttempts_ = 0;
  std::chrono::steady_clock::time_point closedByOutsideClickAt_;
  std::chrono::steady_clock::time_point focusedAt_;
};

}  // namespace appkit::qt
