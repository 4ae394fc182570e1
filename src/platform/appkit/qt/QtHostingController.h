// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A view controller whose view is a QML scene in its own QQuickView. Main
// thread.

#include <QQuickView>
#include <memory>

#include "platform/appkit/Popover.h"

namespace appkit::qt {

class QtHostingController final : public ViewController {
 public:
  QtHostingController();
  ~QtHostingController() override;

  void setSizingOptions(SizingOptions options) override;
  Window* window() override;

  // The scene's window; the caller sets its source and context.
  QQuickView& view() { return *view_; }

 private:
  class KeyWindow;
  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<KeyWindow> window_;
};

}  // namespace appkit::qt
