#include "platform/appkit/qt/QtStatusBar.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <string_view>

#include "platform/appkit/Image.h"
#include "platform/appkit/qt/QtImage.h"
#include "platform/appkit/qt/QtMenu.h"

namespace appkit::qt {

QColor templateTint() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
    return QGuiApplication::palette().color(QPalette::WindowText);
  return Qt::white;
}

namespace {

class QtStatusBarButton final : public StatusBarButton {
 public:
  explicit QtStatusBarButton(QSystemTrayIcon& tray) : tray_(tray) {
    connection_ = QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                                   [this](QSystemTrayIcon::ActivationReason reason) {
                                     // Trigger is the primary click; the context menu has its
                                     // own reason and is shown by the desktop.
                                     if (reason == QSystemTrayIcon::Trigger && action_)
                                       action_(this);
                                   });
  }
  ~QtStatusBarButton() override { QObject::disconnect(connection_); }

  void setImage(std::shared_ptr<const Image> image) override {
    image_ = std::move(image);
    tray_.setIcon(image_ ? icon(*image_, templateTint()) : QIcon());
    // Shown once it has something to show.
    if (!tray_.isVisible()) tray_.show();
  }
  void setAction(Action action) override { action_ = std::move(action); }
  void setToolTip(const std::string& toolTip) override {
    tray_.setToolTip(QString::fromStdString(toolTip));
  }
  Rect bounds() const override {
    const QRect r = tray_.geometry();
    return Rect{{0, 0}, {double(r.width()), double(r.height())}};
  }

 private:
  QSystemTrayIcon& tray_;
  QMetaObject::Connection connection_;
  std::shared_ptr<const Image> image_;
  Action action_;
};

class QtStatusItem final : public StatusItem {
 public:
  QtStatusItem() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = std::make_unique<QSystemTrayIcon>();
    button_ = std::make_unique<QtStatusBarButton>(*tray_);
    menu_ = std::make_unique<QMenu>();
    tray_->setContextMenu(menu_.get());
  }
  ~QtStatusItem() override {
    button_.reset();
    if (tray_) {
      tray_->hide();
      tray_->setContextMenu(nullptr);
    }
  }

  StatusBarButton* button() override { return button_.get(); }

  void setMenu(std::vector<MenuItem> items) override {
    if (!menu_) return;
    pending_ = std::move(items);
    // An action of the current menu may be what asks for the new one: rebuild
    // after it has returned, once per burst of changes.
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, menu_.get(), [this] {
      rebuildQueued_ = false;
      populateMenu(*menu_, pending_);
    });
  }

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QtStatusBarButton> button_;
  std::unique_ptr<QMenu> menu_;
  std::vector<MenuItem> pending_;
  bool rebuildQueued_ = false;
};

}  // namespace

std::unique_ptr<StatusItem> QtStatusBar::statusItem(
    double /*length: trays size items themselves*/) {
  return std::make_unique<QtStatusItem>();
}

}  // namespace appkit::qt
