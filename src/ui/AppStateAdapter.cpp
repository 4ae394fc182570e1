// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppStateAdapter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "audio/AudioEngine.h"
#include "audio/DSPChain.h"
#include "coreaudio/OutputDeviceManager.h"
#include "platform/appkit/qt/QtMenu.h"
#include "state/AppState.h"
#include "ui/GlyphProvider.h"
#include "ui/PanelText.h"
#include "ui/ProblemText.h"
#include "ui/Theme.h"

namespace ui {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The native menus are drawn by the widget style: give them the panel's look.
QPalette darkMenuPalette() {
  QPalette palette;
  // 58, 58, 60 is #3a3a3c, the background that the style sheet in makeDevicePicker() also names,
  // so the two must change together.
  const QColor base(58, 58, 60);
  palette.setColor(QPalette::Window, base);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Button, base);
  palette.setColor(QPalette::WindowText, TH::primary.color());
  palette.setColor(QPalette::Text, TH::primary.color());
  palette.setColor(QPalette::ButtonText, TH::primary.color());
  palette.setColor(QPalette::Highlight, TH::accent.color());
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // setColor() without a group writes all the colour groups, so these disabled shades have to come
  // after the general ones or they would be overwritten.
  palette.setColor(QPalette::Disabled, QPalette::Text, TH::tertiary.color());
  palette.setColor(QPalette::Disabled, QPalette::WindowText, TH::tertiary.color());
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, TH::tertiary.color());
  return palette;
}

}  // namespace

// The services are held as references, so the workspace, the application and the bundle info must
// outlive the adapter. The model is shared and stays alive with it.
AppStateAdapter::AppStateAdapter(const MenuContentView& content, PanelServices services,
                                 QObject* parent)
    : QObject(parent),
      state_(content.state),
      boostRange_(content.boostRange),
      siteURL_(content.siteURL),
      services_(services) {
  // A bundle without a short version shows "1.0".
  appVersion_ = qs(services_.bundleInfo.shortVersion().value_or("1.0"));
  // Fills shown_ and makes the first subscription. Without this call the getters would return the
  // defaults of Shown and no model change would ever schedule a sync.
  sync();
}

AppStateAdapter::~AppStateAdapter() = default;

// Copies the model into a plain value that sync() can compare field by field. It runs inside
// obs::track(), so what it reads here decides which changes wake the adapter. A new property needs
// a field in Shown, a read here and a comparison in sync().
AppStateAdapter::Shown AppStateAdapter::capture() const {
  const state::AppState& s = *state_;
  Shown now;
  now.enabled = s.enabled();
  now.boostPercent = s.boostPercent();
  now.eqEnabled = s.eqEnabled();
  now.bandGains = s.bandGains();
  now.presetName = s.presetName();
  for (const auto& preset : s.userPresets()) now.userPresetNames.push_back(preset.name);
  // Asks about the name captured above, so the flag and presetName in one snapshot belong
  // together.
  now.currentIsUserPreset = s.isUserPreset(now.presetName);
  // Gives the placeholder kNoDevice when no output is resolved or when the resolved UID matches
  // none of the listed devices.
  now.deviceName = text::deviceName(s.resolvedOutputUID(), s.devices().devices());
  now.deviceChoice = QCoreApplication::translate("DeviceRow", "Follow system default");
  if (s.deviceMode() == state::DeviceMode::pinned) {
    const std::string pinned = s.pinnedDeviceUID().value_or("");
    // An absent device has no name to look up, so its UID stands in: a pinned "usb-1" that is
    // unplugged reads "usb-1 (not connected)".
    if (const auto device = s.devices().device(pinned))
      now.deviceChoice = qs(device->name);
    else
      now.deviceChoice =
          QCoreApplication::translate("DeviceRow", "%1 (not connected)").arg(qs(pinned));
  }
  now.launchAtLogin = s.launchAtLogin();
  now.rememberPerDevice = s.rememberPerDevice();
  now.lastProblem = s.lastProblem();
  now.permissionDenied = s.permissionDenied();
  now.engineRunning = s.engine().isRunning();
  return now;
}

