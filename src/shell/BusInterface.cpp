// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/BusInterface.h"

#include <QDBusMetaType>

namespace shell::bus {

// The order of the fields is the wire format, here (ss). The reader below must take them in the
// same order, and a change to either breaks clients that know the old layout.
QDBusArgument& operator<<(QDBusArgument& argument, const Device& device) {
  argument.beginStructure();
  argument << device.uid << device.name;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Device& device) {
  argument.beginStructure();
  argument >> device.uid >> device.name;
  argument.endStructure();
  return argument;
}

// The same wire type as Device, (ss), so the two cannot be told apart by signature.
QDBusArgument& operator<<(QDBusArgument& argument, const Application& application) {
  argument.beginStructure();
  argument << application.id << application.name;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Application& application) {
  argument.beginStructure();
  argument >> application.id >> application.name;
  argument.endStructure();
  return argument;
}

// Goes out as (sss), the type the property table in BusService.cpp gives for Status.
QDBusArgument& operator<<(QDBusArgument& argument, const Status& status) {
  argument.beginStructure();
  argument << status.key << status.deviceUID << status.deviceName;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Status& status) {
  argument.beginStructure();
  argument >> status.key >> status.deviceUID >> status.deviceName;
  argument.endStructure();
  return argument;
}

// The static runs the registration once, so each caller may call this freely. A list needs its own
// registration beside its element type: ListDevices sends QList<Device>, and BandGains is a
// QList<double>.
void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<Device>();
    qDBusRegisterMetaType<QList<Device>>();
    qDBusRegisterMetaType<Application>();
    qDBusRegisterMetaType<QList<Application>>();
    qDBusRegisterMetaType<Status>();
    qDBusRegisterMetaType<QList<double>>();
    return true;
  }();
  (void)registered;
}

}  // namespace shell::bus
