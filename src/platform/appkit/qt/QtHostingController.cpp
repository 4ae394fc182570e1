// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/QtHostingController.h"

namespace appkit::qt {

// Shows a QML scene in an owned QQuickView, with KeyWindow passing focus requests to that same
// view, which must therefore outlive it.
class QtHostingController::KeyWindow final : public Window {
 public:
  explicit KeyWindow(QQuickView& view) : view_(view) {}
  // Without a window manager a popup only gets keyboard focus when asked.
  void makeKeyWindow() override { view_.requestActivate(); }

 private:
  QQuickView& view_;
};

QtHostingController::QtHostingController()
    : view_(std::make_unique<QQuickView>()), window_(std::make_unique<KeyWindow>(*view_)) {
  view_->setColor(Qt::transparent);
}

// Defined here because unique_ptr needs the complete KeyWindow to delete it.
QtHostingController::~QtHostingController() = default;

void QtHostingController::setSizingOptions(SizingOptions options) {
  // Either the scene's root sets the window's size, or the window sets the root's.
  view_->setResizeMode(options == SizingOptions::preferredContentSize
                           ? QQuickView::SizeViewToRootObject
                           : QQuickView::SizeRootObjectToView);
}

Window* QtHostingController::window() {
  return window_.get();
}

}  // namespace appkit::qt
