// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

bool installTranslations(QCoreApplication& application) {
  const QLocale locale;
  // Qt's own texts (standard dialogs, the widget menus), when the
  // distribution's catalogue is installed.
  auto* qt = new QTranslator(&application);
  if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  else
    delete qt;
  auto* ours = new QTranslator(&application);
  if (!ours->load(locale, QStringLiteral("thrummer"), QStringLiteral("_"),
                  QStringLiteral(":/i18n"))) {
    delete ours;
    return false;
  }
  QCoreApplication::installTranslator(ours);
  return true;
}

}  // namespace ui
