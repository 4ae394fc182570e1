// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ControlCommands.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <cstdio>

#include "shell/BusClient.h"
#include "shell/BusInterface.h"
#include "shell/CommandLine.h"
#include "shell/ControlValues.h"

namespace shell {

namespace {

using Value = ControlCommand::Value;
using Action = ControlCommand::Action;

// Carries out the command line's control options on the running instance over the session bus and
// prints what comes back. The table below drives it: checkControlValue turns an option's text into
// the value for the bus, a ControlRequest pairs that value with a pointer to its row, and
// runControlRequests hands the requests in turn to runOne, which acts by the row's action. Replies
// come back as a BusCall whose outcome must be tested before its arguments are read; failure turns
// any outcome into an exit status. One deadline is passed to all calls of a run.
const ControlCommand kCommands[] = {
    {"on", Value::none, "", QT_TRANSLATE_NOOP("CommandLine", "Switch processing on."),
     Action::setProperty, "Enabled", true},
    {"off", Value::none, "", QT_TRANSLATE_NOOP("CommandLine", "Switch processing off."),
     Action::setProperty, "Enabled", false},
    {"toggle", Value::none, "", QT_TRANSLATE_NOOP("CommandLine", "Switch processing on or off."),
     Action::toggleProperty, "Enabled"},
    {"boost", Value::percent, QT_TRANSLATE_NOOP("CommandLine", "PERCENT"),
     QT_TRANSLATE_NOOP("CommandLine", "Set the boost, %1 to %2 (100 is unity)."),
     Action::setProperty, "BoostPercent"},
    {"preset", Value::name, QT_TRANSLATE_NOOP("CommandLine", "NAME"),
     QT_TRANSLATE_NOOP("CommandLine", "Apply an equaliser preset by its name, e.g. \"Rock\"."),
     Action::setProperty, "Preset", false, "@presets"},
    {"eq", Value::onOff, "on|off",
     QT_TRANSLATE_NOOP("CommandLine", "Switch the equaliser on or off."), Action::setProperty,
     "EqualizerEnabled", false, "on off"},
    {"device", Value::deviceUID, QT_TRANSLATE_NOOP("CommandLine", "UID|default"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "Play on the device with this UID, or follow the system default."),
     Action::setProperty, "OutputDevice", false, "default @devices"},
    {"app-list-add", Value::application, QT_TRANSLATE_NOOP("CommandLine", "APP"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "Put an application on the list, by its name as --list-applications "
                       "prints it: left alone, or one of the only ones processed, as "
                       "--app-list-mode says."),
     Action::addToList, "AppList"},
    {"app-list-remove", Value::application, QT_TRANSLATE_NOOP("CommandLine", "APP"),
     QT_TRANSLATE_NOOP("CommandLine", "Take an application off the list."), Action::removeFromList,
     "AppList"},
    {"app-list-mode", Value::appListMode, "exclude|only",
     QT_TRANSLATE_NOOP("CommandLine",
                       "exclude: leave the listed applications alone (the default); only: "
                       "process only the listed applications."),
     Action::setProperty, "AppListMode", false, "exclude only"},
    {"status", Value::none, "",
     QT_TRANSLATE_NOOP("CommandLine", "Print the state, one \"key: value\" per line."),
     Action::printStatus, ""},
    {"list-devices", Value::none, "",
     QT_TRANSLATE_NOOP("CommandLine",
                       "List the output devices, one \"UID<tab>name\" per line; the one "
                       "playing is marked with *."),
     Action::printList, "ListDevices"},
    {"list-presets", Value::none, "",
     QT_TRANSLATE_NOOP("CommandLine", "List the presets, the built-in ones and your own."),
     Action::printList, "ListPresets"},
    {"list-applications", Value::none, "",
     QT_TRANSLATE_NOOP("CommandLine", "List the applications that play now, one name per line."),
     Action::printList, "ListApplications"},
};

QString word(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The text goes through "%s" so that a percent sign in a device or preset name is not read as a
// format. qPrintable converts to the local 8-bit encoding.
void printOut(const QString& line) {
  std::fprintf(stdout, "%s\n", qPrintable(line));
}

// Refusals go to stderr, so a script that reads stdout gets only the data.
void printError(const QString& line) {
  std::fprintf(stderr, "thrummer: %s\n", qPrintable(line));
}

// Lists, maps and structures can arrive as a QDBusArgument that is still to be unpacked;
// qdbus_cast unpacks it and also takes a variant that already holds a plain value.
template <class T>
T fromReply(const QVariant& value) {
  return qdbus_cast<T>(value);
}

// The exit status for a call that did not answer; prints why.
int failure(const BusCall& call) {
  // Callers also pass a finished write straight in, so an answered call prints nothing and gives
  // 0. A refusal shares its status with a bad value on the command line, since the instance was
  // reached but would not take the request.
  switch (call.outcome) {
    case BusCall::Outcome::answered:
      return 0;
    case BusCall::Outcome::refused:
      printError(call.error);
      return kUsageExitStatus;
    case BusCall::Outcome::noInstance:
      printError(QCoreApplication::translate(
          "main", "Thrummer is not running in this session; start it first"));
      return kNoInstanceExitStatus;
    case BusCall::Outcome::noAnswer:
      printError(QCoreApplication::translate("main", "the running Thrummer did not answer"));
      return kNoInstanceExitStatus;
  }
  return kNoInstanceExitStatus;
}

// A property read answers with a D-Bus variant, which is taken out of its wrapper here; GetAll and
// the list methods answer without one and pass unchanged. A reply with no arguments gives an
// invalid QVariant, which later reads as false or an empty list.
QVariant firstArgument(const BusCall& call) {
  const QVariantList arguments = call.reply.arguments();
  if (arguments.isEmpty()) return {};
  QVariant value = arguments.constFirst();
  if (value.metaType() == QMetaType::fromType<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

// The request must point to a row: the pointer is followed unchecked, and it is null in a
// default-made ControlRequest.
int runOne(const QDBusConnection& bus, const ControlRequest& request, QDeadlineTimer deadline) {
  const ControlCommand& command = *request.command;
  const QString member = QLatin1String(command.member);
  switch (command.action) {
    case Action::setProperty: {
      // An option without a value writes its row's fixed one: --off sends false to Enabled.
      const QVariant value = command.value == Value::none ? QVariant(command.fixed) : request.value;
      return failure(setProperty(bus, member, value, deadline));
    }
    case Action::toggleProperty: {
      // The bus call sets a value and does not flip one, so the present value is read first and
      // its opposite written: true read here sends false.
      const BusCall now = getProperty(bus, member, deadline);
      if (now.outcome != BusCall::Outcome::answered) return failure(now);
      return failure(setProperty(bus, member, !firstArgument(now).toBool(), deadline));
    }
    case Action::printStatus: {
      const BusCall all =
          callInstance(bus, QLatin1String(bus::kPropertiesInterface), QStringLiteral("GetAll"),
                       {QLatin1String(bus::kInterface)}, deadline);
      if (all.outcome != BusCall::Outcome::answered) return failure(all);
      for (const QString& line : statusLines(fromReply<QVariantMap>(firstArgument(all))))
        printOut(line);
      return 0;
    }
    case Action::printList: {
      // The device list does not say which one is playing, so Status is asked as well. Both
      // replies are in hand before the first line is printed, so a failed call leaves no partial
      // list.
      if (member == QLatin1String("ListDevices")) {
        const BusCall status = getProperty(bus, QStringLiteral("Status"), deadline);
        if (status.outcome != BusCall::Outcome::answered) return failure(status);
        const BusCall list =
            callInstance(bus, QLatin1String(bus::kInterface), member, {}, deadline);
        if (list.outcome != BusCall::Outcome::answered) return failure(list);
        const auto playing = fromReply<bus::Status>(firstArgument(status)).deviceUID;
        // Each line starts with a star or a space and then a space, which keeps the UIDs aligned.
        // The arguments are filled in by one arg call, so a "%1" inside a device name stays as it
        // is.
        for (const auto& device : fromReply<QList<bus::Device>>(firstArgument(list)))
          printOut(QStringLiteral("%1 %2\t%3")
                       .arg(device.uid == playing ? QStringLiteral("*") : QStringLiteral(" "),
                            device.uid, device.name));
        return 0;
      }
      const BusCall list = callInstance(bus, QLatin1String(bus::kInterface), member, {}, deadline);
      if (list.outcome != BusCall::Outcome::answered) return failure(list);
      // Only the id is printed, because that is the text --app-list-add takes.
      if (member == QLatin1String("ListApplications")) {
        for (const auto& application : fromReply<QList<bus::Application>>(firstArgument(list)))
          printOut(application.id);
        return 0;
      }
      for (const QString& line : fromReply<QStringList>(firstArgument(list))) printOut(line);
      return 0;
    }
    case Action::addToList:
    case Action::removeFromList: {
      // The property is written as a whole list, so an edit reads it, changes the copy and sends
      // all of it back.
      const BusCall now = getProperty(bus, member, deadline);
      if (now.outcome != BusCall::Outcome::answered) return failure(now);
      QStringList list = fromReply<QStringList>(firstArgument(now));
      const QString name = request.value.toString();
      const bool listed = list.contains(name);
      // Adding a listed one, or removing one not listed, changes nothing.
      if (listed == (command.action == Action::addToList)) return 0;
      // After the check above, a listed name can only mean a removal and an unlisted one an
      // addition. removeAll also drops duplicates of the name.
      if (listed)
        list.removeAll(name);
      else
        list.push_back(name);
      return failure(setProperty(bus, member, QVariant(list), deadline));
    }
  }
  return 0;
}

}  // namespace

// The view is of a static array, so pointers to its rows, as ControlRequest keeps them, stay valid
// while the program runs.
std::span<const ControlCommand> controlCommands() {
  return kCommands;
}

// The type returned decides the meaning: a bare QString is a refusal, a QVariant is an accepted
// value. Accepted text must therefore be wrapped, as in QVariant(text), or it would be taken for
// an error sentence.
std::variant<QVariant, QString> checkControlValue(const ControlCommand& command,
                                                  const QString& text) {
  const QString option = QStringLiteral("--") + QLatin1String(command.option);
  // Tested ahead of the switch so that it holds for every kind of value.
  if (text.contains(u'\n'))
    return QCoreApplication::translate("CommandLine", "%1 takes one line, not several").arg(option);
  switch (command.value) {
    case Value::none:
      return QVariant();
    case Value::percent: {
      auto percent = parseBoost(option, text);
      if (auto* refusal = std::get_if<QString>(&percent)) return *refusal;
      return QVariant(std::get<double>(percent));
    }
    case Value::onOff: {
      auto on = parseSwitch(option, text);
      if (auto* refusal = std::get_if<QString>(&on)) return *refusal;
      return QVariant(std::get<bool>(on));
    }
    case Value::name:
      // Trimming serves only the blank test; the name is sent with its spaces as typed.
      if (text.trimmed().isEmpty())
        return QCoreApplication::translate("CommandLine", "%1 takes a name").arg(option);
      return QVariant(text);
    case Value::deviceUID:
      if (text.trimmed().isEmpty())
        return QCoreApplication::translate("CommandLine",
                                           "--device takes a device's UID or default");
      // The match is exact: "default" becomes the empty string that stands for following the
      // system, while "Default" would be sent as a UID.
      return QVariant(text == QLatin1String("default") ? QString() : text);
    case Value::application:
      if (auto refusal = checkAppIdentifier(option, text)) return *refusal;
      return QVariant(text);
    case Value::appListMode: {
      // The mode is parsed only to check it. The bus takes the word itself, so the text is sent
      // and not the enum value.
      auto mode = parseAppListMode(option, text);
      if (auto* refusal = std::get_if<QString>(&mode)) return *refusal;
      return QVariant(text);
    }
  }
  return QVariant();
}

// Requests already carried out are not undone: with --on --boost 150, a refused boost returns
// kUsageExitStatus and processing stays switched on.
int runControlRequests(const QDBusConnection& bus, const std::vector<ControlRequest>& requests,
                       QDeadlineTimer deadline) {
  for (const ControlRequest& request : requests)
    if (const int status = runOne(bus, request, deadline); status != 0) return status;
  return 0;
}

QStringList statusLines(const QVariantMap& properties) {
  // A property absent from the map reads as empty text, false or 0, so the same lines come out in
  // the same order whatever the map holds.
  auto text = [&](const char* name) { return properties.value(QLatin1String(name)).toString(); };
  auto flag = [&](const char* name) {
    return word(properties.value(QLatin1String(name)).toBool());
  };
  QStringList gains;
  // Six significant digits without trailing zeros: a gain of -4.0 prints as "-4" and 3.5 as "3.5".
  for (double gain : fromReply<QList<double>>(properties.value(QStringLiteral("BandGains"))))
    gains << QString::number(gain, 'g', 6);
  const auto status = fromReply<bus::Status>(properties.value(QStringLiteral("Status")));
  // An empty value is printed as "default", the word --device accepts for it.
  const QString device = text("OutputDevice");
  const QString error = text("LastError");
  const QString code = text("LastErrorCode");
  // "enabled" is the switch and "running" is whether the status key is "Active", so the two can
  // differ. Likewise "device" is the chosen output and "output" the one the status reports. The
  // boost is given 17 significant digits, enough to read back the same double; 87.5 still prints
  // as "87.5".
  return {
      QStringLiteral("enabled: ") + flag("Enabled"),
      QStringLiteral("running: ") + word(status.key == QLatin1String("Active")),
      QStringLiteral("boostPercent: ") +
          QString::number(properties.value(QStringLiteral("BoostPercent")).toDouble(), 'g', 17),
      QStringLiteral("eqEnabled: ") + flag("EqualizerEnabled"),
      QStringLiteral("presetName: ") + text("Preset"),
      QStringLiteral("bandGains: ") + gains.join(QStringLiteral(", ")),
      QStringLiteral("device: ") + (device.isEmpty() ? QStringLiteral("default") : device),
      QStringLiteral("output: ") +
          (status.deviceUID.isEmpty()
               ? QStringLiteral("none")
               : QStringLiteral("%1 (%2)").arg(status.deviceUID, status.deviceName)),
      QStringLiteral("lastError: ") + (error.isEmpty() ? QStringLiteral("none") : error),
      QStringLiteral("lastErrorCode: ") + (code.isEmpty() ? QStringLiteral("none") : code),
  };
}

}  // namespace shell
