// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/wayland/SwayIpc.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Talks to sway over its IPC socket, to look up where an output lies in the layout and to move an
// XWayland window by id. outputPosition() blocks on a socket of its own. moveWindow() stores one
// pending command, which send() writes and readReply() judges, starting the timer for another try
// until sway accepts it or the attempts run out. An empty pending_ means there is nothing left to
// do, and cancel() relies on that.
Q_LOGGING_CATEGORY(lcSway, "thrummer.popover.sway", QtWarningMsg)

namespace appkit::wayland {

namespace {
// The i3 IPC framing sway speaks: magic, payload length, message type (host
// byte order), then the payload.
constexpr char kMagic[] = "i3-ipc";
constexpr int kMagicSize = 6;
// 6 bytes of magic and two 4-byte integers make 14.
constexpr int kHeaderSize = kMagicSize + 8;
constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kGetOutputs = 3;
constexpr int kOutputsWaitMs = 200;
// Sway maps a window within a frame or two of its creation; after a second
// the window is gone or sway will not have it.
constexpr int kRetryMs = 20;
// 50 attempts with 20 ms between them come to about one second.
constexpr int kAttempts = 50;

// The length counts the payload alone, so an empty payload makes a 14-byte message with length 0.
QByteArray frame(const QByteArray& payload, uint32_t type = kRunCommand) {
  QByteArray message(kMagic, kMagicSize);
  const uint32_t length = uint32_t(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  return message + payload;
}
}  // namespace

SwayIpc::SwayIpc() {
  retry_ = new QTimer(this);
  // Single shot, because each retry is started only by a refusal from sway.
  retry_->setSingleShot(true);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, [this] { send(); });
}

SwayIpc::~SwayIpc() = default;

bool SwayIpc::available() {
  const char* path = std::getenv("SWAYSOCK");
  return path && *path && QFileInfo(QString::fromLocal8Bit(path)).exists();
}

std::optional<QPoint> SwayIpc::outputPosition(const QString& name) {
  if (name.isEmpty() || !available()) return std::nullopt;
  QLocalSocket socket;
  socket.connectToServer(QString::fromLocal8Bit(std::getenv("SWAYSOCK")));
  if (!socket.waitForConnected(kOutputsWaitMs)) return std::nullopt;
  socket.write(frame(QByteArray(), kGetOutputs));
  if (!socket.waitForBytesWritten(kOutputsWaitMs)) return std::nullopt;
  QByteArray reply;
  uint32_t length = 0;
  // The length is 0 until the header is complete. For a payload of 300 bytes the loop then runs
  // until 314 have arrived. The time limit applies to each wait, not to the whole reply.
  while (reply.size() < kHeaderSize || reply.size() < kHeaderSize + qsizetype(length)) {
    if (!socket.waitForReadyRead(kOutputsWaitMs)) return std::nullopt;
    reply += socket.readAll();
    if (reply.size() >= kHeaderSize)
      std::memcpy(&length, reply.constData() + kMagicSize, sizeof length);
  }
  const QJsonArray outputs = QJsonDocument::fromJson(reply.mid(kHeaderSize, length)).array();
  for (const QJsonValue& each : outputs) {
    const QJsonObject output = each.toObject();
    if (output.value(QLatin1String("name")).toString() != name) continue;
    const QJsonObject rect = output.value(QLatin1String("rect")).toObject();
    return QPoint(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt());
  }
  return std::nullopt;
}

void SwayIpc::moveWindow(quint32 xid, QPoint at) {
  // Window 7 and point (10, 20) give "[id=7] move absolute position 10 px 20 px". A newer move
  // replaces one still pending and starts the count again.
  pending_ = QStringLiteral("[id=%1] move absolute position %2 px %3 px")
                 .arg(xid)
                 .arg(at.x())
                 .arg(at.y())
                 .toUtf8();
  attempts_ = 0;
  send();
}

void SwayIpc::cancel() {
  // A reply already on its way still arrives, and readReply() drops it because nothing is pending.
  pending_.clear();
  retry_->stop();
}

void SwayIpc::send() {
  if (pending_.isEmpty() || !available()) return;
  if (!socket_) {
    socket_ = new QLocalSocket(this);
    connect(socket_, &QLocalSocket::readyRead, this, [this] { readReply(); });
    connect(socket_, &QLocalSocket::disconnected, this, [this] {
      // Deleted later since this runs inside the socket's own signal; the next send() makes a new
      // one.
      socket_->deleteLater();
      socket_ = nullptr;
    });
  }
  if (socket_->state() != QLocalSocket::ConnectedState) {
    socket_->connectToServer(QString::fromLocal8Bit(std::getenv("SWAYSOCK")));
    if (!socket_->waitForConnected(200)) {
      qCWarning(lcSway) << "no answer on sway's IPC socket:" << socket_->errorString();
      pending_.clear();
      return;
    }
  }
  ++attempts_;
  // Leftovers of an earlier, partial reply would shift the header of the next.
  reply_.clear();
  socket_->write(frame(pending_));
  socket_->flush();
}

void SwayIpc::readReply() {
  reply_ += socket_->readAll();
  if (reply_.size() < kHeaderSize) return;
  uint32_t length = 0;
  std::memcpy(&length, reply_.constData() + kMagicSize, sizeof length);
  // A reply may come in pieces; what has arrived stays in reply_ until the next readyRead.
  if (reply_.size() < kHeaderSize + qsizetype(length)) return;
  const QJsonArray results = QJsonDocument::fromJson(reply_.mid(kHeaderSize, length)).array();
  reply_.clear();
  // One command is sent at a time, so only the first result matters; an unreadable reply gives an
  // empty object and counts as a refusal.
  const QJsonObject result = results.isEmpty() ? QJsonObject() : results.first().toObject();
  if (pending_.isEmpty()) return;
  if (result.value(QLatin1String("success")).toBool()) {
    qCDebug(lcSway) << "sway:" << pending_;
    pending_.clear();
    return;
  }
  // "No matching node": not mapped yet.
  if (attempts_ < kAttempts) {
    retry_->start();
    return;
  }
  qCWarning(lcSway) << "sway would not move the panel:"
                    << result.value(QLatin1String("error")).toString();
  pending_.clear();
}

}  // namespace appkit::wayland
