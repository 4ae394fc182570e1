// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGPIPE as a main-loop event: the handler only
// writes a byte to a pipe; the main loop reads it and runs `onQuit`, so the
// engine stops, the routing is restored and the settings are written on the
// main thread.
// Main thread; one instance per process.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace shell {

class QuitSignals : public QObject {
 public:
  explicit QuitSignals(std::function<void(int signal)> onQuit);
  ~QuitSignals() override;

  // Whether a quit signal has arrived, from the moment it arrives (before
  // the main loop has read it). Any thread; async-signal-safe to set.
  static bool received();

 private:
  std::function<void(int)> onQuit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace shell
