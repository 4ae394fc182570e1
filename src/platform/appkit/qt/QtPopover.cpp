// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/QtPopover.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainterPath>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "platform/appkit/qt/QtHostingController.h"
#include "platform/appkit/wayland/OverlaySurface.h"
#include "platform/appkit/wayland/SwayIpc.h"

// QT_LOGGING_RULES="thrummer.popover.debug=true" shows why the popover
// opened and closed.
Q_LOGGING_CATEGORY(lcPopover, "thrummer.popover", QtWarningMsg)

namespace appkit::qt {

namespace {

constexpr int kGapToPointer = 6;
// A click this close to the top or bottom edge is taken to be in a bar there.
constexpr int kBarReach = 48;
constexpr int kShadowMargin = 12;
constexpr int kCornerRadius = 10;

// Headless platforms (tests, the self-test's picture) can neither raise nor
// grab; asking only fills the log with warnings.
bool windowingPlatform() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

bool isX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// An X11 client of a Wayland compositor: XWayland.
bool isXWayland() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return isX11() && wayland && *wayland;
}

// Whether translucent pixels reach the screen as such: always on Wayland
// (XWayland's windows included: the compositor blends them), on X11 only while
// a compositing manager owns its selection.
bool translucencyAvailable() {
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
  if (!isX11()) return false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  const QByteArray name = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
  if (!atom) return false;
  bool owned = false;
  if (atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
  }
  std::free(atom);
  return owned;
}

// The card's rounded outline as a window shape, for X11 without a compositor,
// where transparent corners would show black.
QRegion roundedShape(QRect rect) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect), kCornerRadius, kCornerRadius);
  return QRegion(path.toFillPolygon().toPolygon());
}

// A press outside the popover that lands on the tray icon closes the popover;
// some trays still deliver that click as an activation, which would reopen it.
constexpr auto kReopenGuard = std::chrono::milliseconds(300);
// Focus moves between our own windows (the panel, its native menus) through
// a moment of none; only a lasting loss closes the popover.
constexpr int kFocusSettleMs = 150;
constexpr auto kFocusHeld = std::chrono::milliseconds(300);
constexpr int kGrabAttempts = 20;
constexpr int kGrabRetryMs = 50;
// How long opening waits for the compositor to show the overlay and say
// where the pointer is (a local round trip or two; a frame at most).
constexpr auto kOverlayWait = std::chrono::milliseconds(150);
// How often one opening puts the panel back where it belongs on sway.
constexpr int kSwayMoves = 8;

}  // namespace

QtPopover::QtPopover() {
  focusCheck_ = new QTimer(this);
  focusCheck_->setSingleShot(true);
  focusCheck_->setInterval(kFocusSettleMs);
  connect(focusCheck_, &QTimer::timeout, this, [this] {
    if (isShown() && !detached_ && behavior_ != PopoverBehavior::applicationDefined &&
        !QGuiApplication::focusWindow()) {
      qCDebug(lcPopover) << "closing: the focus went to another application";
      performClose(nullptr);
    }
  });
}

QtPopover::~QtPopover() {
  if (view_) view_->removeEventFilter(this);
}

bool QtPopover::useOverlay() {
  if (!isXWayland() || !windowingPlatform()) return false;
  if (!overlay_) {
    overlay_ = std::make_unique<wayland::OverlaySurface>();
    overlay_->onPress = [this](QPoint at) {
      qCDebug(lcPopover) << "closing: a press outside on the overlay at" << at;
      performClose(nullptr);
      closedByOutsideClickAt_ = std::chrono::steady_clock::now();
    };
  }
  return overlay_->available();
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
  view_->setTitle(QGuiApplication::applicationDisplayName());
  setMode(false);
  view_->installEventFilter(this);
  // The panel grows when its bands unfold: keep it inside the screen.
  connect(view_, &QWindow::heightChanged, this, [this] { reposition(); });
  connect(view_, &QWindow::widthChanged, this, [this] { reposition(); });
  // Where the compositor really put it is where presses must pass.
  connect(view_, &QWindow::xChanged, this, [this] { updateHole(); });
  connect(view_, &QWindow::yChanged, this, [this] { updateHole(); });
  // The panel may hide itself (Escape); never keep the pointer grabbed then.
  // The window is taken as a QWindow: the view hides itself from ~QWindow too,
  // when it is no longer a QQuickView.
  QWindow* window = view_;
  connect(view_, &QWindow::visibleChanged, this, [this, window](bool visible) {
    qCDebug(lcPopover) << (visible ? "shown" : "hidden");
    if (!visible && overlay_) overlay_->close();
    if (!visible && windowingPlatform()) {
      window->setMouseGrabEnabled(false);
      window->setKeyboardGrabEnabled(false);
    }
    if (onShownChange_) onShownChange_();
  });
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    if (!view_ || !view_->isVisible() || detached_) return;
    // A native menu opened from the panel takes the grabs; take them back
    // once focus returns to the panel.
    if (focus == view_ && windowingPlatform() && !managed_ && !(overlay_ && overlay_->isOpen())) {
      grabAttempts_ = 0;
      grab();
    }
    const auto now = std::chrono::steady_clock::now();
    qCDebug(lcPopover) << "focus window" << focus;
    if (focus == view_) focusedAt_ = now;
    // Another application took the focus (a click on its window, a window
    // manager's shortcut): close, unless one of ours takes it meanwhile. A
    // focus taken back at once is the compositor's, not the user's. On X11
    // (XWayland included) the grabs decide instead: the keyboard is ours
    // while they hold, outside presses come to us, and X11 focus flickers
    // while a grab is taken. Under XWayland with the overlay there are no
    // grabs, and the focus is the compositor's to give and take.
    const bool grabsDecide = isX11() && !managed_ && !(overlay_ && overlay_->isOpen());
    if (!focus && !grabsDecide && now - focusedAt_ >= kFocusHeld) focusCheck_->start();
  });
}