void AppStateAdapter::scheduleSync() {
  // A burst of changes queues one sync: the first sets the flag, and the others return here until
  // sync() clears it.
  if (syncScheduled_) return;
  syncScheduled_ = true;
  // Passing this as the context object makes Qt drop the queued call if the adapter is destroyed
  // before the event loop gets to it.
  QMetaObject::invokeMethod(
      this, [this] { sync(); }, Qt::QueuedConnection);
}

// Runs from the constructor, from the queue and directly from panelDidAppear(). A queued run that
// follows a direct one compares against the newer shown_, so it announces only what has changed
// since.
void AppStateAdapter::sync() {
  // Cleared before the capture, so a change that arrives from here on can queue another sync and
  // is not swallowed by the old flag.
  syncScheduled_ = false;
  Shown now;
  // Subscribe to exactly what this capture read: the set changes with the
  // state (the resolved device depends on the mode, for one).
  subscription_ = obs::track([&] { now = capture(); }, [this] { scheduleSync(); });
  // shown_ is replaced before the first signal goes out. A binding that wakes on one signal and
  // reads several properties therefore sees the whole new state, never a mix of old and new.
  const Shown before = std::exchange(shown_, now);
  if (before.enabled != now.enabled) emit enabledChanged();
  if (before.boostPercent != now.boostPercent) {
    emit boostPercentChanged();
    // The readout is coarser than the value: going from 150.2 to 150.4 changes boostPercent, but
    // both read "150%  (+3.5 dB)", so the text signal stays quiet. boostValueText shares that
    // signal.
    if (text::boostReadout(before.boostPercent) != text::boostReadout(now.boostPercent))
      emit boostReadoutChanged();
  }
  if (before.eqEnabled != now.eqEnabled) emit eqEnabledChanged();
  if (before.bandGains != now.bandGains) emit bandGainsChanged();
  if (before.presetName != now.presetName) emit presetNameChanged();
  // One signal serves the menu, the user preset names and currentIsUserPreset. Switching between
  // two user presets leaves both operands equal, so the menu is not rebuilt.
  if (before.userPresetNames != now.userPresetNames ||
      before.currentIsUserPreset != now.currentIsUserPreset)
    emit presetMenuItemsChanged();
  if (before.deviceName != now.deviceName) emit deviceNameChanged();
  if (before.deviceChoice != now.deviceChoice) emit deviceChoiceChanged();
  if (before.launchAtLogin != now.launchAtLogin) emit launchAtLoginChanged();
  if (before.rememberPerDevice != now.rememberPerDevice) emit rememberPerDeviceChanged();
  // Also the notification for hasLastError, which is derived from the same optional.
  if (before.lastProblem != now.lastProblem) emit lastErrorChanged();
  if (before.permissionDenied != now.permissionDenied) emit permissionDeniedChanged();
  if (before.engineRunning != now.engineRunning) emit engineRunningChanged();
}

bool AppStateAdapter::enabled() const {
  return shown_.enabled;
}
// Writes only to the model. shown_ follows with the queued sync, so enabled() still returns the
// old value right after this call; the other setters work the same way.
void AppStateAdapter::setEnabled(bool value) {
  state_->setEnabled(value);
}
double AppStateAdapter::boostPercent() const {
  return shown_.boostPercent;
}
void AppStateAdapter::setBoostPercent(double value) {
  state_->setBoostPercent(value);
}
QString AppStateAdapter::boostReadout() const {
  // The readout's figures in the panel's language: "+3,5 dB" in German.
  QString readout = qs(text::boostReadout(shown_.boostPercent));
  const QString point = QLocale().decimalPoint();
  // The text layer writes '.' in every locale, and the decibel figure is what needs the change:
  // "150%  (+3.5 dB)" becomes "150%  (+3,5 dB)" where the point is a comma.
  if (point != QLatin1String(".")) readout.replace(u'.', point);
  return readout;
}
bool AppStateAdapter::eqEnabled() const {
  return shown_.eqEnabled;
}
void AppStateAdapter::setEqEnabled(bool value) {
  state_->setEqEnabled(value);
}

QList<double> AppStateAdapter::bandGains() const {
  return QList<double>(shown_.bandGains.begin(), shown_.bandGains.end());
}

