// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/PresetFileDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

#include "audio/AudioEngine.h"
#include "platform/defaults/AtomicFile.h"
#include "state/AppState.h"
#include "state/PresetImport.h"
#include "state/UserPresets.h"

namespace shell {

namespace {

// A preset file is a few hundred bytes and a curve a few kilobytes.
constexpr std::size_t kMaxImportBytes = 1 << 20;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Blocks until the box is dismissed.
void showError(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
  box.exec();
}

QString formatted(double value, int decimals) {
  // In the language of the texts around it (the default locale follows the
  // catalogue, see ui/Translations.h), with U+2212 for the minus sign, as the
  // panel's texts read.
  const QLocale locale;
  // The absolute value is formatted so that the locale's own minus sign never appears; the sign is
  // added below.
  QString text = locale.toString(std::fabs(value), 'f', decimals);
  // Comparing with the formatted zero avoids a negative zero: with one decimal, -0.04 reads "0.0"
  // and gets no sign, while -0.06 reads "0.1" and does.
  if (value < 0 && text != locale.toString(0.0, 'f', decimals)) text.prepend(QChar(0x2212));
  return text;
}

}  // namespace

std::string fitConfirmationText(const std::string& name, const state::BandFit& fit,
                                double boostBefore, double boostAfter) {
  QString text =
      QCoreApplication::translate("PresetFiles", "\u201C%1\u201D fitted to the ten bands.")
          .arg(qs(name)) +
      "\n" +
      QCoreApplication::translate("PresetFiles",
                                  "Fit error: %1 dB RMS over 20 Hz\u2013"
                                  "20 kHz.")
          .arg(formatted(fit.rmsErrorDB, 2)) +
      "\n";
  // The boost is compared as it was and as it would be with the preamp folded in; the arrow
  // appears only when the two differ.
  if (boostAfter != boostBefore) {
    text += QCoreApplication::translate("PresetFiles",
                                        "Preamp %1 dB, folded into the boost: %2% \u2192 %3%.")
                .arg(formatted(fit.preampDB, 1))
                .arg(int(boostBefore))
                .arg(int(boostAfter));
  } else {
    text += QCoreApplication::translate("PresetFiles", "Preamp %1 dB; the boost stays at %2%.")
                .arg(formatted(fit.preampDB, 1))
                .arg(int(boostBefore));
  }
  return text.toStdString();
}

namespace {

// Used at both ends of an import: before the file dialog opens, and when importPreset returns an
// empty result.
void showTooManyPresets() {
  showError(QCoreApplication::translate("PresetFiles", "Import Preset"),
            QCoreApplication::translate("UserPresets",
                                        "You can keep at most %1 presets of your own; delete one "
                                        "first.")
                .arg(state::kMaxUserPresets));
}

}  // namespace

// Each step that fails shows its error and returns, and the state is changed only by the
// importPreset call at the end. That is why a cancelled dialog, an unreadable file or a declined
// fit leaves the presets and the boost as they were.
void importPresetInteractively(const std::shared_ptr<state::AppState>& state) {
  // Asked first, so that nobody picks a file and confirms a fit only to learn that the list is
  // full.
  if (state && state->userPresets().size() >= state::kMaxUserPresets) return showTooManyPresets();
  const QString path = QFileDialog::getOpenFileName(
      nullptr, QCoreApplication::translate("PresetFiles", "Import Preset"), QDir::homePath(),
      QCoreApplication::translate(
          "PresetFiles",
          "Presets and GraphicEQ curves (*.thrummer-preset.json *.txt);;All files (*)"));
  // A cancelled dialog gives an empty path. Below this line the state is used without further null
  // checks.
  if (path.isEmpty() || !state) return;
  const QString fileName = QFileInfo(path).fileName();
  const QString title = QCoreApplication::translate("PresetFiles", "Import Preset");
  // Read as the settings are: a FIFO or a device the user picked is refused
  // before it is opened (opening one waits; reading one may never end).
  std::string bytes, problem;
  switch (defaults::readNamedFile(path.toStdString(), kMaxImportBytes, bytes, problem)) {
    case defaults::ReadResult::ok:
      break;
    case defaults::ReadResult::failed:
      // This depends on the wording of readNamedFile's problem text. If that prefix changes, an
      // oversized file gets the general "cannot be read" message instead.
      if (problem.starts_with("larger than")) {
        showError(title, QCoreApplication::translate(
                             "PresetFiles", "\u201C%1\u201D is too large for a preset or a curve.")
                             .arg(fileName));
        return;
      }
      // Other read failures share the message used for missing and refused files, with the problem
      // text as the reason.
      [[fallthrough]];
    case defaults::ReadResult::missing:
    case defaults::ReadResult::refused:
      showError(title,
                QCoreApplication::translate("PresetFiles", "\u201C%1\u201D cannot be read: %2")
                    .arg(fileName, qs(problem)));
      return;
  }
  // The result holds either an error text or the import. The engine's sample rate is passed
  // because a curve is fitted for the rate in use now.
  const auto read =
      state::readPresetImport(bytes, fileName.toStdString(), state->engine().dsp->sampleRateInHz());
  if (const auto* error = std::get_if<std::string>(&read)) {
    showError(title,
              QCoreApplication::translate("PresetFiles", "\u201C%1\u201D cannot be imported: %2")
                  .arg(fileName, qs(*error)));
    return;
  }
  const auto& import = std::get<state::PresetImport>(read);
  // Only a fitted curve asks for confirmation, since the ten bands merely approximate it; an
  // import without a fit goes straight to importPreset.
  if (import.fit) {
    // These two numbers serve the confirmation text only: importPreset is given the import itself,
    // not the boost computed here.
    const double before = state->boostPercent();
    const double after = state::boostWithPreamp(before, import.fit->preampDB);
    QMessageBox box(QMessageBox::Question, title,
                    qs(fitConfirmationText(import.preset.name, *import.fit, before, after)),
                    QMessageBox::Cancel);
    QPushButton* accept = box.addButton(QCoreApplication::translate("PresetFiles", "Import"),
                                        QMessageBox::AcceptRole);
    box.setDefaultButton(accept);
    box.exec();
    // The clicked button is compared because exec's return value is not meaningful for a button
    // added by hand. Cancel, Escape and closing the window all end here.
    if (box.clickedButton() != accept) return;
  }
  // The count was checked before the dialogs, but their event loops keep the program running, so
  // the list may have changed since.
  if (state->importPreset(import).empty()) showTooManyPresets();
}

void exportPresetInteractively(const std::shared_ptr<state::AppState>& state) {
  if (!state) return;
  // Name and gains are taken before the dialog opens, so changes made while it is open do not
  // reach the file. The gains are the current ones, even if they no longer match the named preset.
  const state::EQPreset preset{state->presetName(), state->bandGains()};
  // A slash would be read as a directory separator: "Rock/Pop" is suggested as "Rock-Pop".
  QString suggested = qs(preset.name).replace('/', '-');
  const QString path = QFileDialog::getSaveFileName(
      nullptr, QCoreApplication::translate("PresetFiles", "Export Preset"),
      QDir::home().filePath(suggested + qs(std::string(state::kPresetFileSuffix))),
      QCoreApplication::translate("PresetFiles", "Thrummer presets (*.thrummer-preset.json)"));
  if (path.isEmpty()) return;
  // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export leaves
  // an existing file of that name intact.
  QSaveFile file(path);
  const std::string text = state::presetFileText(preset);
  // The order matters: open, write, then commit. A short write counts as a failure and skips the
  // commit, so a partial preset never replaces the target.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
    showError(QCoreApplication::translate("PresetFiles", "Export Preset"),
              QCoreApplication::translate("PresetFiles", "\u201C%1\u201D cannot be written: %2")
                  .arg(QFileInfo(path).fileName(), file.errorString()));
  }
}

}  // namespace shell
