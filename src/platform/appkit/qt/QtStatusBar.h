// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status bar as a StatusNotifierItem of our own (qt/StatusNotifierItem.h)
// with a dbusmenu context menu. The item is exported whenever there is a
// session bus and a windowing platform, and registers with every tray host
// that appears; without a bus (or headless) the item has no button. Main
// thread, after the QApplication exists.

#include <QColor>
#include <QString>
#include <memory>

#include "platform/appkit/StatusBar.h"

namespace appkit::qt {

class QtStatusBar final : public StatusBar {
 public:
  std::unique_ptr<StatusItem> statusItem(double length) override;
};

// The colour template images are drawn in for the tray: the desktop palette's
// text colour where the desktop provides one (Plasma), else a light grey; a
// contrasting halo keeps either visible on the other kind of panel.
QColor templateTint();

// The icon-theme directory holding `iconName` (hicolor layout) next to the
// program, for the item's IconThemePath; empty when the icon is not there
// (an installed theme then serves it).
QString iconThemeDirectory(const QString& iconName);

}  // namespace appkit::qt
