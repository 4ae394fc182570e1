#pragma once
// The popover as a frameless Qt::Popup window: the hosting controller's
// QQuickView, anchored at the pointer (trays do not report where their icons
// are), kept inside the screen's available area. Transient: an outside click
// (seen through a mouse grab) or Escape closes it. Main thread.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <chrono>
#include <memory>

#include "platform/appkit/Popover.h"

class QQuickView;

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

  // Where the popover opens for a pointer at `anchor` (global coordinates):
  // below it, or above when there is no room below; then moved inside `area`.
  static QPoint placement(QPoint anchor, QSize size, QRect area, bool* above = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reposition();

  PopoverBehavior behavior_ = PopoverBehavior::applicationDefined;
  bool animates_ = true;
  Appearance appearance_ = Appearance::aqua;
  std::shared_ptr<ViewController> controller_;
  QPointer<QQuickView> view_;
  QPoint anchor_;
  std::chrono::steady_clock::time_point closedByOutsideClickAt_;
};

}  // namespace appkit::qt
