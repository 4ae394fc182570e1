#include "platform/appkit/qt/QtMenu.h"

#include <QAction>
#include <QMenu>

namespace appkit::qt {

void populateMenu(QMenu& menu, const std::vector<MenuItem>& items, const MenuStyle& style) {
  menu.clear();
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator:
        menu.addSeparator();
        break;
      case MenuItem::Kind::submenu: {
        QMenu* submenu = menu.addMenu(QString::fromStdString(item.title));
        submenu->setEnabled(item.enabled);
        submenu->setPalette(menu.palette());
        populateMenu(*submenu, item.items, style);
        break;
      }
      case MenuItem::Kind::action: {
        QAction* action = menu.addAction(QString::fromStdString(item.title));
        action->setEnabled(item.enabled);
        if (item.mark != MenuItem::Mark::none) {
          if (style.marks == MenuStyle::Marks::checkable) {
            action->setCheckable(true);
            action->setChecked(item.mark == MenuItem::Mark::checked);
          } else if (item.mark == MenuItem::Mark::checked) {
            action->setIcon(style.checkIcon);
          }
        }
        if (item.action) {
          QObject::connect(action, &QAction::triggered, &menu, [callback = item.action] { callback(); });
        }
        break;
      }
    }
  }
}

}  // namespace appkit::qt