int QtPopover::shadowMargin() const {
  QQuickItem* root = view_ ? view_->rootObject() : nullptr;
  return root ? root->property("shadowMargin").toInt() : 0;
}

void QtPopover::setMode(bool detached) {
  // X11 cannot turn a window that was managed into an override-redirect one
  // (or back) reliably: start from a new native window.
  const bool managed = detached || managedUnderXWayland();
  if ((detached != detached_ || managed != managed_) && view_->handle() && !view_->isVisible())
    view_->destroy();
  detached_ = detached;
  managed_ = managed;
  if (QQuickItem* root = view_->rootObject()) {
    root->setProperty("detached", detached);
    root->setProperty("shadowMargin", !detached && windowingPlatform() && translucencyAvailable()
                                          ? kShadowMargin
                                          : 0);
  }
  if (detached) {
    // A dialog: tiling compositors float it at its own size (sway floats
    // dialog-type X11 windows) instead of stretching a 320-point panel over
    // the whole output; stacking window managers frame it as any window.
    view_->setFlags(Qt::Dialog);
    view_->setMask(QRegion());
    return;
  }
  // Under XWayland an override-redirect window never holds the compositor's
  // keyboard focus (sway takes it straight back, KWin never gives it): a
  // dialog, which compositors float at its own size and focus when it maps.
  // Only where the overlay catches outside presses and tells where the click
  // was: elsewhere (GNOME has no layer shell) the override-redirect window
  // opens where it is put and its grabs see at least XWayland's presses.
  if (isXWayland() && useOverlay()) {
    view_->setFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                    Qt::NoDropShadowWindowHint);
    return;
  }
  // GNOME with Thrummer's tile: no layer shell, but the shell's extension
  // finds this window, puts it under the top bar and activates it, so Mutter
  // gives it the keyboard and its focus watch closes it. A utility window:
  // Mutter keeps those out of the overview's and Alt+Tab's lists.
  if (managedUnderXWayland()) {
    view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                    Qt::NoDropShadowWindowHint);
    return;
  }
  // A plain window type rather than Qt::Popup or Qt::Tool: accessibility
  // tools leave popups out, and XWayland compositors give the keyboard to
  // neither a popup menu nor a utility window (sway takes it straight back).
  // BypassWindowManagerHint makes it override-redirect on X11, so it opens
  // where it is put, undecorated and outside any task bar.
  view_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                  Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
}

bool QtPopover::managedUnderXWayland() const {
  return desktopPlaces_ && isXWayland() && windowingPlatform();
}

void QtPopover::setDesktopPlaces(bool places) {
  desktopPlaces_ = places;
  // The window's kind changes only while it is not shown; an open panel
  // changes at its next opening.
  if (view_ && !isShown() && !detached_) setMode(false);
}

void QtPopover::setTrayAvailable(bool available) {
  if (QQuickItem* root = view_ ? view_->rootObject() : nullptr)
    root->setProperty("trayMissing", !available);
}

bool QtPopover::isShown() const {
  return view_ && view_->isVisible();
}

void QtPopover::performClose(Sender /*sender*/) {
  if (!isShown()) return;
  qCDebug(lcPopover) << "closing";
  if (windowingPlatform()) {
    view_->setMouseGrabEnabled(false);
    view_->setKeyboardGrabEnabled(false);
  }
  if (overlay_) overlay_->close();
  if (sway_) sway_->cancel();
  view_->hide();
}

