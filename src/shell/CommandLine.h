// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line: --help, --version, --selftest, and the options
// that control a running instance (--on, --boost 150, --status, ...; their
// table is ControlCommands'). Parsed
// after Qt has taken its own options (-platform, -style, ...) out of the
// arguments. The texts are translatable, so parse once a translator is
// installed. Main thread.

#include <QString>
#include <QStringList>
#include <vector>

#include "shell/ControlCommands.h"

namespace shell {

// Exit statuses of the command line: a running instance is needed but there
// is none (or it does not answer), and an unknown option or a bad value.
inline constexpr int kNoInstanceExitStatus = 1;
inline constexpr int kUsageExitStatus = 2;

struct CommandLine {
  enum class Action { run, help, version, control, usageError };
  Action action = Action::run;
  bool selfTest = false;
  // For control: in the order given, --status last whatever its place.
  std::vector<ControlRequest> commands;
  // For usageError: one line, without the program name.
  QString error;
};

// `arguments` as QCoreApplication::arguments() gives them: the program first.
CommandLine parseCommandLine(const QStringList& arguments);

// The --help text, every line at most 80 columns.
QString usageText();
// "thrummer <version>\n".
QString versionText();

}  // namespace shell
