// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ProblemText.h"

#include <QCoreApplication>

#include "coreaudio/CAError.h"

namespace ui {

// Turns one problem into one sentence: the switch picks the source text by kind, the installed
// translators look it up, and the problem's subject, limit or status goes in afterwards. Filling
// the placeholders last keeps the source text constant, so one catalogue entry serves every name
// and number. The first argument of translate is the context the catalogue files the sentence
// under, so changing it loses the translation just as changing the sentence does. Without a
// matching entry translate returns the source text itself.
QString problemText(const state::Problem& problem) {
  // Each source text is the English one englishText gives (the panel's tests
  // hold the two together), so the catalogue's key is that sentence.
  using Kind = state::Problem::Kind;
  const QString subject = QString::fromStdString(problem.subject);
  // QString::number ignores the default locale and writes plain digits, so a limit of 1000 reads
  // "1000" without a group separator in every language.
  const QString limit = QString::number(problem.limit);
  switch (problem.kind) {
    case Kind::noOutputDevice:
      return QCoreApplication::translate("AppState", "No output device available.");
    case Kind::noSoundServer:
      return QCoreApplication::translate(
          "AppState",
          "No PipeWire sound server is running: log out and back in, or run "
          "\u201Csystemctl --user start pipewire wireplumber\u201D.");
    case Kind::foreignSoundServer:
      return QCoreApplication::translate(
          "AppState",
          "PulseAudio is the sound server, but Thrummer needs PipeWire: install the pipewire-audio "
          "package (it replaces PulseAudio), then log out and back in.");
    case Kind::platformError:
      // All three values go in through a single arg call, which replaces the markers in one pass.
      // With chained calls a subject holding "%1" could be taken for a marker itself.
      return QCoreApplication::translate("CAError", "CoreAudio error %1 (%2) during %3")
          .arg(QString::number(problem.status), QString::fromStdString(CA::fourCC(problem.status)),
               subject);
    case Kind::engineFailed:
      // An exception's own text is shown as it came.
      if (!subject.isEmpty()) return subject;
      // Reached with an empty subject only, so that the user still gets a sentence.
      return QCoreApplication::translate("AppState", "The audio engine failed to start.");
    case Kind::notResponding:
      return QCoreApplication::translate("AppState",
                                         "processing stopped: Thrummer was not responding");
    case Kind::launchAtLogin:
      return QCoreApplication::translate("AppState", "Launch at login: %1").arg(subject);
    case Kind::presetNameEmpty:
      return QCoreApplication::translate("UserPresets", "Enter a name for the preset.");
    case Kind::presetNameControlCharacters:
      return QCoreApplication::translate("UserPresets",
                                         "A preset name cannot hold control characters.");
    case Kind::presetNameTooLong:
      return QCoreApplication::translate("UserPresets",
                                         "A preset name can have at most %1 characters.")
          .arg(limit);
    case Kind::presetNameBuiltIn:
      return QCoreApplication::translate(
                 "UserPresets", "\u201C%1\u201D is a built-in preset; choose another name.")
          .arg(subject);
    case Kind::presetNameTaken:
      return QCoreApplication::translate("UserPresets",
                                         "A preset named \u201C%1\u201D already exists.")
          .arg(subject);
    case Kind::tooManyPresets:
      return QCoreApplication::translate(
                 "UserPresets", "You can keep at most %1 presets of your own; delete one first.")
          .arg(limit);
    case Kind::noSuchPreset:
      return QCoreApplication::translate("UserPresets", "There is no preset named \u201C%1\u201D.")
          .arg(subject);
    case Kind::appNameEmpty:
      return QCoreApplication::translate("AppList", "An application name cannot be empty.");
    case Kind::appNameTooLong:
      return QCoreApplication::translate("AppList",
                                         "An application name can be at most %1 bytes long.")
          .arg(limit);
    case Kind::appNameControlCharacters:
      return QCoreApplication::translate("AppList",
                                         "An application name cannot contain control characters.");
    case Kind::appListFull:
      return QCoreApplication::translate("AppList", "At most %1 applications can be listed.")
          .arg(limit);
  }
  // Every case above returns, so only a kind without a case gets here. The switch has no default,
  // which lets the compiler warn when a new kind is added but not handled.
  return subject;
}

}  // namespace ui
