// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The login item on a freedesktop.org desktop: an autostart entry
// <config home>/autostart/<app id>.desktop that the session starts at login.
//
// Main thread (the calls are synchronous file operations).
//
// - status(): kLoginItemEnabled when the entry exists, has a [Desktop Entry]
//   group, and is neither Hidden=true nor X-GNOME-Autostart-enabled=false (the
//   ways desktops record "disabled" in the user's copy); otherwise
//   kLoginItemNotRegistered.
// - registerService() writes the entry for the running executable, replacing
//   whatever stood at that path, atomically (writeFileAtomically, mode 0644).
//   Exec= and TryExec= name the program by its plain name when the PATH
//   lookup of that name finds this very program (an installed copy: the entry
//   keeps working across upgrades and relocations of the same command), and by
//   its absolute path otherwise (a build tree, a copy shadowed by another one
//   earlier on PATH). TryExec= makes the desktop skip the entry once the
//   program is gone, so an entry left behind by an uninstalled copy is inert.
// - unregisterService() removes that one file; a missing file is success.
// - A failure's description names the file and gives the system's text, e.g.
//   "Could not write /home/u/.config/autostart/org.thrummer.Thrummer.desktop:
//   Read-only file system".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services/LoginItemService.h"

namespace services {

class XdgAutostartLoginItemService final : public LoginItemService {
 public:
  // The running program from /proc/self/exe; empty when it cannot be read.
  static std::filesystem::path runningExecutable();
  // What the entry starts: the file name of `executable` when the first
  // executable file of that name in `searchPath` (a PATH value; empty and
  // relative entries are skipped, they depend on the working directory) is
  // `executable` itself, else `executable` as given.
  static std::filesystem::path launchCommand(const std::filesystem::path& executable,
                                             std::string_view searchPath);
  // The entry's full text for `executable` as launchCommand() names it; none
  // when that cannot be written in an entry (not UTF-8, or holding control
  // characters).
  static std::optional<std::string> entryText(const std::filesystem::path& executable,
                                              std::string_view searchPath);

  // The user's configuration home, the running program and $PATH (none when
  // unset: the program is then named by its absolute path).
  XdgAutostartLoginItemService();
  XdgAutostartLoginItemService(std::filesystem::path configHome, std::filesystem::path executable,
                               std::string searchPath = {});

  const std::filesystem::path& entryPath() const { return entryPath_; }

  int status() const override;
  std::optional<ServiceError> registerService() override;
  std::optional<ServiceError> unregisterService() override;

 private:
  std::filesystem::path entryPath_;
  std::filesystem::path executable_;
  std::string searchPath_;
};

}  // namespace services
