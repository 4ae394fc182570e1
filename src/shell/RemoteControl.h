// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a running instance does with a command from the command line
// (thrummer --on, --boost 150, --status, ...): the same AppState operations
// the panel uses, so every change is saved and shown. Main thread.

#include <QString>
#include <QStringList>

#include "shell/CommandLine.h"

namespace state {
class AppState;
}

namespace shell {

struct RemoteReply {
  // 0 when done; kUsageExitStatus for a value the instance does not know (a
  // preset or device name), with the valid ones in `error`.
  int status = 0;
  QStringList output;  // --status: "key: value" lines
  QString error;       // one line, without the program name
};

RemoteReply runRemoteCommand(state::AppState& state, const RemoteCommand& command);

// The instance's side of the socket: decodes one request line, runs it and
// gives the reply's lines ("out <text>"..., then "ok" or "error <status>
// <message>").
QStringList answerRemoteRequest(state::AppState& state, const QString& line);

// One "key: value" line per setting and status, in a fixed order. Keys and
// values are not translated: scripts read them.
QStringList statusLines(const state::AppState& state);

}  // namespace shell
