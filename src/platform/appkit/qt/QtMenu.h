// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builds a QMenu from appkit::MenuItem values.

#include <QIcon>
#include <vector>

#include "platform/appkit/StatusBar.h"

class QMenu;

namespace appkit::qt {

// How check marks are drawn: as checkable actions (the desktop draws them,
// also over dbusmenu), or as an icon on marked items only, which leaves
// unmarked items plain.
struct MenuStyle {
  enum class Marks { checkable, icon } marks = Marks::checkable;
  QIcon checkIcon;
};

// Makes `menu` show `items`: its actions are updated in place when it already
// has entries of the same kinds, else it is cleared and refilled. The actions
// call the items' actions when triggered.
void populateMenu(QMenu& menu, const std::vector<MenuItem>& items, const MenuStyle& style = {});

}  // namespace appkit::qt
