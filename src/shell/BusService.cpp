// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/BusService.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaObject>
#include <algorithm>

#include "audio/AudioEngine.h"
#include "coreaudio/OutputDeviceManager.h"
#include "shell/BusInterface.h"
#include "shell/ControlValues.h"
#include "shell/QuitSignals.h"
#include "state/AppState.h"
#include "thrummer/BusIntrospection.h"
#include "ui/ProblemText.h"

namespace shell {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The D-Bus type of a value as it arrived.
QString signatureOf(const QVariant& value) {
  // Array and struct values such as "ad" reach us still marshalled, wrapped in a QDBusArgument, so
  // the signature has to be asked of the wrapper and not of the QVariant's own type.
  if (value.metaType() == QMetaType::fromType<QDBusArgument>())
    return value.value<QDBusArgument>().currentSignature();
  // Null for a type QtDBus does not know; the empty string returned then equals none of the wanted
  // signatures, so such a value is refused.
  const char* signature = QDBusMetaType::typeToSignature(value.metaType());
  return signature ? QString::fromLatin1(signature) : QString();
}

std::optional<double> number(const QVariant& value) {
  // A client may send any D-Bus number for a double (gdbus and busctl users
  // type 150, not 150.0).
  for (const char* type : {"d", "i", "u", "x", "t", "n", "q", "y"})
    if (signatureOf(value) == QLatin1String(type)) return value.toDouble();
  return std::nullopt;
}

// Builds the refusal for a value of the wrong type: writing an int32 to Enabled gives "Enabled
// takes a value of D-Bus type b, not i". The three-argument arg() fills all markers in one pass,
// so text put in for one marker is not searched for another.
QString typeRefusal(const QString& property, const char* wanted, const QVariant& value) {
  return QCoreApplication::translate("ControlValues", "%1 takes a value of D-Bus type %2, not %3")
      .arg(property, QLatin1String(wanted), signatureOf(value));
}

// One property: how it reads, and how a write is checked and applied (none
// for a read-only one). A write gives the refusal, or none when done.
struct Property {
  const char* name;
  const char* type;
  // A plain function pointer, so the lambdas in the table cannot capture; whatever they read has
  // to come from the model passed in.
  QVariant (*read)(const state::AppState&);
  // Takes the property's name only to put it into refusals. A null pointer makes
  // handleProperties() answer a Set with PropertyReadOnly.
  std::optional<QString> (*write)(state::AppState&, const QString& name, const QVariant&);
};

// Shared by the on/off properties, which differ only in the setter. Stricter than number(): an
// integer 1 is refused, only a real D-Bus boolean passes.
std::optional<QString> writeSwitch(state::AppState& state, const QString& name,
                                   const QVariant& value, void (state::AppState::*set)(bool)) {
  if (signatureOf(value) != QLatin1String("b")) return typeRefusal(name, "b", value);
  (state.*set)(value.toBool());
  return std::nullopt;
}

// A row here is enough for Get, GetAll, Set and PropertiesChanged to serve a property; the
// introspection XML is a separate text and has to be kept in step. The reads also run inside the
// tracking of sync(), so the model values a read touches are the ones whose changes get announced.
const Property kProperties[] = {
    {"Enabled", "b", [](const state::AppState& s) { return QVariant(s.enabled()); },
     [](state::AppState& s, const QString& name, const QVariant& value) {
       return writeSwitch(s, name, value, &state::AppState::setEnabled);
     }},
    {"BoostPercent", "d", [](const state::AppState& s) { return QVariant(s.boostPercent()); },
     [](state::AppState& s, const QString& name, const QVariant& value) -> std::optional<QString> {
       const auto percent = number(value);
       if (!percent) return typeRefusal(name, "d", value);
       // Checked before the setter is called, so a refused value leaves the model as it was. The
       // other writes keep the same order: type, content, then change.
       if (auto refusal = checkBoost(name, *percent)) return refusal;
       s.setBoostPercent(*percent);
       return std::nullopt;
     }},
    {"EqualizerEnabled", "b", [](const state::AppState& s) { return QVariant(s.eqEnabled()); },
     [](state::AppState& s, const QString& name, const QVariant& value) {
       return writeSwitch(s, name, value, &state::AppState::setEqEnabled);
     }},
    {"BandGains", "ad",
     [](const state::AppState& s) {
       const auto& gains = s.bandGains();
       return QVariant::fromValue(QList<double>(gains.begin(), gains.end()));
     },
     [](state::AppState& s, const QString& name, const QVariant& value) -> std::optional<QString> {
       // The element type must match exactly: unlike BoostPercent, an array of integers ("ai") is
       // refused, because the cast below expects doubles.
       if (signatureOf(value) != QLatin1String("ad")) return typeRefusal(name, "ad", value);
       const auto list = qdbus_cast<QList<double>>(value);
       std::vector<double> gains(list.begin(), list.end());
       if (auto refusal = checkBandGains(name, gains)) return refusal;
       s.setBandGains(std::move(gains));
       return std::nullopt;
     }},
    {"Preset", "s", [](const state::AppState& s) { return QVariant(qs(s.presetName())); },
     [](state::AppState& s, const QString& name, const QVariant& value) -> std::optional<QString> {
       if (signatureOf(value) != QLatin1String("s")) return typeRefusal(name, "s", value);
       // Holds either the refusal text or the preset itself, so the std::get below cannot throw
       // once the refusal has been ruled out.
       auto found = findPreset(s, value.toString());
       if (auto* refusal = std::get_if<QString>(&found)) return *refusal;
       s.applyPreset(std::get<state::EQPreset>(found));
       return std::nullopt;
     }},
    {"OutputDevice", "s",
     [](const state::AppState& s) {
       // The pinned UID stays remembered while following the default, as in
       // the panel's picker; the property says what plays.
       if (s.deviceMode() != state::DeviceMode::pinned) return QVariant(QString());
       // An empty string stands for following the default device, both here and in the write
       // below.
       return QVariant(qs(s.pinnedDeviceUID().value_or("")));
     },
     [](state::AppState& s, const QString& name, const QVariant& value) -> std::optional<QString> {
       if (signatureOf(value) != QLatin1String("s")) return typeRefusal(name, "s", value);
       auto found = findDevice(s, value.toString());
       if (auto* refusal = std::get_if<QString>(&found)) return *refusal;
       const QString uid = std::get<FoundDevice>(found).uid;
       // An empty UID in the result selects the default device; passing it to pinDevice() would
       // pin a device without a name.
       if (uid.isEmpty())
         s.followDefaultDevice();
       else
         s.pinDevice(uid.toStdString());
       return std::nullopt;
     }},
    {"AppList", "as",
     [](const state::AppState& s) {
       QStringList names;
       for (const auto& name : s.appList()) names.push_back(qs(name));
       return QVariant(names);
     },
     [](state::AppState& s, const QString& name, const QVariant& value) -> std::optional<QString> {
       if (signatureOf(value) != QLatin1String("as")) return typeRefusal(name, "as", value);
       const auto names = qdbus_cast<QStringList>(value);
       if (auto refusal = checkAppList(name, names)) return refusal;
       // The list becomes the one written: the names no longer in it go,
       // the new ones are added in the order given.
       std::vector<std::string> wanted;
       for (const QString& entry : names) wanted.push_back(entry.toStdString());
       // A copy, because the loop below removes entries from the model's list while walking this
       // one.
       const std::vector<std::string> before = s.appList();
       for (const auto& entry : before)
         if (std::find(wanted.begin(), wanted.end(), entry) == wanted.end())
           s.removeFromAppList(entry);
       // With a, b, c in the list and c, d written, the loop above removes a and b, and this one
       // passes c and d on, c included although it is already there.
       for (const auto& entry : wanted) s.addToAppList(entry);
       return std::nullopt;
     }},
    {"AppListMode", "s",
     [](const state::AppState& s) {
       return QVariant(QString::fromLatin1(state::rawValue(s.appListMode())));
     },
     [](state::AppState& s, const QString& name, const QVariant& value) -> std::optional<QString> {
       if (signatureOf(value) != QLatin1String("s")) return typeRefusal(name, "s", value);
       auto mode = parseAppListMode(name, value.toString());
       if (auto* refusal = std::get_if<QString>(&mode)) return *refusal;
       s.setAppListMode(std::get<state::AppListMode>(mode));
       return std::nullopt;
     }},
    {"Status", "(sss)",
     [](const state::AppState& s) {
       bus::Status status;
       // The panel's status text: the engine's plain flag, brought up to
       // date whenever anything else here changes.
       status.key = s.engine().isRunning() ? QStringLiteral("Active") : QStringLiteral("Idle");
       // The UID is filled in even when the catalogue has no entry for it; the name then stays
       // empty. Without a resolved device both are empty.
       if (const auto uid = s.resolvedOutputUID()) {
         status.deviceUID = qs(*uid);
         if (const auto device = s.devices().device(*uid)) status.deviceName = qs(device->name);
       }
       return QVariant::fromValue(status);
     },
     nullptr},
    // The English text, as the log has it, for scripts that match it; the
    // code names the problem whatever the wording.
    {"LastError", "s",
     [](const state::AppState& s) { return QVariant(qs(s.lastError().value_or(""))); }, nullptr},
    {"LastErrorCode", "s",
     [](const state::AppState& s) {
       // No problem reads as an empty string, since a D-Bus string has no null.
       const auto& problem = s.lastProblem();
       return QVariant(problem ? qs(state::problemCode(*problem)) : QString());
     },
     nullptr},
};

// The whole node as Introspect gives it: our interface and the standard ones.
QString introspectionDocument() {
  // handleMessage() sends this itself, so the standard interfaces have to be written out by hand.
  // The argument types given for Get, GetAll and Set must agree with the signatures
  // handleProperties() compares against.
  return QStringLiteral(
             "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
         QString::fromUtf8(thrummer::bus::kIntrospection) +
         QStringLiteral(
             "\n  <interface name=\"org.freedesktop.DBus.Properties\">\n"
             "    <method name=\"Get\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
             "<arg name=\"property_name\" type=\"s\" direction=\"in\"/>"
             "<arg name=\"value\" type=\"v\" direction=\"out\"/></method>\n"
             "    <method name=\"GetAll\"><arg name=\"interface_name\" type=\"s\" "
             "direction=\"in\"/>"
             "<arg name=\"values\" type=\"a{sv}\" direction=\"out\"/></method>\n"
             "    <method name=\"Set\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
             "<arg name=\"property_name\" type=\"s\" direction=\"in\"/>"
             "<arg name=\"value\" type=\"v\" direction=\"in\"/></method>\n"
             "    <signal name=\"PropertiesChanged\"><arg name=\"interface_name\" type=\"s\"/>"
             "<arg name=\"changed_properties\" type=\"a{sv}\"/>"
             "<arg name=\"invalidated_properties\" type=\"as\"/></signal>\n"
             "  </interface>\n"
             "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
             "    <method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" "
             "direction=\"out\"/></method>\n"
             "  </interface>\n"
             "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
             "    <method name=\"Ping\"/>\n"
             "    <method name=\"GetMachineId\"><arg name=\"machine_uuid\" type=\"s\" "
             "direction=\"out\"/></method>\n"
             "  </interface>\n"
             "</node>\n");
}

// The panel's state is the view's, not the model's: served beside the table.
constexpr char kPanelOpen[] = "PanelOpen";

// Exact, case-sensitive match. Null for PanelOpen too, as it is not in the table, so callers have
// to test for that name themselves. The pointer refers to the static table and stays valid.
const Property* propertyNamed(const QString& name) {
  for (const Property& property : kProperties)
    if (name == QLatin1String(property.name)) return &property;
  return nullptr;
}

// With no arguments this is the empty reply that tells the caller a Set or a method without a
// result is done.
void reply(const QDBusConnection& connection, const QDBusMessage& message,
           const QVariantList& arguments = {}) {
  QDBusMessage answer = message.createReply(arguments);
  connection.send(answer);
}

// `name` is the D-Bus error name that programs match on, `text` the message for people. Each
// handled call must end in one reply or one refusal, or the caller waits until its timeout.
void refuse(const QDBusConnection& connection, const QDBusMessage& message, const QString& name,
            const QString& text) {
  connection.send(message.createErrorReply(name, text));
}

}  // namespace

// Registered this early because signatures, casts and replies for the structured types all depend
// on it.
BusService::BusService(QObject* parent) : QDBusVirtualObject(parent) {
  bus::registerTypes();
}

BusService::~BusService() = default;

// Until this has run, handleMessage() refuses everything but Introspect. The model is held weakly:
// the service does not keep it alive and has to lock it for each use.
void BusService::attach(const std::shared_ptr<state::AppState>& state, Panel panel,
                        const QDBusConnection& connection) {
  state_ = state;
  panel_ = std::move(panel);
  connection_ = connection;
  // Emptied so that sync() takes this model's values as the starting point and sends no signal for
  // them.
  shown_.clear();
  sync();
}

// Gives an empty map once the model is gone. Serves GetAll, the comparison in sync() and the list
// of names in the unknown-property error, so the three cannot differ.
QVariantMap BusService::properties() const {
  QVariantMap values;
  if (auto state = state_.lock()) {
    for (const Property& property : kProperties)
      values.insert(QLatin1String(property.name), property.read(*state));
    values.insert(QLatin1String(kPanelOpen), panelOpen());
  }
  return values;
}

void BusService::scheduleSync() {
  // Model changes arrive inside the model's own change handlers; the bus is
  // told once they are done, on the next turn of the loop, all together.
  if (syncScheduled_) return;
  // Cleared again at the start of sync(). Changes to the boost and the preset in the same turn
  // therefore give one call and one signal with both.
  syncScheduled_ = true;
  // Passing `this` as the context object makes Qt drop the queued call if the service is destroyed
  // first.
  QMetaObject::invokeMethod(
      this, [this] { sync(); }, Qt::QueuedConnection);
}

// Reads all properties afresh, announces those that differ from the last reading and keeps the new
// reading for next time.
void BusService::sync() {
  syncScheduled_ = false;
  QVariantMap now;
  // Tracked anew on each run, since what a read touches can change: OutputDevice looks at the
  // pinned UID only in pinned mode, so a subscription made while following the default would not
  // cover it through that read.
  subscription_ = obs::track([&] { now = properties(); }, [this] { scheduleSync(); });
  QVariantMap changed;
  // Compares values, not events: a boost that went from 100 to 150 and back within one turn is not
  // announced. For Status and the gains this relies on their operator==; without one, QVariant
  // would call them different every time.
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (!shown_.contains(it.key()) || shown_.value(it.key()) != it.value())
      changed.insert(it.key(), it.value());
  // Has to be taken before shown_ is overwritten in the next line.
  const bool first = shown_.isEmpty();
  shown_ = now;
  if (first || changed.isEmpty() || !connection_) return;
  QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(bus::kPath),
                                                   QLatin1String(bus::kPropertiesInterface),
                                                   QStringLiteral("PropertiesChanged"));
  // The three arguments PropertiesChanged requires. The last, the names of properties changed
  // without a value, is empty because the new values are sent along.
  signal << QLatin1String(bus::kInterface) << changed << QStringList();
  connection_->send(signal);
}

