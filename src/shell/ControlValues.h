// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one set of value checks for everything that controls Thrummer from
// outside the panel: the command line checks a value before it sends it, and
// the session-bus interface checks it again when it arrives (a peer may call
// the bus directly). Each refusal is one translated sentence that names what
// is valid; `subject` is what the caller knows the value by ("--boost" on the
// command line, "BoostPercent" on the bus). Main thread.

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

#include "state/AppList.h"
#include "state/EQPreset.h"

namespace state {
class AppState;
}

namespace shell {

// A value, or the sentence that refuses it.
template <class T>
using Checked = std::variant<T, QString>;

// "150", "150%", " 87.5 % " → the number; the range is checkBoost's.
Checked<double> parseBoost(const QString& subject, const QString& text);
// Within 25..300 (the panel's slider), finite.
std::optional<QString> checkBoost(const QString& subject, double percent);
// "on" → true, "off" → false.
Checked<bool> parseSwitch(const QString& subject, const QString& text);
// Ten finite gains within ±12 dB (the band sliders).
std::optional<QString> checkBandGains(const QString& subject, const std::vector<double>& gains);

// The built-in or user preset with this name: the exact name first, else the
// one preset whose name differs only in letter case. Refused with the list of
// names when there is none or more than one.
Checked<state::EQPreset> findPreset(const state::AppState& state, const QString& name);
// The present device with this UID, as the catalogue spells it ("" stands
// for following the default and is found as ""); refused with the UIDs and
// names of those present.
struct FoundDevice {
  QString uid;
};
Checked<FoundDevice> findDevice(const state::AppState& state, const QString& uid);

// An application's name as the sound server knows it: refused when empty,
// with control characters or longer than the model keeps (state/AppList.h).
// Names of applications that are not playing are fine.
std::optional<QString> checkAppIdentifier(const QString& subject, const QString& name);
// A whole list: each name as above, and at most as many as the model keeps.
std::optional<QString> checkAppList(const QString& subject, const QStringList& names);
// "exclude" or "only".
Checked<state::AppListMode> parseAppListMode(const QString& subject, const QString& text);

// The presets as the panel's menu lists them: the built-ins, then the user's.
QStringList presetNames(const state::AppState& state);

}  // namespace shell