void QtPopover::show(Rect /*rect: trays do not say*/, StatusBarButton* button,
                     RectEdge /*preferredEdge*/) {
  if (!view_ || isShown()) return;
  if (std::chrono::steady_clock::now() - closedByOutsideClickAt_ < kReopenGuard) {
    qCDebug(lcPopover) << "not reopening: the click that closed it";
    return;
  }
  // Where the pointer is, when the compositor says so through the overlay:
  // that is where the user just clicked, whatever the host sends (waybar
  // sends a position inside its own tray widget). Else the host's point,
  // else X11's idea of the pointer.
  std::optional<QPoint> pointer;
  if (behavior_ != PopoverBehavior::applicationDefined && useOverlay()) {
    if (const std::optional<QPoint> onOutput = overlay_->open(kOverlayWait)) {
      // The pointer's output, as XWayland lays it out: the screen where
      // sway places that output (XWayland names its screens otherwise, and
      // with several outputs of one size, the size does not tell), or that
      // XWayland names after it; else the screen of the output's size.
      QScreen* screen = nullptr;
      const QString name = overlay_->outputName();
      if (const std::optional<QPoint> at = wayland::SwayIpc::outputPosition(name))
        for (QScreen* candidate : QGuiApplication::screens())
          if (candidate->geometry().topLeft() == *at) screen = candidate;
      for (QScreen* candidate : QGuiApplication::screens())
        if (!screen && !name.isEmpty() && candidate->name() == name) screen = candidate;
      for (QScreen* candidate : QGuiApplication::screens())
        if (!screen && candidate->geometry().size() == overlay_->outputSize()) screen = candidate;
      if (!screen) screen = QGuiApplication::primaryScreen();
      qCDebug(lcPopover) << "the pointer is on" << name << "as screen"
                         << (screen ? screen->name() : QString()) << "at"
                         << (screen ? screen->geometry() : QRect());
      pointer = *onOutput + (screen ? screen->geometry().topLeft() : QPoint());
    }
  }
  const std::optional<Point> clicked = button ? button->activationPoint() : std::nullopt;
  anchor_ = pointer   ? *pointer
            : clicked ? QPoint(int(clicked->x), int(clicked->y))
                      : QCursor::pos();
  qCDebug(lcPopover) << "opening at" << anchor_
                     << (pointer   ? "the pointer, as the compositor tells it"
                         : clicked ? "where the tray says"
                                   : "the pointer");
  if (detached_ || managed_ != managedUnderXWayland()) setMode(false);
  // Focus counts from now: what the window had as a detached one is past.
  focusedAt_ = std::chrono::steady_clock::now();
  reposition();
  view_->show();
  view_->requestActivate();
  if (!windowingPlatform()) return;
  moveOnSway();
  view_->raise();
  if (overlay_ && overlay_->isOpen()) {
    updateHole();
    return;
  }
  // The shell gives the keyboard: an X11 grab would only stand in its way.
  if (managed_) return;
  grabAttempts_ = 0;
  grab();
}

void QtPopover::moveOnSway() {
  if (!isXWayland() || !wayland::SwayIpc::available()) return;
  if (!sway_) sway_ = std::make_unique<wayland::SwayIpc>();
  moves_ = 0;
  sway_->moveWindow(quint32(view_->winId()), wanted_);
  // Qt's own geometry requests while the window maps can reach sway after
  // the move and centre it again, unseen by Qt: say it again meanwhile (a
  // move to where it is changes nothing).
  const int opening = ++openings_;
  for (const int ms : {100, 250, 500}) {
    QTimer::singleShot(ms, this, [this, opening] {
      if (opening == openings_ && isShown() && !detached_ && sway_)
        sway_->moveWindow(quint32(view_->winId()), wanted_);
    });
  }
}

void QtPopover::updateHole() {
  if (!isShown() || detached_) return;
  // sway centres a floating window again on each size or position request
  // the client makes (Qt makes some as the window maps): put it back.
  if (sway_ && view_->position() != wanted_ && moves_ < kSwayMoves) {
    ++moves_;
    sway_->moveWindow(quint32(view_->winId()), wanted_);
  }
  if (!overlay_ || !overlay_->isOpen()) return;
  QScreen* screen = view_->screen();
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
  const int margin = shadowMargin();
  overlay_->setHole(view_->geometry().translated(-origin).marginsRemoved(
      QMargins(margin, margin, margin, margin)));
}

