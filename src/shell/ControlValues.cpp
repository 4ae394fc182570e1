// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ControlValues.h"

#include <QCoreApplication>
#include <cmath>

#include "coreaudio/OutputDeviceManager.h"
#include "shell/TrayStatus.h"
#include "state/AppState.h"
#include "text/Canonical.h"

namespace shell {

namespace {

// The band sliders' range.
constexpr double kBandGainLimit = 12;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString quoted(const QString& text) {
  return u'"' + text + u'"';
}

// parseBoost and checkBoost both refuse through this sentence, so the limits it names come from
// kBoostRange, the same values the check compares with. The refused value arrives as text, which
// lets each caller decide how it is spelled.
QString boostRefusal(const QString& subject, const QString& value) {
  return QCoreApplication::translate("ControlValues", "%1 takes a percentage from %2 to %3, not %4")
      .arg(subject)
      .arg(kBoostRange.lowerBound)
      .arg(kBoostRange.upperBound)
      .arg(quoted(value));
}

}  // namespace

Checked<double> parseBoost(const QString& subject, const QString& text) {
  QString number = text.trimmed();
  if (number.endsWith(u'%')) number.chop(1);
  bool ok = false;
  // toDouble reads the C locale's form whatever the process locale is.
  const double value = number.trimmed().toDouble(&ok);
  // Empty text ends here too, and so does a lone "%", which is empty once the sign is gone.
  if (!ok) return boostRefusal(subject, text);
  // checkBoost's own sentence is dropped and built again from the text as typed, so "400%" is
  // quoted as "400%" and not as "400".
  if (checkBoost(subject, value)) return boostRefusal(subject, text);
  return value;
}

std::optional<QString> checkBoost(const QString& subject, double percent) {
  if (std::isfinite(percent) && percent >= kBoostRange.lowerBound &&
      percent <= kBoostRange.upperBound)
    return std::nullopt;
  // Seventeen significant digits tell any two doubles apart: a value just above 300 shows as
  // 300.00000000000006, not as a puzzling 300.
  return boostRefusal(subject, QString::number(percent, 'g', 17));
}

// The match is exact, without trimming or case folding: "On" and " on" are refused.
Checked<bool> parseSwitch(const QString& subject, const QString& text) {
  if (text == QLatin1String("on")) return true;
  if (text == QLatin1String("off")) return false;
  return QCoreApplication::translate("ControlValues", "%1 takes on or off, not %2")
      .arg(subject, quoted(text));
}

// The loop goes through the whole list even after a bad gain, because the refusal prints all of
// them. An empty list fails on its size and is shown as [].
std::optional<QString> checkBandGains(const QString& subject, const std::vector<double>& gains) {
  bool ok = gains.size() == 10;
  QStringList shown;
  for (double gain : gains) {
    // Once false, ok stays false. Exactly -12 and 12 pass.
    ok = ok && std::isfinite(gain) && std::abs(gain) <= kBandGainLimit;
    shown << QString::number(gain, 'g', 17);
  }
  if (ok) return std::nullopt;
  return QCoreApplication::translate("ControlValues",
                                     "%1 takes ten gains from %2 to %3 dB, not [%4]")
      .arg(subject)
      .arg(-kBandGainLimit)
      .arg(kBandGainLimit)
      .arg(shown.join(QStringLiteral(", ")));
}

std::optional<QString> checkAppIdentifier(const QString& subject, const QString& name) {
  if (!state::appIdentifierProblem(name.toStdString())) return std::nullopt;
  // The name itself is left out: its control characters would reach the
  // terminal.
  return QCoreApplication::translate("ControlValues",
                                     "%1 takes an application's name: not empty, without control "
                                     "characters, at most %2 bytes")
      .arg(subject)
      .arg(state::kMaxAppIdentifierBytes);
}

// The count is checked before any name, and the first bad name ends the check with its own
// refusal. An empty list passes.
std::optional<QString> checkAppList(const QString& subject, const QStringList& names) {
  if (std::size_t(names.size()) > state::kMaxAppListEntries)
    return QCoreApplication::translate("ControlValues", "%1 takes at most %2 names, not %3")
        .arg(subject)
        .arg(state::kMaxAppListEntries)
        .arg(names.size());
  for (const QString& name : names)
    if (auto refusal = checkAppIdentifier(subject, name)) return refusal;
  return std::nullopt;
}

Checked<state::AppListMode> parseAppListMode(const QString& subject, const QString& text) {
  if (auto mode = state::appListModeFromRaw(text.toStdString())) return *mode;
  return QCoreApplication::translate("ControlValues", "%1 takes exclude or only, not %2")
      .arg(subject, quoted(text));
}

QStringList presetNames(const state::AppState& state) {
  QStringList names;
  for (const auto& preset : state::EQPreset::all()) names << qs(preset.name);
  for (const auto& preset : state.userPresets()) names << qs(preset.name);
  return names;
}

// With presets "Rock" and "ROCK", the text "ROCK" finds the second, while "rock" equals neither,
// collects both and is refused with the two names.
Checked<state::EQPreset> findPreset(const state::AppState& state, const QString& name) {
  const QStringList names = presetNames(state);
  // Built-in and user names never collide exactly, but "rock" and a user's
  // "ROCK" differ only in case: the exact name wins, a case-blind match
  // counts only when it is the only one.
  QStringList matches;
  for (const QString& candidate : names) {
    // An exact match returns at once, even when case-blind matches were collected before it.
    if (candidate == name) return state.presetNamed(candidate.toStdString());
    if (candidate.compare(name, Qt::CaseInsensitive) == 0) matches << candidate;
  }
  if (matches.size() == 1) return state.presetNamed(matches.constFirst().toStdString());
  const QString listed = names.join(QStringLiteral(", "));
  if (matches.isEmpty())
    return QCoreApplication::translate("ControlValues", "unknown preset %1; presets: %2")
        .arg(quoted(name), listed);
  return QCoreApplication::translate(
             "ControlValues", "%1 matches the presets %2; give the name with its letter case")
      .arg(quoted(name), matches.join(QStringLiteral(", ")));
}

Checked<FoundDevice> findDevice(const state::AppState& state, const QString& uid) {
  // Answered before the search, so following the default is accepted even when no device is
  // present.
  if (uid.isEmpty()) return FoundDevice{};
  QStringList known;
  for (const auto& device : state.devices().devices()) {
    // Canonical equivalence lets an accented letter match whether it is one code point or a letter
    // plus a combining mark. The device's own spelling is returned, so later comparisons see the
    // catalogue's form.
    if (::text::canonicallyEquivalent(device.uid, uid.toStdString()))
      return FoundDevice{qs(device.uid)};
    known << QStringLiteral("%1 (%2)").arg(qs(device.uid), qs(device.name));
  }
  return QCoreApplication::translate("ControlValues", "unknown device %1; devices: %2")
      .arg(quoted(uid), known.isEmpty() ? QCoreApplication::translate("ControlValues", "none")
                                        : known.join(QStringLiteral(", ")));
}

}  // namespace shell
