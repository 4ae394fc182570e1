// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/QtStatusBar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/appkit/Image.h"
#include "platform/appkit/qt/QtImage.h"
#include "platform/appkit/qt/QtMenu.h"
#include "platform/appkit/qt/StatusNotifierItem.h"
#include "thrummer/BuildConfig.h"

namespace appkit::qt {

QColor templateTint() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
    return QGuiApplication::palette().color(QPalette::WindowText);
  return QColor(242, 242, 242);
}

QString iconThemeDirectory(const QString& iconName) {
  if (iconName.isEmpty()) return {};
  // Installed beside the program (prefix/bin and prefix/share), or the build
  // tree's copy; elsewhere the desktop's own theme search finds them.
  const QDir bin(QCoreApplication::applicationDirPath());
  for (const QString& candidate : {bin.filePath(QStringLiteral("../share/icons")),
                                   bin.filePath(QStringLiteral("../data/icons"))}) {
    const QString path = QDir::cleanPath(candidate);
    if (QFileInfo::exists(path + QStringLiteral("/hicolor/symbolic/apps/") + iconName +
                          QStringLiteral(".svg")))
      return path;
  }
  return {};
}

namespace {

// Where GNOME Shell shows status icons: the right end of its top bar. The
// panel opens there from the tray menu before any double click has said
// where the icon is; under Wayland the pointer's last X11 position, the
// other fallback, is wherever it last crossed an X11 window.
std::optional<Point> topBarStatusArea() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!desktop || std::string_view(desktop).find("GNOME") == std::string_view::npos || !screen)
    return std::nullopt;
  const QRect area = screen->geometry();
  constexpr int kBarMiddle = 16;
  return Point{double(area.right() - kBarMiddle), double(area.top() + kBarMiddle)};
}

// Headless platforms have no desktop, so no tray to show an item in.
bool windowingPlatform() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

class QtStatusBarButton final : public StatusBarButton {
 public:
  explicit QtStatusBarButton(StatusNotifierItem& item) : item_(item) {
    item_.onActivate = [this](QPoint at) {
      activatedAt_ = at;
      if (action_) action_(this);
    };
    item_.onSecondaryActivate = [this](QPoint) {
      if (secondary_) secondary_();
    };
    item_.onScroll = [this](double notchesUp, Qt::Orientation) { wheel(notchesUp); };
  }
  ~QtStatusBarButton() override {
    item_.onActivate = nullptr;
    item_.onSecondaryActivate = nullptr;
    item_.onScroll = nullptr;
  }

  void setImage(std::shared_ptr<const Image> image) override {
    image_ = std::move(image);
    if (!image_) {
      item_.setIcon({}, {});
      return;
    }
    const QString name = QString::fromStdString(image_->name());
    if (!name.isEmpty() && !themePathSet_) {
      item_.setIconThemePath(iconThemeDirectory(name));
      themePathSet_ = true;
    }
    item_.setIcon(name, trayPixmaps(*image_, templateTint()));
  }
  void setAction(Action action) override { action_ = std::move(action); }
  void setToolTip(const std::string& toolTip) override {
    title_ = QString::fromStdString(toolTip);
    item_.setToolTip(title_, detail_);
  }
  void setToolTipDetail(const std::string& detail) override {
    detail_ = QString::fromStdString(detail);
    item_.setToolTip(title_, detail_);
  }
  void setToolTipHidden(bool hidden) override { item_.setToolTipHidden(hidden); }
  void setSecondaryAction(std::function<void()> action) override { secondary_ = std::move(action); }
  void setScrollAction(std::function<void(int)> action) override { scroll_ = std::move(action); }
  // Trays do not say where their icons are.
  Rect bounds() const override { return Rect{}; }
  std::optional<Point> activationPoint() const override {
    // (0, 0) is what hosts send when they do not know.
    if (!activatedAt_ || activatedAt_->isNull()) return topBarStatusArea();
    return Point{double(activatedAt_->x()), double(activatedAt_->y())};
  }

 private:
  StatusNotifierItem& item_;
  std::shared_ptr<const Image> image_;
  bool themePathSet_ = false;
  Action action_;
  std::function<void()> secondary_;
  std::function<void(int)> scroll_;
  QString title_;
  QString detail_;
  std::optional<QPoint> activatedAt_;
  // Smooth scrolling sends parts of a notch; they add up to whole ones.
  double wheelRest_ = 0;

  void wheel(double notchesUp) {
    // A turn the other way starts afresh.
    if (wheelRest_ * notchesUp < 0) wheelRest_ = 0;
    wheelRest_ += notchesUp;
    const double whole = std::trunc(wheelRest_ + (wheelRest_ > 0 ? 1e-9 : -1e-9));
    if (whole == 0) return;
    wheelRest_ -= whole;
    if (scroll_) scroll_(int(whole));
  }
};

class QtStatusItem final : public StatusItem {
 public:
  QtStatusItem() {
    if (!windowingPlatform()) return;
    item_ = std::make_unique<StatusNotifierItem>(QString::fromUtf8(thrummer::build::kAppId),
                                                 QGuiApplication::applicationDisplayName());
    if (!item_->isExported()) {
      item_.reset();
      return;
    }
    button_ = std::make_unique<QtStatusBarButton>(*item_);
    item_->onRegistrationChange = [this] {
      if (onTrayChange_) onTrayChange_();
    };
    // The host reads the entries right after: a menu set meanwhile goes out
    // now rather than after the queued rebuild.
    item_->onMenuAboutToShow = [this] {
      if (menuWillOpen_) menuWillOpen_();
      flushMenu();
    };
    // A host that shows no menu of its own asks the item to.
    item_->onContextMenu = [this](QPoint at) {
      if (menuWillOpen_) menuWillOpen_();
      if (!menu_) menu_ = std::make_unique<QMenu>();
      populateMenu(*menu_, items_);
      menu_->popup(at);
    };
  }
  ~QtStatusItem() override {
    button_.reset();
    if (item_) item_->onRegistrationChange = nullptr;
  }

  StatusBarButton* button() override { return button_.get(); }

  void setMenu(std::vector<MenuItem> items) override {
    if (!item_) return;
    items_ = std::move(items);
    // An action of the current menu may be what asks for the new one: rebuild
    // after it has returned, once per burst of changes.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, item_.get(), [this] { flushMenu(); });
  }
  void setMenuWillOpen(std::function<void()> callback) override {
    menuWillOpen_ = std::move(callback);
  }

  bool isInTray() const override { return item_ && item_->isRegistered(); }
  void setPassive(bool passive) override {
    if (item_) item_->setPassive(passive);
  }
  void setOnTrayChange(std::function<void()> callback) override {
    onTrayChange_ = std::move(callback);
  }

 private:
  void flushMenu() {
    if (!rebuildQueued_) return;
    rebuildQueued_ = false;
    item_->setMenu(items_);
  }

  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<QtStatusBarButton> button_;
  std::unique_ptr<QMenu> menu_;
  std::vector<MenuItem> items_;
  bool rebuildQueued_ = false;
  std::function<void()> onTrayChange_;
  std::function<void()> menuWillOpen_;
};

}  // namespace

std::unique_ptr<StatusItem> QtStatusBar::statusItem(
    double /*length: trays size items themselves*/) {
  return std::make_unique<QtStatusItem>();
}

}  // namespace appkit::qt
