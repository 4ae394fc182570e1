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
// - unregisterService() removes that one file; a missing file is success.
// - A failure's description names the file and gives the system's text, e.g.
//   "Could not write /home/u/.config/autostart/org.thrummer.Thrummer.desktop:
//   Read-only file system".

#include <filesystem>
#include <optional>
#include <string>

#include "platform/services/LoginItemService.h"

namespace services {

class XdgAutostartLoginItemService final : public LoginItemService {
 public:
  // The running program from /proc/self/exe; empty when it cannot be read.
  static std::filesystem::path runningExecutable();
  // The entry's full text for `executable`; none when the path cannot be
  // written in an entry (not UTF-8, or holding control characters).
  static std::optional<std::string> entryText(const std::filesystem::path& executable);

  // The user's configuration home and the running program.
  XdgAutostartLoginItemService();
  XdgAutostartLoginItemService(std::filesystem::path configHome, std::filesystem::path executable);

  const std::filesystem::path& entryPath() const { return entryPath_; }

  int status() const override;
  std::optional<ServiceError> registerService() override;
  std::optional<ServiceError> unregisterService() override;

 private:
  std::filesystem::path entryPath_;
  std::filesystem::path executable_;
};

}  // namespace services