void AppStateAdapter::setBandGains(const QList<double>& value) {
  state_->setBandGains(std::vector<double>(value.begin(), value.end()));
}

QStringList AppStateAdapter::bandLabels() const {
  QStringList labels;
  // The labels are string views, so the length is passed along instead of relying on a terminating
  // zero.
  for (auto label : text::bandLabels())
    labels << QString::fromUtf8(label.data(), qsizetype(label.size()));
  return labels;
}

QStringList AppStateAdapter::bandNames() const {
  QStringList names;
  for (double frequency : audio::DSPChain::bandFrequencies) {
    // From 1000 up the figure is given in kilohertz: 16000 becomes "16 kHz", while 250 stays "250
    // Hz".
    if (frequency >= 1000)
      names << QCoreApplication::translate("AppStateAdapter", "%1 kHz")
                   .arg(QLocale().toString(frequency / 1000));
    else
      names << QCoreApplication::translate("AppStateAdapter", "%1 Hz")
                   .arg(QLocale().toString(frequency));
  }
  return names;
}

QString AppStateAdapter::decibelText(double gain) const {
  // One decimal when there is one, and a sign unless it is 0: "+5 dB",
  // "-2.5 dB", "0 dB".
  const double rounded = std::round(gain * 10) / 10 + 0.0;
  // Whether a decimal is shown is decided after rounding: 4.96 becomes 5 and reads "+5 dB", and
  // -2.46 becomes -2.5. A gain of -0.04 rounds to negative zero, which the added 0.0 turns into
  // plain 0, so no minus sign appears.
  QString number = QLocale().toString(rounded, 'f', rounded == std::trunc(rounded) ? 0 : 1);
  if (rounded > 0) number.prepend(u'+');
  return QCoreApplication::translate("AppStateAdapter", "%1 dB").arg(number);
}

QString AppStateAdapter::boostValueText() const {
  const double percent = shown_.boostPercent;
  // NaN and infinity have no whole percent to print; boostReadout() has its own wording for them.
  if (!std::isfinite(percent)) return boostReadout();
  // Cuts toward zero as the visible readout does, so both name the same percentage: 150.9 gives
  // "150 % (+3.6 dB)".
  return QCoreApplication::translate("AppStateAdapter", "%1 % (%2)")
      .arg(QLocale().toString(std::trunc(percent), 'f', 0),
           decibelText(text::boostDecibels(percent)));
}

QString AppStateAdapter::deviceChoice() const {
  return shown_.deviceChoice;
}

QString AppStateAdapter::presetName() const {
  return qs(shown_.presetName);
}

QStringList AppStateAdapter::presetNames() const {
  QStringList names;
  for (const auto& preset : state::EQPreset::all()) names << qs(preset.name);
  return names;
}

QStringList AppStateAdapter::userPresetNames() const {
  QStringList names;
  for (const auto& name : shown_.userPresetNames) names << qs(name);
  return names;
}

QVariantList AppStateAdapter::presetMenuItems() const {
  QVariantList items;
  auto entry = [&items](const char* kind, const QString& text) {
    items.push_back(QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                                {QStringLiteral("text"), text}});
  };
  for (const QString& name : presetNames()) entry("preset", name);
  entry("separator", {});
  for (const QString& name : userPresetNames()) entry("preset", name);
  // Without user presets the separator above already stands before the save entry, and a second
  // one would leave two in a row.
  if (!shown_.userPresetNames.empty()) entry("separator", {});
  entry("save", QCoreApplication::translate("AppStateAdapter", "Save as Preset\u2026"));
  // Renaming and deleting act on the current preset, so only on the user's.
  if (shown_.currentIsUserPreset) {
    // These two entries lead to renameCurrentPreset() and deleteCurrentPreset(), which take no
    // preset to act on but use the model's current one.
    entry("rename", QCoreApplication::translate("AppStateAdapter", "Rename\u2026"));
    entry("delete", QCoreApplication::translate("AppStateAdapter", "Delete"));
  }
  return items;
}

