// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A transparent surface over a whole output, above every window and bar, for
// as long as the panel is open on a Wayland compositor that offers the wlr
// layer shell (sway, KWin). The panel itself is an XWayland window, which
// never learns of a press on a Wayland surface; this surface catches every
// press outside the panel (its input region is the output minus the panel)
// and reports it, and the pointer's entry into it tells where the pointer is,
// which is where the user just clicked the tray icon. It takes no keyboard:
// the panel keeps that.
//
// Its own connection to the compositor (the program itself may run on xcb),
// read from the Qt event loop. It is one surface per output, as a press on
// any output must close the panel and the pointer may be on any of them.
// Coordinates are the pointer's output's logical ones, origin at its
// top-left corner. Main thread.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace appkit::wayland {

class OverlaySurface final : public QObject {
 public:
  OverlaySurface();
  ~OverlaySurface() override;
  OverlaySurface(const OverlaySurface&) = delete;
  OverlaySurface& operator=(const OverlaySurface&) = delete;

  // Whether the session's compositor offers what the overlay needs
  // (WAYLAND_DISPLAY reachable, zwlr_layer_shell_v1, wl_shm, a pointer).
  // Connects on first use.
  bool available();

  // Shows the overlay and waits (at most `wait`) until the compositor has
  // sized it and the pointer is known. Returns the pointer position, if the
  // compositor told it in time. The overlay covers the output at first; call
  // setHole() with the panel's rectangle once it is placed.
  std::optional<QPoint> open(std::chrono::milliseconds wait);
  void close();
  bool isOpen() const;
  // The logical size and the name of the output the pointer was on when it
  // opened (the first output while the pointer is unknown).
  QSize outputSize() const;
  QString outputName() const;
  // Presses inside `hole`, on that output, pass through to whatever lies
  // below (the panel).
  void setHole(QRect hole);

  // A button pressed on the overlay, with the pointer's position.
  std::function<void(QPoint)> onPress;

 private:
  struct Connection;
  void readEvents();
  std::unique_ptr<Connection> wl_;
};

}  // namespace appkit::wayland
