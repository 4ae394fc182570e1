#pragma once
// The status bar on QSystemTrayIcon: a StatusNotifierItem over D-Bus (or an
// XEmbed icon) with a dbusmenu context menu. Without a tray on the desktop the
// item has no button. Main thread, after the QApplication exists.

#include <QColor>
#include <memory>

#include "platform/appkit/StatusBar.h"

namespace appkit::qt {

class QtStatusBar final : public StatusBar {
 public:
  std::unique_ptr<StatusItem> statusItem(double length) override;
};

// The colour template images are tinted to: the desktop palette's text colour
// where the desktop provides one (Plasma), else white, which suits the dark
// panels most trays sit on.
QColor templateTint();

}  // namespace appkit::qt