// Only our own interface, whatever the path; an Introspect call is answered with the whole node in
// handleMessage().
QString BusService::introspect(const QString&) const {
  return QString::fromUtf8(thrummer::bus::kIntrospection);
}

// True means the call has been answered here, errors included; false leaves the message to QtDBus.
bool BusService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  // Comes before the check of the model, so the interface can be introspected even while requests
  // are refused.
  if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
      message.member() == QLatin1String("Introspect")) {
    reply(connection, message, {introspectionDocument()});
    return true;
  }
  // The local shared pointer keeps the model alive until the handlers below, which get a plain
  // reference, have returned.
  const auto state = state_.lock();
  // Told to quit, even when the main loop has not read that yet: a second
  // launch or a command must see an instance that is stopping, not one that
  // answers and is gone a moment later.
  if (!state || QuitSignals::received()) {
    // Not yet attached, stopping, or the model is gone at the end of the process.
    refuse(connection, message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
           QStringLiteral("Thrummer is not serving requests now"));
    return true;
  }
  if (message.interface() == QLatin1String(bus::kPropertiesInterface)) {
    handleProperties(message, connection, *state);
    return true;
  }
  // D-Bus lets a caller leave out the interface; such a call is taken as one to ours, so a Get
  // sent without its interface ends as an unknown method.
  if (message.interface().isEmpty() || message.interface() == QLatin1String(bus::kInterface)) {
    handleMethod(message, connection, *state);
    return true;
  }
  refuse(connection, message, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
         QStringLiteral("no interface %1 here").arg(message.interface()));
  return true;
}

