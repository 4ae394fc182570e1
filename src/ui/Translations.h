// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's language: loads the catalogue for the system locale (built into
// the program as :/i18n/thrummer_<language>.qm) and, where installed, Qt's own.
// Stored values (preset names in the settings, log lines) are never
// translated; the panel and the command line are.
//
// Numbers shown to the user follow the language the texts are in, not the
// locale's other settings: with the German catalogue the panel reads
// "+3,5 dB", with none it reads "+3.5 dB" whatever LC_NUMERIC says, so a
// sentence and the numbers in it always agree. (The default QLocale is set
// to match; what programs read, such as --status and the log, never goes
// through it.) Main thread, once, right after the application object exists.

class QCoreApplication;

namespace ui {

// True when a catalogue of ours matched the locale (English needs none).
bool installTranslations(QCoreApplication& application);

}  // namespace ui
