// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running Thrummer's session-bus interface, as both ends know it: the
// names, the error, and the structured types of its properties and methods
// (src/shell/data/org.thrummer.Thrummer1.xml describes it for everyone
// else). Main thread.

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace shell::bus {

inline constexpr char kService[] = "org.thrummer.Thrummer1";
inline constexpr char kPath[] = "/org/thrummer/Thrummer1";
inline constexpr char kInterface[] = "org.thrummer.Thrummer1";
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// Owned by GNOME Shell while Thrummer's Quick Settings extension is enabled.
inline constexpr char kQuickSettingsService[] = "org.thrummer.Thrummer1.QuickSettings";
// A value the instance refuses; the message names what is valid.
inline constexpr char kInvalidArgument[] = "org.thrummer.Thrummer1.Error.InvalidArgument";

// ListDevices: one output device.
struct Device {
  QString uid;
  QString name;
  friend bool operator==(const Device&, const Device&) = default;
};

// ListApplications: one application, by the identifier AppList holds, and
// the name to show for it (the identifier again when none better is known).
struct Application {
  QString id;
  QString name;
  friend bool operator==(const Application&, const Application&) = default;
};

// Status: the panel's status text key ("Active" or "Idle") and the resolved
// output device ("" and "" when none resolves).
struct Status {
  QString key;
  QString deviceUID;
  QString deviceName;
  friend bool operator==(const Status&, const Status&) = default;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Device& device);
const QDBusArgument& operator>>(const QDBusArgument& argument, Device& device);
QDBusArgument& operator<<(QDBusArgument& argument, const Application& application);
const QDBusArgument& operator>>(const QDBusArgument& argument, Application& application);
QDBusArgument& operator<<(QDBusArgument& argument, const Status& status);
const QDBusArgument& operator>>(const QDBusArgument& argument, Status& status);

// Makes the types above and QList<double> known to QtDBus; call once before
// the first message.
void registerTypes();

}  // namespace shell::bus

Q_DECLARE_METATYPE(shell::bus::Device)
Q_DECLARE_METATYPE(shell::bus::Application)
Q_DECLARE_METATYPE(shell::bus::Status)