QString AppStateAdapter::deviceName() const {
  return qs(shown_.deviceName);
}
bool AppStateAdapter::launchAtLogin() const {
  return shown_.launchAtLogin;
}
bool AppStateAdapter::hasLastError() const {
  return shown_.lastProblem.has_value();
}
QString AppStateAdapter::lastError() const {
  // The sentence is made at each read from the stored problem; with no problem the text is empty.
  return shown_.lastProblem ? problemText(*shown_.lastProblem) : QString();
}

bool AppStateAdapter::permissionDenied() const {
  return shown_.permissionDenied;
}

void AppStateAdapter::setRememberPerDevice(bool value) {
  state_->setRememberPerDevice(value);
}

void AppStateAdapter::resetBoost() {
  // 100 percent is unity gain: 20 * log10(100 / 100) is 0 dB.
  state_->setBoostPercent(100);
}

void AppStateAdapter::applyPreset(const QString& name) {
  // Looked up again by name: a name that is no longer a preset gives Flat.
  state_->applyPreset(state_->presetNamed(name.toStdString()));
}

QString AppStateAdapter::saveUserPreset(const QString& name) {
  const auto problem = state_->saveUserPreset(name.toStdString());
  return problem ? problemText(*problem) : QString();
}

QString AppStateAdapter::renameCurrentPreset(const QString& name) {
  // Takes the current name from the model and not from shown_, which can lag behind until the
  // queued sync has run.
  const auto problem = state_->renameUserPreset(state_->presetName(), name.toStdString());
  return problem ? problemText(*problem) : QString();
}

void AppStateAdapter::deleteCurrentPreset() {
  state_->deleteUserPreset(state_->presetName());
}

// The meter bypasses Shown and sync(): its getters read meter_ directly, and meterChanged fires on
// each call even if the bars stand still. advance() limits elapsed to 0 to 1 second, so a stalled
// frame cannot give a larger step.
void AppStateAdapter::readMeter(double elapsed) {
  ++meterReads_;
  meter_.advance(state_->engine().dsp->outputMeter.take(), elapsed);
  emit meterChanged();
}

void AppStateAdapter::resetMeter() {
  // The reading is thrown away on purpose. Left in place, peaks gathered while the panel was
  // hidden would make the bars jump on the first visible frame.
  state_->engine().dsp->outputMeter.take();
  meter_.reset();
  emit meterChanged();
}

void AppStateAdapter::setLaunchAtLogin(bool on) {
  state_->setLaunchAtLogin(on);
}

std::optional<appkit::URL> AppStateAdapter::privacySettingsURL() const {
  // A native PipeWire client needs no capture permission, so the desktop has
  // no settings page for it; the site's help page explains what to check.
  if (!siteURL_) return std::nullopt;
  std::string base = siteURL_->string();
  // Makes the result the same whether or not the configured site address ends in a slash.
  if (!base.ends_with('/')) base += '/';
  return appkit::URL::parse(base + "help/audio-permission");
}

void AppStateAdapter::openPrivacySettings() {
  if (const auto url = privacySettingsURL()) services_.workspace.openURL(*url);
}

void AppStateAdapter::openSite() {
  if (siteURL_) services_.workspace.openURL(*siteURL_);
}

void AppStateAdapter::quit() {
  services_.application.terminate(nullptr);
}

void AppStateAdapter::closePanel() {
  // Hides nothing itself; closing is up to whoever is connected to the signal.
  emit closeRequested();
}

void AppStateAdapter::panelDidAppear() {
  state_->requestPermission();
  // Called directly, without waiting for the queue, so the status is current on appearance. This
  // also picks up engineRunning, a plain flag whose change alone schedules no sync.
  sync();
}

