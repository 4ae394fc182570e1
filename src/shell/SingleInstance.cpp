// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QThread>

#include "shell/BusClient.h"
#include "shell/BusInterface.h"

namespace shell {

SingleInstance::SingleInstance(QDBusConnection bus, QDBusVirtualObject& service)
    : bus_(std::move(bus)), service_(service) {
  if (!bus_.isConnected()) {
    problem_ = QStringLiteral("no session bus (%1)").arg(bus_.lastError().message());
    return;
  }
  // The object first: whoever finds the name finds it served, or, while the
  // main loop has not started yet, queued until it does.
  registered_ =
      bus_.registerVirtualObject(QLatin1String(bus::kPath), &service_, QDBusConnection::SingleNode);
  if (!registered_) {
    problem_ = QStringLiteral("cannot register %1 on the session bus").arg(bus::kPath);
    return;
  }
  if (claim()) {
    becomePrimary();
  } else if (problem_.isEmpty()) {
    role_ = Role::secondary;
    stopServing();
  }
}

void SingleInstance::becomePrimary() {
  role_ = Role::primary;
  if (!registered_)
    registered_ = bus_.registerVirtualObject(QLatin1String(bus::kPath), &service_,
                                             QDBusConnection::SingleNode);
  // From the moment the main loop ends nobody would answer: a call in the
  // time the engine takes to stop is refused at once (the object is gone
  // while the name stays), and a launch waits for the name.
  if (QCoreApplication::instance() != nullptr)
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { stopServing(); });
}

SingleInstance::~SingleInstance() {
  stopServing();
  if (owner_) bus_.unregisterService(QLatin1String(bus::kService));
}

bool SingleInstance::claim() {
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus_.interface()->registerService(QLatin1String(bus::kService),
                                        QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid()) {
    problem_ = QStringLiteral("cannot claim %1: %2").arg(bus::kService, reply.error().message());
    return false;
  }
  owner_ = reply.value() == QDBusConnectionInterface::ServiceRegistered;
  return owner_;
}

void SingleInstance::stopServing() {
  if (!registered_) return;
  bus_.unregisterObject(QLatin1String(bus::kPath));
  registered_ = false;
}

bool SingleInstance::handOver(std::chrono::milliseconds timeout) {
  if (role_ != Role::secondary) return false;
  const QDeadlineTimer deadline(timeout);
  while (!deadline.hasExpired()) {
    const BusCall call = callInstance(bus_, QLatin1String(bus::kInterface),
                                      QStringLiteral("OpenPanel"), {}, deadline);
    if (call.outcome == BusCall::Outcome::answered) return true;
    if (call.outcome == BusCall::Outcome::noAnswer) return false;
    // The owner has gone (it finished stopping): take its place.
    if (claim()) {
      becomePrimary();
      return false;
    }
    QThread::msleep(20);
  }
  return false;
}

bool SingleInstance::waitWhileStopping(std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  while (role_ == Role::secondary) {
    // A quick question: an owner that answers runs; one that refuses the
    // object is stopping.
    const BusCall call =
        callInstance(bus_, QLatin1String(bus::kPropertiesInterface), QStringLiteral("Get"),
                     {QLatin1String(bus::kInterface), QStringLiteral("Enabled")},
                     QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 300)),
                     /*waitWhileStopping=*/false);
    if (call.outcome == BusCall::Outcome::answered) return false;
    if (claim()) {
      becomePrimary();
      return true;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

}  // namespace shell
