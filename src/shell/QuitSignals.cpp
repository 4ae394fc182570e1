// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>

namespace shell {

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gReceived = 0;

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

extern "C" void onSignal(int signal) {
  // Async-signal-safe: one write, errno kept for the interrupted code.
  const int savedErrno = errno;
  gReceived = 1;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onQuit) : onQuit_(std::move(onQuit)) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1) {
      if (onQuit_) onQuit_(byte);
    }
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) and a reader that went away (SIGPIPE, as in
  // `thrummer --selftest | head -2`) end the process like SIGTERM does, with
  // the routing restored. Writes that must not end it (to a peer socket)
  // use MSG_NOSIGNAL instead of relying on this.
  for (int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);
}

bool QuitSignals::received() {
  return gReceived != 0;
}

QuitSignals::~QuitSignals() {
  for (int signal : kQuitSignals) ::signal(signal, SIG_DFL);
  // The last words on a closed stderr must not kill a process that is
  // already ending in order.
  ::signal(SIGPIPE, SIG_IGN);
  notifier_.reset();
  for (int& fd : gPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace shell