// Builds the entries from the live model, not from shown_, and both the native menu and
// stepDeviceChoice() use them. So the arrow keys walk the same choices in the same order as the
// menu shows.
std::vector<appkit::MenuItem> AppStateAdapter::devicePickerItems() {
  const state::AppState& s = *state_;
  std::vector<appkit::MenuItem> items;
  // The actions may outlive this call by as long as a menu stays open. A weak pointer keeps them
  // from prolonging the model's life, and they do nothing once it is gone.
  std::weak_ptr<state::AppState> weak = state_;
  for (const auto& entry :
       text::devicePickerItems(s.devices().devices(), s.deviceMode(), s.pinnedDeviceUID())) {
    using Kind = text::DevicePickerItem::Kind;
    if (entry.kind == Kind::divider) {
      items.push_back(appkit::MenuItem::separator());
      continue;
    }
    appkit::MenuItem item;
    item.mark = entry.checked ? appkit::MenuItem::Mark::checked : appkit::MenuItem::Mark::unchecked;
    if (entry.kind == Kind::followDefault) {
      // Translated here because the text layer's own title for this entry is a fixed string.
      item.title = QCoreApplication::translate("DeviceRow", "Follow system default").toStdString();
      // The pinned UID stays, so choosing that device later checks it at once.
      item.action = [weak] {
        if (auto state = weak.lock()) state->followDefaultDevice();
      };
    } else {
      item.title = entry.title;
      // The UID is copied into the action, since the entry it comes from is gone when the loop
      // ends.
      item.action = [weak, uid = entry.uid] {
        if (auto state = weak.lock()) state->pinDevice(uid);
      };
    }
    items.push_back(std::move(item));
  }
  return items;
}

QMenu* AppStateAdapter::makeDevicePicker() {
  // Created without a parent, so nothing deletes it unless the caller does; popUpDevicePicker()
  // arranges that with WA_DeleteOnClose.
  auto* menu = new QMenu();
  menu->setPalette(darkMenuPalette());
  menu->setStyleSheet(
      QStringLiteral(
          "QMenu { background: #3a3a3c; color: white; border: 1px solid rgba(255,255,255,40);"
          "  padding: 4px; font-family: '%1'; font-size: 13px; }"
          "QMenu::item { padding: 4px 16px 4px 4px; border-radius: 4px; }"
          "QMenu::item:selected { background: #0a84ff; }"
          "QMenu::icon { padding-left: 4px; }"
          "QMenu::separator { height: 1px; background: rgba(255,255,255,31); margin: 4px 6px; }")
          .arg(ThemePalette().fontFamily()));
  menu->setAccessibleName(QCoreApplication::translate("AppStateAdapter", "Output device"));
  appkit::qt::MenuStyle style;
  style.marks = appkit::qt::MenuStyle::Marks::icon;
  style.checkIcon = glyphIcon(QStringLiteral("checkmark"), TH::primary.color(), 14);
  appkit::qt::populateMenu(*menu, devicePickerItems(), style);
  return menu;
}

void AppStateAdapter::stepDeviceChoice(int delta) {
  std::vector<appkit::MenuItem> choices;
  int current = -1;
  for (auto& item : devicePickerItems()) {
    if (item.kind == appkit::MenuItem::Kind::separator) continue;
    // Taken before the push, so the size is the index this item is about to get. Separators are
    // skipped above and do not count: index 0 is the system default, and the devices follow.
    if (item.mark == appkit::MenuItem::Mark::checked) current = int(choices.size());
    choices.push_back(std::move(item));
  }
  if (choices.empty() || delta == 0) return;
  // With nothing checked (the pinned device is absent) the first step lands
  // on the first choice.
  const int next = current < 0 ? 0 : std::clamp(current + delta, 0, int(choices.size()) - 1);
  if (next != current) choices[std::size_t(next)].action();
}

void AppStateAdapter::popUpDevicePicker(QQuickItem* anchor) {
  QMenu* menu = makeDevicePicker();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A guarded pointer, because the window may be destroyed while the menu is still open; the
  // handler below then finds it null.
  QPointer<QQuickWindow> window = anchor ? anchor->window() : nullptr;
  // The menu takes keyboard focus and the pointer grab while it is open; the
  // panel takes them back so Escape and outside clicks keep working.
  connect(menu, &QMenu::aboutToHide, this, [window] {
    if (window && window->isVisible()) window->requestActivate();
  });
  QPoint at = QCursor::pos();
  // Places the menu 2 pixels below the item's lower left corner; without an anchor it opens at the
  // mouse pointer.
  if (anchor) at = anchor->mapToGlobal(QPointF(0, anchor->height() + 2)).toPoint();
  // popup() returns at once while the menu stays open, which is why the menu lives on the heap and
  // the focus is handed back from a signal.
  menu->popup(at);
}

}  // namespace ui
