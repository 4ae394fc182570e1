// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/RemoteControl.h"

#include <QCoreApplication>

#include "audio/AudioEngine.h"
#include "coreaudio/OutputDeviceManager.h"
#include "shell/TrayStatus.h"
#include "state/AppState.h"
#include "state/EQPreset.h"
#include "text/Canonical.h"

namespace shell {

namespace {

// Turns one remote command into calls on the AppState and a reply. A request line is decoded,
// dispatched by verb, and its result flattened into protocol lines; named presets and devices go
// through their own lookups first. Refusals carry kUsageExitStatus and a one-line message, and are
// decided before any setter runs, so a refused command leaves the state as it was. The status
// report only reads the state.
QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString word(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString quoted(const QString& text) {
  return u'"' + text + u'"';
}

RemoteReply refused(QString error) {
  return RemoteReply{kUsageExitStatus, {}, std::move(error)};
}

// The name must match exactly, case included. Built-ins are searched first, so a user preset with
// the same name as a built-in is not reached here.
RemoteReply applyPresetNamed(state::AppState& state, const QString& name) {
  // The built-in presets, then the user's own, as the panel's menu lists them.
  QStringList names;
  // A copy, so `preset` stays valid whatever applyPreset does to the state's own lists.
  std::vector<state::EQPreset> presets(state::EQPreset::all().begin(),
                                       state::EQPreset::all().end());
  presets.insert(presets.end(), state.userPresets().begin(), state.userPresets().end());
  for (const auto& preset : presets) {
    if (qs(preset.name) == name) {
      state.applyPreset(preset);
      return {};
    }
    names << qs(preset.name);
  }
  // Both values go into one arg() call: a "%2" inside the typed name is then left alone instead of
  // being taken for a placeholder.
  return refused(QCoreApplication::translate("RemoteControl", "unknown preset %1; presets: %2")
                     .arg(quoted(name), names.join(QStringLiteral(", "))));
}

// "default" is a reserved word, tested before the UIDs. Anything else must match a device in the
// current list, so a UID that is not listed now cannot be pinned from here.
RemoteReply chooseDevice(state::AppState& state, const QString& argument) {
  if (argument == QLatin1String("default")) {
    // As the picker's first item: the pinned UID stays for later.
    state.followDefaultDevice();
    return {};
  }
  QStringList known;
  for (const auto& device : state.devices().devices()) {
    // The list's own spelling of the UID is pinned, not the argument's, since the comparison may
    // accept a differently encoded one.
    if (::text::canonicallyEquivalent(device.uid, argument.toStdString())) {
      state.pinDevice(device.uid);
      return {};
    }
    known << QStringLiteral("%1 (%2)").arg(qs(device.uid), qs(device.name));
  }
  return refused(QCoreApplication::translate("RemoteControl", "unknown device %1; devices: %2")
                     .arg(quoted(argument),
                          known.isEmpty()
                              ? QCoreApplication::translate("RemoteControl", "none")
                              : QStringLiteral("default, ") + known.join(QStringLiteral(", "))));
}

}  // namespace

RemoteReply runRemoteCommand(state::AppState& state, const RemoteCommand& command) {
  using Verb = RemoteCommand::Verb;
  switch (command.verb) {
    case Verb::on:
      state.setEnabled(true);
      return {};
    case Verb::off:
      state.setEnabled(false);
      return {};
    case Verb::toggle:
      // Reads the state when the command runs, so two toggles in a row cancel out.
      state.setEnabled(!state.enabled());
      return {};
    case Verb::boost: {
      // The command line checked the range; a peer talking to the socket
      // directly is held to it as well.
      bool ok = false;
      const double percent = command.argument.toDouble(&ok);
      // Written as a negated "inside the range" so that NaN is refused too: each comparison with
      // NaN is false. 25 and 300 pass; 301 and "abc" do not. The typed text is inserted last, so a
      // "%1" in it is not replaced.
      if (!ok || !(percent >= kBoostRange.lowerBound && percent <= kBoostRange.upperBound))
        return refused(QCoreApplication::translate("RemoteControl",
                                                   "--boost takes a percentage from %1 to "
                                                   "%2, not %3")
                           .arg(kBoostRange.lowerBound)
                           .arg(kBoostRange.upperBound)
                           .arg(quoted(command.argument)));
      state.setBoostPercent(percent);
      return {};
    }
    case Verb::preset:
      return applyPresetNamed(state, command.argument);
    case Verb::eq:
      if (command.argument != QLatin1String("on") && command.argument != QLatin1String("off"))
        return refused(QCoreApplication::translate("RemoteControl", "--eq takes on or off, not %1")
                           .arg(quoted(command.argument)));
      // Only "on" and "off" get this far, so anything but "on" means off.
      state.setEqEnabled(command.argument == QLatin1String("on"));
      return {};
    case Verb::device:
      return chooseDevice(state, command.argument);
    case Verb::status:
      return RemoteReply{0, statusLines(state), {}};
  }
  return {};
}

QStringList answerRemoteRequest(state::AppState& state, const QString& line) {
  const auto command = decodeRemoteCommand(line);
  // A line that does not decode is answered without touching the state.
  if (!command) return {QStringLiteral("error %1 unknown request").arg(kUsageExitStatus)};
  const RemoteReply reply = runRemoteCommand(state, *command);
  QStringList lines;
  // The prefix keeps output apart from the closing line: a status line that read "ok" would still
  // arrive as "out ok".
  for (const QString& text : reply.output) lines << QStringLiteral("out ") + text;
  if (reply.status == 0)
    lines << QStringLiteral("ok");
  else
    lines << QStringLiteral("error %1 %2").arg(reply.status).arg(reply.error);
  return lines;
}

QStringList statusLines(const state::AppState& state) {
  QStringList gains;
  // Up to six significant digits without trailing zeros: 1.25 gives "1.25" and 3.0 gives "3".
  // QString::number ignores the locale, so the decimal point is a dot.
  for (double gain : state.bandGains()) gains << QString::number(gain, 'g', 6);
  // Three forms: "none" without a resolved output, the bare UID when the device list does not know
  // it, otherwise "UID (name)".
  const auto resolved = state.resolvedOutputUID();
  QString output = QStringLiteral("none");
  if (resolved) {
    output = qs(*resolved);
    if (const auto device = state.devices().device(*resolved))
      output += QStringLiteral(" (%1)").arg(qs(device->name));
  }
  // Seventeen significant digits let a script read back exactly the same double; 150 still prints
  // as "150". Unset optionals print as "none", so each key has a value.
  return {
      QStringLiteral("enabled: ") + word(state.enabled()),
      QStringLiteral("running: ") + word(state.engine().isRunning()),
      QStringLiteral("boostPercent: ") + QString::number(state.boostPercent(), 'g', 17),
      QStringLiteral("eqEnabled: ") + word(state.eqEnabled()),
      QStringLiteral("presetName: ") + qs(state.presetName()),
      QStringLiteral("bandGains: ") + gains.join(QStringLiteral(", ")),
      QStringLiteral("deviceMode: ") + qs(std::string(state::rawValue(state.deviceMode()))),
      QStringLiteral("pinnedDeviceUID: ") + qs(state.pinnedDeviceUID().value_or("none")),
      QStringLiteral("output: ") + output,
      QStringLiteral("lastError: ") + qs(state.lastError().value_or("none")),
      QStringLiteral("permissionDenied: ") + word(state.permissionDenied()),
  };
}

}  // namespace shell