void QtPopover::grab() {
  // The pointer grab shows outside clicks; the keyboard grab brings Escape
  // even where the compositor keeps X11 focus elsewhere (XWayland). An X
  // server refuses both until the window is mapped, which a compositor may
  // take a moment to do: try again shortly.
  if (!isShown() || detached_) return;
  const bool pointer = view_->setMouseGrabEnabled(true);
  const bool keyboard = view_->setKeyboardGrabEnabled(true);
  if ((!pointer || !keyboard) && ++grabAttempts_ < kGrabAttempts)
    QTimer::singleShot(kGrabRetryMs, this, [this] { grab(); });
}

void QtPopover::showDetached() {
  if (!view_) return;
  if (isShown() && detached_) {
    view_->requestActivate();
    return;
  }
  if (isShown()) performClose(nullptr);
  setMode(true);
  view_->show();
  view_->requestActivate();
}

int QtPopover::room(QPoint anchor, QRect area, bool clearBars) {
  int below = anchor.y() + kGapToPointer;
  int aboveEdge = anchor.y() - kGapToPointer;
  if (clearBars && anchor.y() - area.top() < kBarReach)
    below = std::max(below, area.top() + 2 * (anchor.y() - area.top()) + kGapToPointer);
  if (clearBars && area.bottom() - anchor.y() < kBarReach)
    aboveEdge =
        std::min(aboveEdge, area.bottom() - 2 * (area.bottom() - anchor.y()) - kGapToPointer);
  return std::clamp(std::max(area.bottom() + 1 - below, aboveEdge - area.top()), 0, area.height());
}

QPoint QtPopover::placement(QPoint anchor, QSize size, QRect area, bool* above, bool clearBars) {
  int x = anchor.x() - size.width() / 2;
  int below = anchor.y() + kGapToPointer;
  int over = anchor.y() - kGapToPointer - size.height();
  // A click in a bar: clear the bar, taking the click to be in its middle.
  if (clearBars && anchor.y() - area.top() < kBarReach)
    below = std::max(below, area.top() + 2 * (anchor.y() - area.top()) + kGapToPointer);
  if (clearBars && area.bottom() - anchor.y() < kBarReach)
    over = std::min(
        over, area.bottom() - 2 * (area.bottom() - anchor.y()) - kGapToPointer - size.height());
  int y = below;
  const bool goesAbove =
      y + size.height() > area.bottom() + 1 && anchor.y() - area.top() > area.bottom() - anchor.y();
  if (goesAbove) y = over;
  if (above) *above = goesAbove;
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  return {x, y};
}

void QtPopover::reposition() {
  if (!view_ || detached_) return;
  QScreen* screen = QGuiApplication::screenAt(anchor_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // Moving a shown window to another screen recreates it, hidden: only
  // while it is not shown.
  if (view_->screen() != screen && !view_->isVisible()) view_->setScreen(screen);
  const int margin = shadowMargin();
  const QRect area = screen->availableGeometry();
  const bool clearBars = area == screen->geometry();
  // A screen too small for the whole panel (a small output, a large scale):
  // the panel keeps to the room beside the click and scrolls. The view
  // follows its root's size at once.
  if (QQuickItem* root = view_->rootObject())
    root->setProperty("maximumHeight", room(anchor_, area, clearBars) + 2 * margin);
  const QSize card = view_->size() - QSize(2 * margin, 2 * margin);
  const QPoint at = placement(anchor_, card, area, nullptr, clearBars);
  // sway centres the dialog whatever it asks for, and again on each move the
  // client requests: once shown, only sway moves it.
  wanted_ = at - QPoint(margin, margin);
  const bool sway = isXWayland() && wayland::SwayIpc::available();
  if (!(sway && view_->isVisible())) view_->setPosition(wanted_);
  if (sway && view_->isVisible()) moveOnSway();
  if (isX11() && margin == 0) view_->setMask(roundedShape(QRect(QPoint(0, 0), view_->size())));
}

bool QtPopover::eventFilter(QObject* watched, QEvent* event) {
  // A key held from before the panel opened (or replayed by X11 as a repeat
  // when the panel takes the keyboard) must not close it at once.
  if (watched == view_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      static_cast<QKeyEvent*>(event)->isAutoRepeat())
    return true;
  if (watched != view_ || behavior_ == PopoverBehavior::applicationDefined || detached_)
    return QObject::eventFilter(watched, event);
  // Escape reaches the panel's own handler once the window has the focus; a
  // compositor that never gives it (XWayland without its choice) leaves the
  // scene without a focus item, and the key would be lost.
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !view_->activeFocusItem()) {
    performClose(nullptr);
    return true;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPointF at = press->position();
    if (at.x() < 0 || at.y() < 0 || at.x() >= view_->width() || at.y() >= view_->height()) {
      qCDebug(lcPopover) << "closing: a press outside at" << press->globalPosition();
      performClose(nullptr);
      closedByOutsideClickAt_ = std::chrono::steady_clock::now();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace appkit::qt
