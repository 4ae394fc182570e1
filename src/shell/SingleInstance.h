// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One Thrummer per user session. The first launch holds an exclusive lock on
// <runtime dir>/<app id>.lock and listens on <runtime dir>/<app id>.socket;
// a later launch finds the lock taken, asks the first one over the socket to
// open its panel, and ends. The lock dies with its process, so a crashed
// instance never blocks the next start. An instance stops listening when its
// main loop ends and keeps the lock until it has stopped (its routing is
// restored by then); a launch meanwhile waits and then starts in its place.
// The same socket carries the command line's requests to the running
// instance (thrummer --on, --status, ...): one line each, answered by
// "out <text>" lines and a last line "ok" or "error <status> <message>".
// Main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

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

  // Primary: answers every other request line with the lines of its reply,
  // the last one "ok" or "error <status> <message>". Without it, or for a
  // line it does not take, the reply is an error.
  using RequestHandler = std::function<QStringList(const QString& line)>;
  void setOnRequest(RequestHandler callback) { onRequest_ = std::move(callback); }

  // A command-line client: sends each request in turn to the instance that
  // runs for `name` in `directory`, without claiming the instance itself,
  // and stops after the first error. Each reply is its lines, the last one
  // "ok" or "error ...".
  struct Exchange {
    enum class Outcome { answered, noInstance, noAnswer };
    Outcome outcome = Outcome::noInstance;
    std::vector<QStringList> replies;
  };
  static Exchange request(const QString& directory, const QString& name,
                          const QStringList& requests, std::chrono::milliseconds timeout);

 private:
  void listen();

  QString directory_;
  QString name_;
  Role role_ = Role::primary;
  QString problem_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onHandOver_;
  RequestHandler onRequest_;
};

}  // namespace shell