// Each branch compares the full signature as well as the name, which is what makes the indexing
// into `arguments` valid.
void BusService::handleProperties(const QDBusMessage& message, const QDBusConnection& connection,
                                  state::AppState& state) {
  const QVariantList arguments = message.arguments();
  const QString member = message.member();
  const QString signature = message.signature();
  // Sends the refusal itself and returns true, so the caller only has to return. An empty
  // interface name is accepted as ours.
  auto badInterface = [&](const QVariant& name) {
    if (name.toString() == QLatin1String(bus::kInterface) || name.toString().isEmpty())
      return false;
    refuse(connection, message, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
           QStringLiteral("no interface %1 here").arg(name.toString()));
    return true;
  };
  auto unknownProperty = [&](const QString& name) {
    refuse(connection, message, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
           QStringLiteral("no property %1; properties: %2")
               .arg(name, properties().keys().join(QStringLiteral(", "))));
  };
  if (member == QLatin1String("GetAll") && signature == QLatin1String("s")) {
    if (badInterface(arguments[0])) return;
    reply(connection, message, {properties()});
  } else if (member == QLatin1String("Get") && signature == QLatin1String("ss")) {
    if (badInterface(arguments[0])) return;
    if (arguments[1].toString() == QLatin1String(kPanelOpen))
      return reply(connection, message, {QVariant::fromValue(QDBusVariant(panelOpen()))});
    const Property* property = propertyNamed(arguments[1].toString());
    if (!property) return unknownProperty(arguments[1].toString());
    // Get returns a variant ("v"), hence the QDBusVariant; without it the bare type, such as "b",
    // would go out. GetAll needs no wrapping, as a QVariantMap is already sent as "a{sv}".
    reply(connection, message, {QVariant::fromValue(QDBusVariant(property->read(state)))});
  } else if (member == QLatin1String("Set") && signature == QLatin1String("ssv")) {
    if (badInterface(arguments[0])) return;
    const QString name = arguments[1].toString();
    const Property* property = propertyNamed(name);
    // PanelOpen passes this check without a table entry, so that the next one reports it as
    // read-only and not as unknown.
    if (!property && name != QLatin1String(kPanelOpen)) return unknownProperty(name);
    if (!property || !property->write)
      return refuse(connection, message,
                    QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                    QStringLiteral("%1 is read-only").arg(name));
    const QVariant value = arguments[2].value<QDBusVariant>().variant();
    // The model changes inside this call, but the sync it causes is queued, so the reply goes out
    // before PropertiesChanged.
    if (auto refusal = property->write(state, name, value))
      return refuse(connection, message, QLatin1String(bus::kInvalidArgument), *refusal);
    reply(connection, message);
  } else {
    // Also reached by a known name with the wrong arguments: Get with one string is reported as
    // "no method Get(s)".
    refuse(connection, message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
           QStringLiteral("no method %1(%2) in %3")
               .arg(member, signature, QLatin1String(bus::kPropertiesInterface)));
  }
}

