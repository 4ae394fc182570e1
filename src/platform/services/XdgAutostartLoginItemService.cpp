// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/services/XdgAutostartLoginItemService.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/defaults/AtomicFile.h"
#include "platform/services/DesktopEntry.h"
#include "thrummer/BuildConfig.h"

namespace services {

namespace fs = std::filesystem;

// Writes, checks and removes one autostart entry under the user's configuration home. The
// constructors fix the entry path, the program and the search path. registerService passes the
// last two to entryText, which lets launchCommand choose the name and the desktop_entry functions
// encode it, and then hands the text to an atomic write. status reads the file afresh on each
// call, so edits made outside this object show up.
fs::path XdgAutostartLoginItemService::runningExecutable() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts a long target silently and adds no terminator, so a length equal to the buffer
    // size may mean a truncated path: 4096 of 4096 bytes leads to another try with 8192.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // A program replaced on disk while running (a package upgrade) reads as
  // "<path> (deleted)"; the new file at <path> is the one to start next time.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.ends_with(kDeleted)) {
    std::string original = buffer.substr(0, buffer.size() - kDeleted.size());
    // The suffix is dropped only if something executable stands at the shorter path; otherwise the
    // text is returned as read.
    if (::access(original.c_str(), X_OK) == 0) return original;
  }
  return buffer;
}

fs::path XdgAutostartLoginItemService::launchCommand(const fs::path& executable,
                                                     std::string_view searchPath) {
  const fs::path name = executable.filename();
  // An empty path, or one ending in a slash, has no file name to look up.
  if (name.empty()) return executable;
  while (!searchPath.empty()) {
    const auto colon = searchPath.find(':');
    const fs::path directory(searchPath.substr(0, colon));
    searchPath =
        colon == std::string_view::npos ? std::string_view{} : searchPath.substr(colon + 1);
    if (!directory.is_absolute()) continue;
    const fs::path candidate = directory / name;
    std::error_code error;
    // The shell's lookup: the first regular file of that name it may execute.
    if (!fs::is_regular_file(candidate, error) || ::access(candidate.c_str(), X_OK) != 0) continue;
    // The search ends at the first hit even when that is another program, since the plain name
    // would start that one. With /usr/bin:/opt/b and a tool in both, /opt/b/tool keeps its full
    // path. The comparison is of the files themselves, so a symbolic link on the path to this
    // program counts as a match; an error counts as none.
    return fs::equivalent(candidate, executable, error) ? name : executable;
  }
  return executable;
}

std::optional<std::string> XdgAutostartLoginItemService::entryText(const fs::path& executable,
                                                                   std::string_view searchPath) {
  const fs::path command = launchCommand(executable, searchPath);
  // The same command is encoded twice because the keys differ in syntax: /opt/my app/x is put in
  // double quotes for Exec= but stays unquoted for TryExec=.
  const auto exec = desktop_entry::execArgument(command.string());
  const auto tryExec = desktop_entry::stringValue(command.string());
  if (!exec || !tryExec) return std::nullopt;
  const std::string appId = thrummer::build::kAppId;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Thrummer\n"
         "Comment=Makes everything the computer plays louder and equalised\n"
         "Exec=" +
         *exec +
         "\n"
         "TryExec=" +
         *tryExec +
         "\n"
         "Icon=" +
         appId +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

std::string environmentPath() {
  const char* path = std::getenv("PATH");
  // A std::string must not be built from a null pointer, so an unset PATH becomes an empty one,
  // and launchCommand then returns the full path.
  return path != nullptr ? path : "";
}

}  // namespace

XdgAutostartLoginItemService::XdgAutostartLoginItemService()
    : XdgAutostartLoginItemService(defaults::configHome(), runningExecutable(), environmentPath()) {
}

// Touches no file: the paths are only stored for the later calls.
XdgAutostartLoginItemService::XdgAutostartLoginItemService(fs::path configHome, fs::path executable,
                                                           std::string searchPath)
    : entryPath_(configHome / "autostart" / (std::string(thrummer::build::kAppId) + ".desktop")),
      executable_(std::move(executable)),
      searchPath_(std::move(searchPath)) {}

int XdgAutostartLoginItemService::status() const {
  std::ifstream in(entryPath_, std::ios::binary);
  if (!in) return kLoginItemNotRegistered;
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return kLoginItemNotRegistered;
  const std::string file = contents.str();
  if (!desktop_entry::hasMainGroup(file)) return kLoginItemNotRegistered;
  // A missing key gives an empty optional, which equals neither text, so an entry without these
  // keys counts as enabled. The match is exact and case-sensitive.
  if (desktop_entry::value(file, "Hidden") == "true") return kLoginItemNotRegistered;
  if (desktop_entry::value(file, "X-GNOME-Autostart-enabled") == "false")
    return kLoginItemNotRegistered;
  return kLoginItemEnabled;
}

std::optional<ServiceError> XdgAutostartLoginItemService::registerService() {
  const std::string target = "Could not write " + entryPath_.string() + ": ";
  // Checked first, because an empty path would pass the encoding and produce an entry with nothing
  // to start.
  if (executable_.empty())
    return ServiceError{target + "the running program's location is unknown"};
  const auto text = entryText(executable_, searchPath_);
  if (!text)
    return ServiceError{target + "the program's location " + executable_.string() +
                        " cannot be written in an autostart entry"};
  // Desktop entries are ordinary readable files (0644), unlike the settings.
  if (auto error = defaults::writeFileAtomically(entryPath_, *text, 0644))
    return ServiceError{target + error->reason()};
  return std::nullopt;
}

// Works from the stored path alone, so it also removes an entry written by an earlier run or by
// another copy of the program.
std::optional<ServiceError> XdgAutostartLoginItemService::unregisterService() {
  if (auto error = defaults::removeFile(entryPath_))
    return ServiceError{"Could not remove " + entryPath_.string() + ": " + error->reason()};
  return std::nullopt;
}

}  // namespace services
