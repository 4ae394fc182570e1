// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The popover as a frameless, undecorated tool window: the hosting
// controller's QQuickView, placed next to where the tray was clicked (the
// host's Activate(x, y), else the pointer), kept inside the screen's available
// area. On X11, XWayland included, it bypasses the window manager
// (override-redirect), so it opens exactly there. Transient: Escape, an
// outside click (seen through a pointer grab) and the loss of focus to
// another application close it. Without a tray it opens as an ordinary window
// instead. Main thread.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <chrono>
#include <memory>

#include "platform/appkit/Popover.h"

class QQuickView;
class QTimer;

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
  bool isDetached() const { return detached_; }

  // Where the card (the panel without its shadow) opens for a click at
  // `anchor` (global coordinates): below it, or above when there is no room
  // below; then moved inside `area`. With `clearBars` (the screen reports no
  // panels of its own, so `area` is the whole screen), a click near the top or
  // bottom edge is taken to be in the middle of a bar there, and the card
  // opens clear of it.
  static QPoint placement(QPoint anchor, QSize size, QRect area, bool* above = nullptr,
                          bool clearBars = false);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reposition();
  void grab();
  void setMode(bool detached);
  int shadowMargin() const;

  PopoverBehavior behavior_ = PopoverBehavior::applicationDefined;
  bool animates_ = true;
  Appearance appearance_ = Appearance::aqua;
  std::shared_ptr<ViewController> controller_;
  QPointer<QQuickView> view_;
  QTimer* focusCheck_ = nullptr;
  QPoint anchor_;
  bool detached_ = false;
  int grabAttempts_ = 0;
  std::chrono::steady_clock::time_point closedByOutsideClickAt_;
  std::chrono::steady_clock::time_point focusedAt_;
};

}  // namespace appkit::qt
