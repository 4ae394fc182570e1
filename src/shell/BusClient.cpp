// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/BusClient.h"

#include <QDBusVariant>
#include <QThread>

#include "shell/BusInterface.h"

namespace shell {

namespace {

bool isOneOf(const QString& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names)
    if (name == QLatin1String(candidate)) return true;
  return false;
}

}  // namespace

// Sends the call, sorts the reply by its error name, and goes round again in one case: the name
// has an owner that does not serve the object yet or any more.
BusCall callInstance(const QDBusConnection& bus, const QString& interface, const QString& member,
                     const QVariantList& arguments, QDeadlineTimer deadline,
                     bool waitWhileStopping) {
  bus::registerTypes();
  BusCall call;
  if (!bus.isConnected()) return call;  // noInstance
  while (true) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(bus::kService), QLatin1String(bus::kPath), interface, member);
    message.setArguments(arguments);
    // Otherwise the bus could start the program to deliver the call, and the answer "nobody owns
    // the name" would be lost.
    message.setAutoStartService(false);
    // At least 1 ms, so a deadline that has already passed still gets one attempt.
    const int left = int(std::max<qint64>(deadline.remainingTime(), 1));
    const QDBusMessage reply = bus.call(message, QDBus::Block, left);
    if (reply.type() == QDBusMessage::ReplyMessage) {
      call.outcome = BusCall::Outcome::answered;
      call.reply = reply;
      return call;
    }
    const QString error = reply.errorName();
    if (error == QLatin1String(bus::kInvalidArgument)) {
      call.outcome = BusCall::Outcome::refused;
      call.error = reply.errorMessage();
      return call;
    }
    if (isOneOf(error, {"org.freedesktop.DBus.Error.ServiceUnknown",
                        "org.freedesktop.DBus.Error.NameHasNoOwner",
                        "org.freedesktop.DBus.Error.Disconnected"})) {
      call.outcome = BusCall::Outcome::noInstance;
      return call;
    }
    // BusService answers UnknownObject while it has no model or is quitting, which is what makes
    // this wait work. Each round has less time left.
    if (isOneOf(error, {"org.freedesktop.DBus.Error.UnknownObject",
                        "org.freedesktop.DBus.Error.UnknownMethod"}) &&
        waitWhileStopping && !deadline.hasExpired()) {
      // Starting or stopping: ask again in a moment.
      QThread::msleep(20);
      continue;
    }
    // The first two errors get here when waiting is off or the deadline has passed.
    if (isOneOf(
            error,
            {"org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
             "org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout"})) {
      call.outcome = BusCall::Outcome::noAnswer;
      call.error = reply.errorMessage();
      return call;
    }
    // Anything else is a refusal of the request as sent (a wrong type, a
    // read-only property).
    call.outcome = BusCall::Outcome::refused;
    call.error = reply.errorMessage();
    return call;
  }
}

BusCall getProperty(const QDBusConnection& bus, const QString& name, QDeadlineTimer deadline) {
  return callInstance(bus, QLatin1String(bus::kPropertiesInterface), QStringLiteral("Get"),
                      {QLatin1String(bus::kInterface), name}, deadline);
}

// The QDBusVariant wrapper gives the call the signature ssv. A bare value would travel as its own
// type, BusService would answer UnknownMethod, and callInstance() would take that for an instance
// still starting and retry until the deadline.
BusCall setProperty(const QDBusConnection& bus, const QString& name, const QVariant& value,
                    QDeadlineTimer deadline) {
  return callInstance(
      bus, QLatin1String(bus::kPropertiesInterface), QStringLiteral("Set"),
      {QLatin1String(bus::kInterface), name, QVariant::fromValue(QDBusVariant(value))}, deadline);
}

}  // namespace shell
