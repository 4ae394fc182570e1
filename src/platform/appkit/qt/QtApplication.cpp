// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appkit/qt/QtApplication.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>
#include <cstring>

#include "thrummer/BuildConfig.h"

// Passes quitting and link opening on to Qt, and turns argv, environ and the build's version
// string into standard C++ values.
extern char** environ;

namespace appkit::qt {

void QtApplication::terminate(Sender /*sender*/) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

bool QtWorkspace::openURL(const URL& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url.string())));
}

QtProcessInfo::QtProcessInfo(int argc, char** argv) {
  // A null entry becomes an empty string, as std::string cannot be built from null, and positions
  // still match argv.
  for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i] ? argv[i] : "");
}

std::map<std::string, std::string> QtProcessInfo::environment() const {
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // Entries without '=' have no name to file them under.
    if (!equals) continue;
    // Splitting at the first '=' turns "A=b=c" into A with "b=c"; for a repeated name the first
    // entry stays.
    result.emplace(std::string(*entry, std::size_t(equals - *entry)), std::string(equals + 1));
  }
  return result;
}

std::optional<std::string> QtBundleInfo::shortVersion() const {
  const char* version = thrummer::build::kVersion;
  if (!version || !*version) return std::nullopt;
  return std::string(version);
}

}  // namespace appkit::qt
