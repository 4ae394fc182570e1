// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/QtMenu.h"

#include <QAction>
#include <QMenu>

namespace appkit::qt {

namespace {

// Whether `menu` already has one action of the right kind per item, submenus
// included, so the actions can be updated where they are.
bool sameShape(const QMenu& menu, const std::vector<MenuItem>& items) {
  const QList<QAction*> actions = menu.actions();
  // Equal counts keep items[i] in range, both here and later in update.
  if (actions.size() != qsizetype(items.size())) return false;
  for (qsizetype i = 0; i < actions.size(); ++i) {
    const MenuItem& item = items[std::size_t(i)];
    QAction* action = actions[i];
    switch (item.kind) {
      case MenuItem::Kind::separator:
        if (!action->isSeparator()) return false;
        break;
      case MenuItem::Kind::submenu:
        // Checked all the way down, because update follows action->menu() without testing it for
        // null.
        if (!action->menu() || !sameShape(*action->menu(), item.items)) return false;
        break;
      case MenuItem::Kind::action:
        // Differences in title, mark or enabled state do not matter here; those are what update
        // rewrites.
        if (action->isSeparator() || action->menu()) return false;
        break;
    }
  }
  return true;
}

// Writes each property even when it is off, because a reused action still carries the state of its
// previous item.
void configure(QMenu& menu, QAction* action, const MenuItem& item, const MenuStyle& style) {
  action->setText(QString::fromStdString(item.title));
  action->setEnabled(item.enabled);
  const bool checkable =
      item.mark != MenuItem::Mark::none && style.marks == MenuStyle::Marks::checkable;
  // An item with Mark::none stays plain, while an unchecked one remains checkable without a tick.
  action->setCheckable(checkable);
  action->setChecked(checkable && item.mark == MenuItem::Mark::checked);
  const bool icon = style.marks == MenuStyle::Marks::icon && item.mark == MenuItem::Mark::checked;
  // The null icon removes a tick left by an earlier update.
  action->setIcon(icon ? style.checkIcon : QIcon());
  // Must come before the new connection: otherwise one trigger would run both the old and the new
  // callback. The null receiver makes it drop each connection to this signal, whoever made it.
  QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
  if (item.action)
    QObject::connect(action, &QAction::triggered, &menu, [callback = item.action] { callback(); });
}

// Relies on sameShape having accepted these very items; it indexes them without checks and leaves
// separators alone.
void update(QMenu& menu, const std::vector<MenuItem>& items, const MenuStyle& style) {
  const QList<QAction*> actions = menu.actions();
  for (qsizetype i = 0; i < actions.size(); ++i) {
    const MenuItem& item = items[std::size_t(i)];
    QAction* action = actions[i];
    if (item.kind == MenuItem::Kind::submenu) {
      action->setText(QString::fromStdString(item.title));
      action->menu()->setEnabled(item.enabled);
      update(*action->menu(), item.items, style);
    } else if (item.kind == MenuItem::Kind::action) {
      configure(menu, action, item, style);
    }
  }
}

}  // namespace

void populateMenu(QMenu& menu, const std::vector<MenuItem>& items, const MenuStyle& style) {
  // Updating in place keeps each entry's identity, which a desktop showing
  // the menu over D-Bus (dbusmenu ids) relies on between layout updates.
  if (!menu.actions().isEmpty() && sameShape(menu, items)) {
    update(menu, items, style);
    return;
  }
  // Deletes the actions the menu owns, so QAction pointers kept from an earlier fill go stale.
  menu.clear();
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator:
        menu.addSeparator();
        break;
      case MenuItem::Kind::submenu: {
        QMenu* submenu = menu.addMenu(QString::fromStdString(item.title));
        submenu->setEnabled(item.enabled);
        // Passed on at each level of the recursion, so nested submenus get the top menu's palette
        // too.
        submenu->setPalette(menu.palette());
        // A new submenu has no actions yet, so this call takes the refill path.
        populateMenu(*submenu, item.items, style);
        break;
      }
      case MenuItem::Kind::action: {
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        // A new action starts unmarked and without an icon, so only marks that are present need
        // setting, unlike in configure.
        if (item.mark != MenuItem::Mark::none) {
          if (style.marks == MenuStyle::Marks::checkable) {
            action->setCheckable(true);
            action->setChecked(item.mark == MenuItem::Mark::checked);
          } else if (item.mark == MenuItem::Mark::checked) {
            action->setIcon(style.checkIcon);
          }
        }
        if (item.action) {
          // The lambda holds its own copy of the callback, so items may go away after this call;
          // the connection ends with the menu.
          QObject::connect(action, &QAction::triggered, &menu,
                           [callback = item.action] { callback(); });
        }
        break;
      }
    }
  }
}

}  // namespace appkit::qt
