// SPDX-License-Identifier: GPL-3.0-or-later
// The ThrummerPanel QML module is a static plugin: import it into whatever
// program links the panel.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ThrummerPanelPlugin)