// Matches name and signature together, as handleProperties() does, so SavePreset can read its one
// argument without a check.
void BusService::handleMethod(const QDBusMessage& message, const QDBusConnection& connection,
                              state::AppState& state) {
  const QString member = message.member();
  const QString signature = message.signature();
  if (member == QLatin1String("OpenPanel") && signature.isEmpty()) {
    // The hook may be unset; the call then does nothing and still succeeds.
    if (panel_.open) panel_.open();
    reply(connection, message);
  } else if (member == QLatin1String("ClosePanel") && signature.isEmpty()) {
    if (panel_.close) panel_.close();
    reply(connection, message);
  } else if (member == QLatin1String("ListPresets") && signature.isEmpty()) {
    reply(connection, message, {presetNames(state)});
  } else if (member == QLatin1String("ListDevices") && signature.isEmpty()) {
    QList<bus::Device> devices;
    for (const auto& device : state.devices().devices())
      devices.push_back({qs(device.uid), qs(device.name)});
    reply(connection, message, {QVariant::fromValue(devices)});
  } else if (member == QLatin1String("ListApplications") && signature.isEmpty()) {
    // The sound server gives no better name than the identifier.
    QList<bus::Application> applications;
    for (const auto& id : state.playingApplications()) applications.push_back({qs(id), qs(id)});
    reply(connection, message, {QVariant::fromValue(applications)});
  } else if (member == QLatin1String("SavePreset") && signature == QLatin1String("s")) {
    // A returned problem means the preset was refused; its text goes to the caller as the error
    // message.
    if (const auto problem = state.saveUserPreset(message.arguments()[0].toString().toStdString()))
      return refuse(connection, message, QLatin1String(bus::kInvalidArgument),
                    ui::problemText(*problem));
    reply(connection, message);
  } else {
    refuse(connection, message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
           QStringLiteral("no method %1(%2); methods: OpenPanel(), ClosePanel(), ListPresets(), "
                          "ListDevices(), ListApplications(), SavePreset(s)")
               .arg(member, signature));
  }
}

}  // namespace shell
