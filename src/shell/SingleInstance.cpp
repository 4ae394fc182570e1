// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>

namespace shell {

namespace {

constexpr char kRequest[] = "open-panel\n";
constexpr char kReply[] = "ok\n";
// Longer than any request (a device UID is the longest argument): a peer
// that sends more without a newline is dropped.
constexpr qint64 kMaximumPendingBytes = 4096;

bool isFinalReplyLine(const QString& line) {
  return line == QLatin1String("ok") || line.startsWith(QLatin1String("error "));
}

}  // namespace

QString SingleInstance::defaultDirectory() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
    return QString::fromLocal8Bit(runtime);
  return QDir::tempPath() + QStringLiteral("/thrummer-%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString directory, QString name)
    : directory_(std::move(directory)), name_(std::move(name)) {
  const QByteArray dir = QFile::encodeName(directory_);
  if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
    problem_ = QStringLiteral("cannot create %1: %2")
                   .arg(directory_, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  // The fallback lives in a shared temporary directory, where anyone may have
  // made it first: use it only when it is ours and closed to others.
  struct stat info {};
  if (::lstat(dir.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    problem_ = QStringLiteral("%1 is not a private directory of this user").arg(directory_);
    return;
  }
  const QByteArray lockPath =
      QFile::encodeName(directory_ + u'/' + name_ + QStringLiteral(".lock"));
  lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    problem_ =
        QStringLiteral("cannot open %1: %2")
            .arg(QString::fromLocal8Bit(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      role_ = Role::secondary;
    } else {
      problem_ =
          QStringLiteral("cannot lock %1: %2")
              .arg(QString::fromLocal8Bit(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
      ::close(lockFd_);
      lockFd_ = -1;
    }
    return;
  }
  listen();
}

bool SingleInstance::takeOverIfFree() {
  if (role_ != Role::secondary || lockFd_ < 0) return false;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
  role_ = Role::primary;
  listen();
  return true;
}

SingleInstance::~SingleInstance() {
  if (server_) {
    server_->close();
    QLocalServer::removeServer(socketPath());
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::socketPath() const {
  return directory_ + u'/' + name_ + QStringLiteral(".socket");
}

void SingleInstance::listen() {
  // Holding the lock makes any socket left at the path a crashed run's.
  QLocalServer::removeServer(socketPath());
  server_ = std::make_unique<QLocalServer>();
  // From the moment the main loop ends nobody would answer: a launch in the
  // time the engine takes to stop finds no socket and waits for the lock.
  if (QCoreApplication::instance() != nullptr)
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      if (!server_) return;
      server_->close();
      QLocalServer::removeServer(socketPath());
    });
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath())) {
    problem_ = QStringLiteral("cannot listen on %1: %2").arg(socketPath(), server_->errorString());
    return;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine(kMaximumPendingBytes);
          if (line == kRequest) {
            socket->write(kReply);
            socket->flush();
            if (onHandOver_) onHandOver_();
            continue;
          }
          QStringList reply{QStringLiteral("error 2 unknown request")};
          if (onRequest_ && line.endsWith('\n'))
            reply = onRequest_(QString::fromUtf8(line.chopped(1)));
          for (const QString& replyLine : reply) socket->write(replyLine.toUtf8() + '\n');
          socket->flush();
        }
        if (socket->bytesAvailable() > kMaximumPendingBytes) socket->abort();
      });
    }
  });
}

bool SingleInstance::waitWhileStopping(std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (role_ == Role::secondary) {
    if (takeOverIfFree()) return true;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // A holder that got its quit signal an instant ago may still accept the
    // connection; it drops it as it stops listening. One that keeps it runs.
    if (socket.waitForConnected(100) && !socket.waitForDisconnected(300)) return false;
    if (clock.elapsed() >= timeout.count()) return false;
    QThread::msleep(20);
  }
  return true;
}

bool SingleInstance::handOver(std::chrono::milliseconds timeout) {
  if (role_ != Role::secondary) return false;
  QElapsedTimer clock;
  clock.start();
  // The first instance may hold the lock and not listen yet, or no longer:
  // keep trying, and take over once a stopping instance has let go.
  while (clock.elapsed() < timeout.count()) {
    if (takeOverIfFree()) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    const int left = int(timeout.count() - clock.elapsed());
    if (socket.waitForConnected(std::max(left, 1))) {
      socket.write(kRequest);
      socket.flush();
      while (clock.elapsed() < timeout.count()) {
        if (socket.canReadLine()) return socket.readLine() == kReply;
        if (!socket.waitForReadyRead(std::max(int(timeout.count() - clock.elapsed()), 1))) break;
      }
      if (socket.canReadLine()) return socket.readLine() == kReply;
      // Connected, but the instance stopped before it answered.
    }
    QThread::msleep(20);
  }
  return false;
}

SingleInstance::Exchange SingleInstance::request(const QString& directory, const QString& name,
                                                 const QStringList& requests,
                                                 std::chrono::milliseconds timeout) {
  Exchange exchange;
  const QString socketPath = directory + u'/' + name + QStringLiteral(".socket");
  const QByteArray lockPath = QFile::encodeName(directory + u'/' + name + QStringLiteral(".lock"));
  QElapsedTimer clock;
  clock.start();
  auto left = [&] { return std::max(int(timeout.count() - clock.elapsed()), 1); };
  QLocalSocket socket;
  while (true) {
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(left())) break;
    // Nobody listens. An instance that holds the lock is still starting up
    // and will listen soon; without a holder there is no instance at all. A
    // shared lock tests that without keeping a starting instance out for
    // longer than the test.
    const int fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    bool held = false;
    if (fd >= 0) {
      held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
    }
    if (!held) return exchange;  // noInstance
    if (clock.elapsed() >= timeout.count()) {
      exchange.outcome = Exchange::Outcome::noAnswer;
      return exchange;
    }
    QThread::msleep(50);
  }
  exchange.outcome = Exchange::Outcome::answered;
  for (const QString& request : requests) {
    socket.write(request.toUtf8() + '\n');
    socket.flush();
    QStringList reply;
    while (reply.isEmpty() || !isFinalReplyLine(reply.constLast())) {
      if (socket.canReadLine()) {
        reply << QString::fromUtf8(socket.readLine()).chopped(1);
        continue;
      }
      if (clock.elapsed() >= timeout.count() || !socket.waitForReadyRead(left())) {
        exchange.outcome = Exchange::Outcome::noAnswer;
        return exchange;
      }
    }
    exchange.replies.push_back(reply);
    if (reply.constLast() != QLatin1String("ok")) break;
  }
  return exchange;
}

}  // namespace shell
