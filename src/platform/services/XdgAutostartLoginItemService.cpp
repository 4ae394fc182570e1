#include "platform/services/XdgAutostartLoginItemService.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/defaults/AtomicFile.h"
#include "platform/services/DesktopEntry.h"
#include "thrummer/BuildConfig.h"

namespace services {

namespace fs = std::filesystem;

fs::path XdgAutostartLoginItemService::runningExecutable() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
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
    if (::access(original.c_str(), X_OK) == 0) return original;
  }
  return buffer;
}

std::optional<std::string> XdgAutostartLoginItemService::entryText(const fs::path& executable) {
  const auto exec = desktop_entry::execArgument(executable.string());
  if (!exec) return std::nullopt;
  const std::string appId = thrummer::build::kAppId;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Thrummer\n"
         "Comment=Makes everything the computer plays louder and equalised\n"
         "Exec=" +
         *exec +
         "\n"
         "Icon=" +
         appId +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostartLoginItemService::XdgAutostartLoginItemService()
    : XdgAutostartLoginItemService(defaults::configHome(), runningExecutable()) {}

XdgAutostartLoginItemService::XdgAutostartLoginItemService(fs::path configHome, fs::path executable)
    : entryPath_(configHome / "autostart" / (std::string(thrummer::build::kAppId) + ".desktop")),
      executable_(std::move(executable)) {}

int XdgAutostartLoginItemService::status() const {
  std::ifstream in(entryPath_, std::ios::binary);
  if (!in) return kLoginItemNotRegistered;
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return kLoginItemNotRegistered;
  const std::string file = contents.str();
  if (!desktop_entry::hasMainGroup(file)) return kLoginItemNotRegistered;
  if (desktop_entry::value(file, "Hidden") == "true") return kLoginItemNotRegistered;
  if (desktop_entry::value(file, "X-GNOME-Autostart-enabled") == "false")
    return kLoginItemNotRegistered;
  return kLoginItemEnabled;
}

std::optional<ServiceError> XdgAutostartLoginItemService::registerService() {
  const std::string target = "Could not write " + entryPath_.string() + ": ";
  if (executable_.empty())
    return ServiceError{target + "the running program's location is unknown"};
  const auto text = entryText(executable_);
  if (!text)
    return ServiceError{target + "the program's location " + executable_.string() +
                        " cannot be written in an autostart entry"};
  // Desktop entries are ordinary readable files (0644), unlike the settings.
  if (auto error = defaults::writeFileAtomically(entryPath_, *text, 0644))
    return ServiceError{target + error->reason()};
  return std::nullopt;
}

std::optional<ServiceError> XdgAutostartLoginItemService::unregisterService() {
  if (auto error = defaults::removeFile(entryPath_))
    return ServiceError{"Could not remove " + entryPath_.string() + ": " + error->reason()};
  return std::nullopt;
}

}  // namespace services
