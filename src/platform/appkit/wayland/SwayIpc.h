// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Moves one of our XWayland windows on sway, through its IPC socket
// ($SWAYSOCK): sway centres every floating window it maps and ignores the
// position the client asks for, so the panel would open in the middle of the
// output. Asynchronous: sway knows the window only once it has mapped it, so
// the command is repeated for a moment until sway finds the window. Main
// thread.

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <optional>

class QLocalSocket;
class QTimer;

namespace appkit::wayland {

class SwayIpc final : public QObject {
 public:
  SwayIpc();
  ~SwayIpc() override;

  // Whether this is a sway session ($SWAYSOCK names a socket).
  static bool available();

  // Moves the X11 window `xid` (floating) so that its top-left corner is at
  // `at`, in sway's layout coordinates (XWayland's); replaces any move that
  // has not been made yet.
  void moveWindow(quint32 xid, QPoint at);
  // Where sway lays out the output of that name (its top-left corner, in
  // the layout coordinates XWayland's screens use), asked and answered at
  // once; nothing when sway does not answer within a moment.
  static std::optional<QPoint> outputPosition(const QString& name);
  void cancel();

 private:
  void send();
  void readReply();

  QLocalSocket* socket_ = nullptr;
  QTimer* retry_ = nullptr;
  QByteArray pending_;
  QByteArray reply_;
  int attempts_ = 0;
};

}  // namespace appkit::wayland
