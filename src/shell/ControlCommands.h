// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's options that act on the running instance, as one
// table: each row gives the option, its value and how it is checked, its
// help text, and the member of the session-bus interface it uses. The
// parser, the bus calls and --help read this table, and a test holds the man
// page and the shell completions to it; a new property is a new row. Main
// thread.

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <span>
#include <vector>

namespace shell {

struct ControlCommand {
  // How the option's value is read and checked (ControlValues).
  enum class Value {
    none,         // no value
    percent,      // "150" or "150%", within the boost range
    onOff,        // "on" or "off"
    name,         // any one-line, non-blank text; the instance checks it
    deviceUID,    // a device's UID, or "default" (sent as "")
    application,  // an application's name as the sound server knows it
    appListMode,  // "exclude" or "only"
  };
  // What it does on the bus.
  enum class Action {
    setProperty,     // Set `member` to the value (or to `fixed` without one)
    toggleProperty,  // Set `member` to the opposite of its value
    printStatus,     // GetAll, printed as "key: value" lines
    printList,       // call the method `member`, print its reply a line each
    addToList,       // Set the list `member` to itself with the value added
    removeFromList,  // likewise without it
  };
  const char* option;     // without the dashes
  Value value;            // and, for the help, its name:
  const char* valueName;  // translatable ("CommandLine"), e.g. "PERCENT"
  const char* help;       // translatable ("CommandLine")
  Action action;
  const char* member;  // the property or method
  bool fixed = false;  // setProperty without a value: the value written
  // The words the shell completes the value with (empty: none, "@presets":
  // the running instance's preset names).
  const char* completions = "";
};

// The rows, in the order --help lists them.
std::span<const ControlCommand> controlCommands();

// One parsed use of a row: its value, checked and converted to what the bus
// takes (none, a double, a bool or a text).
struct ControlRequest {
  const ControlCommand* command = nullptr;
  QVariant value;
  friend bool operator==(const ControlRequest& a, const ControlRequest& b) {
    return a.command == b.command && a.value == b.value;
  }
};

// The option's value as the bus takes it, or the sentence that refuses it.
std::variant<QVariant, QString> checkControlValue(const ControlCommand& command,
                                                  const QString& text);

// Runs the requests in order on the running instance, printing what they
// print to stdout and refusals to stderr; stops at the first failure. The
// exit status: 0, kNoInstanceExitStatus or kUsageExitStatus.
int runControlRequests(const QDBusConnection& bus, const std::vector<ControlRequest>& requests,
                       QDeadlineTimer deadline);

// --status's lines from the interface's properties (GetAll's map). Numbers in
// the C locale's form, keys and words untranslated: scripts read them.
QStringList statusLines(const QVariantMap& properties);

}  // namespace shell
