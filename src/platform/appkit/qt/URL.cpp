// SPDX-License-Identifier: GPL-3.0-or-later
#include <QUrl>

#include "platform/appkit/Application.h"

namespace appkit {

// Accepts only text that Qt's strict parser finds valid and absolute, then builds the URL from
// that text unchanged.
std::optional<URL> URL::parse(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme().isEmpty()) return std::nullopt;
  return URL(text);
}

}  // namespace appkit
