#pragma once
// One Thrummer per user session. The first launch holds an exclusive lock on
// <runtime dir>/<app id>.lock and listens on <runtime dir>/<app id>.socket;
// a later launch finds the lock taken, asks the first one over the socket to
// open its panel, and ends. The lock dies with its process, so a crashed
// instance never blocks the next start. An instance stops listening when its
// main loop ends and keeps the lock until it has stopped (its routing is
// restored by then); a launch meanwhile waits and then starts in its place.
// Main thread.

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

namespace shell {

class SingleInstance : public QObject {
 public:
  enum class Role { primary, secondary };

  // Claims the instance for `name` in `directory` (created 0700 if missing).
  // Falls back to running as primary when the lock cannot be taken for
  // another reason than a running instance (the error is in `problem`).
  SingleInstance(QString directory, QString name);
  ~SingleInstance() override;

  // $XDG_RUNTIME_DIR, or a per-user folder under the temporary directory.
  static QString defaultDirectory();

  Role role() const { return role_; }
  const QString& problem() const { return problem_; }
  QString socketPath() const;

  // Secondary: asks the primary to open its panel and waits for its answer.
  // False when no answer came within `timeout`; when the primary finished
  // stopping meanwhile, this instance has become the primary (role()).
  bool handOver(std::chrono::milliseconds timeout);

  // Secondary: takes the lock if its holder has ended; then primary.
  bool takeOverIfFree();
  // Secondary: waits while the holder is stopping (holds the lock but no
  // longer listens) and takes over once it has ended. False at once when the
  // holder is running and listening, or when `timeout` passed.
  bool waitWhileStopping(std::chrono::milliseconds timeout);

  // Primary: runs on the main thread for each launch that handed over.
  void setOnHandOver(std::function<void()> callback) { onHandOver_ = std::move(callback); }

 private:
  void listen();

  QString directory_;
  QString name_;
  Role role_ = Role::primary;
  QString problem_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onHandOver_;
};

}  // namespace shell
