// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The app's side of the routing guardian: a small companion process
// (thrummer-guardian) that lives while other applications' streams are moved.
// It is started with posix_spawn, not forked from this threaded process, and
// shares nothing with us but the journal's path and one end of a socket pair.
// A normal stop tells it to go; if we end in any other way its end of the
// socket reads end-of-file, and it undoes the journal on its own.
//
// Any thread holding the backend's loop lock; not thread-safe by itself.

#include <sys/types.h>

#include <string>

namespace hal::pipewire {

// The guardian program: $THRUMMER_GUARDIAN, else thrummer-guardian next to
// the running executable (a build tree), else in the libexec directory
// relative to it (../libexec/thrummer/, an install wherever it was put), else
// at the configured install path. Empty when none exists.
std::string findGuardianProgram();

class Guardian {
 public:
  Guardian() = default;
  ~Guardian();  // abandons it
  Guardian(const Guardian&) = delete;
  Guardian& operator=(const Guardian&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Our end of the socket: it becomes readable (end-of-file) when the guardian
  // has ended. -1 while none runs.
  int fd() const { return fd_; }
  const std::string& error() const { return error_; }

  // Starts a guardian for the journal at `journalPath`, whose nodes carry
  // `instanceToken` as our marker, watching the liveness page on
  // `livenessFd` (Liveness.h; -1: none, it then acts only on our end).
  // False, with error(), when it could not start.
  bool start(const std::string& program, const std::string& journalPath,
             const std::string& instanceToken, int livenessFd);
  // Everything is back where it was: the guardian exits without touching anything.
  void release();
  // The guardian ended on its own (it was killed): reaps it, frees the socket.
  void reap();
  // We end with streams still to put back: closes our end without a release,
  // so the guardian undoes the journal. Not waited for.
  void abandon();

 private:
  void closeAndWait(bool waitForExit);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string error_;
};

}  // namespace hal::pipewire
