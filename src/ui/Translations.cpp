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
    // The texts stay in English, and so do the numbers in them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return false;
  }
  QCoreApplication::installTranslator(ours);
  // The catalogue's language ("de"), in the user's territory where it
  // speaks that language (de_AT keeps its own conventions).
  const QLocale language(ours->language());
  QLocale::setDefault(locale.language() == language.language() ? locale : language);
  return true;
}

}  // namespace ui
