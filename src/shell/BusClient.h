// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Calls to the running instance over the session bus, as the command line
// and a second launch make them. They never start the program (no bus
// activation): "is one running?" must stay a question. An owner of the name
// that does not serve the object is starting (it claims the name before its
// main loop runs) or stopping (it stops serving at the end of its main loop
// and keeps the name until its routing is restored); a call waits through
// either until the deadline. Main thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QString>
#include <QVariantList>

namespace shell {

struct BusCall {
  enum class Outcome {
    answered,    // `reply` is the reply
    refused,     // the instance refused the value: `error` says why
    noInstance,  // nobody owns the name (or there is no session bus)
    noAnswer,    // an owner, but no answer before the deadline
  };
  Outcome outcome = Outcome::noInstance;
  QDBusMessage reply;
  QString error;
};

// Calls `member` of `interface` on the instance's object. With
// `waitWhileStopping` false, an owner that does not serve the object ends the
// call at once as noAnswer.
BusCall callInstance(const QDBusConnection& bus, const QString& interface, const QString& member,
                     const QVariantList& arguments, QDeadlineTimer deadline,
                     bool waitWhileStopping = true);

// Properties.Get and Properties.Set of the instance's interface.
BusCall getProperty(const QDBusConnection& bus, const QString& name, QDeadlineTimer deadline);
BusCall setProperty(const QDBusConnection& bus, const QString& name, const QVariant& value,
                    QDeadlineTimer deadline);

}  // namespace shell
