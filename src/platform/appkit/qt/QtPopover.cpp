#include "platform/appkit/qt/QtPopover.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickView>
#include <QScreen>
#include <algorithm>

#include "platform/appkit/qt/QtHostingController.h"

namespace appkit::qt {

namespace {

constexpr int kGapToPointer = 6;

// Headless platforms (tests, the self-test's picture) can neither raise nor
// grab; asking only fills the log with warnings.
bool windowingPlatform() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}
// A press outside the popover that lands on the tray icon closes the popover;
// some trays still deliver that click as an activation, which would reopen it.
constexpr auto kReopenGuard = std::chrono::milliseconds(300);

}  // namespace

QtPopover::QtPopover() = default;

QtPopover::~QtPopover() {
  if (view_) view_->removeEventFilter(this);
}

void QtPopover::setContentViewController(std::shared_ptr<ViewController> controller) {
  if (view_) {
    view_->removeEventFilter(this);
    view_->hide();
  }
  controller_ = std::move(controller);
  view_ = nullptr;
  auto* hosting = dynamic_cast<QtHostingController*>(controller_.get());
  if (!hosting) return;
  view_ = &hosting->view();
  view_->setFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  view_->installEventFilter(this);
  // The panel grows when its bands unfold: keep it inside the screen.
  connect(view_, &QWindow::heightChanged, this, [this] { reposition(); });
  connect(view_, &QWindow::widthChanged, this, [this] { reposition(); });
  // The panel may hide itself (Escape); never keep the pointer grabbed then.
  connect(view_, &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible && view_ && windowingPlatform()) view_->setMouseGrabEnabled(false);
  });
  // A native menu opened from the panel takes the pointer grab; take it back
  // once focus returns to the panel.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    if (view_ && view_->isVisible() && focus == view_ && windowingPlatform())
      view_->setMouseGrabEnabled(true);
  });
}

bool QtPopover::isShown() const {
  return view_ && view_->isVisible();
}

void QtPopover::performClose(Sender /*sender*/) {
  if (!isShown()) return;
  if (windowingPlatform()) view_->setMouseGrabEnabled(false);
  view_->hide();
}

void QtPopover::show(Rect /*rect*/, StatusBarButton* /*button*/, RectEdge /*preferredEdge*/) {
  if (!view_ || isShown()) return;
  if (std::chrono::steady_clock::now() - closedByOutsideClickAt_ < kReopenGuard) return;
  anchor_ = QCursor::pos();
  reposition();
  view_->show();
  view_->requestActivate();
  if (windowingPlatform()) {
    view_->raise();
    view_->setMouseGrabEnabled(true);
  }
}

QPoint QtPopover::placement(QPoint anchor, QSize size, QRect area, bool* above) {
  int x = anchor.x() - size.width() / 2;
  int y = anchor.y() + kGapToPointer;
  const bool goesAbove =
      y + size.height() > area.bottom() + 1 && anchor.y() - area.top() > area.bottom() - anchor.y();
  if (goesAbove) y = anchor.y() - kGapToPointer - size.height();
  if (above) *above = goesAbove;
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  return {x, y};
}

void QtPopover::reposition() {
  if (!view_) return;
  QScreen* screen = QGuiApplication::screenAt(anchor_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  view_->setScreen(screen);
  view_->setPosition(placement(anchor_, view_->size(), screen->availableGeometry()));
}

bool QtPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || behavior_ == PopoverBehavior::applicationDefined)
    return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPointF at = press->position();
    if (at.x() < 0 || at.y() < 0 || at.x() >= view_->width() || at.y() >= view_->height()) {
      performClose(nullptr);
      closedByOutsideClickAt_ = std::chrono::steady_clock::now();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace appkit::qt
