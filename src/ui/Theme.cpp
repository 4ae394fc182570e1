// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Theme.h"

#include <QFontDatabase>

namespace ui {

namespace {
QString& pinnedFamily() {
  static QString family;
  return family;
}
}  // namespace

QString ThemePalette::fontFamily() const {
  if (!pinnedFamily().isEmpty()) return pinnedFamily();
  // What the platform theme reports (GNOME's, Plasma's or the fontconfig
  // default elsewhere), so the panel reads like the rest of the desktop.
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

void ThemePalette::pinFontFamily(const QString& family) {
  pinnedFamily() = family;
}

}  // namespace ui
