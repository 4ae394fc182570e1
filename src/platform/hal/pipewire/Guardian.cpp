// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/Guardian.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/hal/pipewire/Liveness.h"

extern char** environ;

namespace hal::pipewire {

namespace {

constexpr const char* kProgramName = "thrummer-guardian";
// What the guardian reads on its descriptor 3 at a normal stop.
constexpr char kRelease[] = "release\n";
constexpr int kGuardianFd = 3;

bool executable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findGuardianProgram() {
  if (const char* given = std::getenv("THRUMMER_GUARDIAN"); given != nullptr && *given != '\0')
    return executable(given) ? given : std::string();
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    const std::string path(self, std::size_t(length));
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    // A build tree keeps both programs in one directory.
    if (const std::string beside = directory + kProgramName; executable(beside)) return beside;
#ifdef THRUMMER_GUARDIAN_RELATIVE_DIR
    // An install, wherever its files were put: ../libexec/thrummer/ from ours.
    if (const std::string relative =
            directory + THRUMMER_GUARDIAN_RELATIVE_DIR + "/" + kProgramName;
        executable(relative))
      return relative;
#endif
  }
#ifdef THRUMMER_GUARDIAN_INSTALL_PATH
  if (executable(THRUMMER_GUARDIAN_INSTALL_PATH)) return THRUMMER_GUARDIAN_INSTALL_PATH;
#endif
  return {};
}

Guardian::~Guardian() {
  abandon();
}

void Guardian::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pid_ = -1;
}

bool Guardian::start(const std::string& program, const std::string& journalPath,
                     const std::string& instanceToken, int livenessFd) {
  if (running()) return true;
  if (program.empty()) {
    error_ = std::string(kProgramName) + " not found";
    return false;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error_ = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy: only descriptor 3 reaches the guardian.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kGuardianFd);
  // From a copy above both targets, so the first dup2 cannot overwrite it.
  const int page = livenessFd >= 0 ? ::fcntl(livenessFd, F_DUPFD_CLOEXEC, 10) : -1;
  if (page >= 0) posix_spawn_file_actions_adddup2(&actions, page, kLivenessFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a terminal's SIGINT or SIGHUP meant for us does
  // not end it too; default dispositions and no blocked signals, whatever
  // the spawning thread had.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                             const_cast<char*>(journalPath.c_str()),
                             const_cast<char*>(instanceToken.c_str()), nullptr};
  pid_t child = -1;
  const int status =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pair[1]);
  if (page >= 0) ::close(page);
  if (status != 0) {
    ::close(pair[0]);
    error_ = program + ": " + std::strerror(status);
    return false;
  }
  pid_ = child;
  fd_ = pair[0];
  error_.clear();
  return true;
}

void Guardian::release() {
  if (!running()) return;
  // MSG_NOSIGNAL: a guardian that is already gone must not end us by SIGPIPE.
  [[maybe_unused]] const ssize_t sent = ::send(fd_, kRelease, sizeof(kRelease) - 1, MSG_NOSIGNAL);
  closeAndWait(true);
}

void Guardian::reap() {
  closeAndWait(false);
}

void Guardian::closeAndWait(bool waitForExit) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ <= 0) return;
  // A released guardian exits at once. One still running after 500 ms (or
  // at once, when not waiting) is killed and reaped: the caller may hold the
  // loop lock, and a guardian that has read the release has nothing left to
  // do.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (!waitForExit || std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
}

}  // namespace hal::pipewire
