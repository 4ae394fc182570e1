// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's language: loads the catalogue for the system locale (built into
// the program as :/i18n/thrummer_<language>.qm) and, where installed, Qt's own.
// Stored values (preset names in the settings, log lines) are never
// translated; the panel and the command line are. Main thread, once, right
// after the application object exists.

class QCoreApplication;

namespace ui {

// True when a catalogue of ours matched the locale (English needs none).
bool installTranslations(QCoreApplication& application);

}  // namespace ui
