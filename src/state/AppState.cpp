// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/AppState.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <variant>

#include "audio/AudioEngine.h"
#include "audio/EngineLog.h"
#include "coreaudio/CAError.h"
#include "coreaudio/OutputDeviceManager.h"
#include "coreaudio/Properties.h"
#include "platform/defaults/SettingsStore.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/services/CaptureAuthorization.h"
#include "platform/services/LoginItemService.h"
#include "state/LoginItem.h"
#include "state/UserPresets.h"

namespace state {

namespace {

// The stored band gains, when every element is a finite number. Texts,
// booleans and non-finite values make the whole array unusable: a gain of
// infinity dB would turn the filters into noise generators.
std::optional<std::vector<double>> gainsFrom(const defaults::Array& array) {
  std::vector<double> gains;
  gains.reserve(array.size());
  for (const auto& element : array) {
    const auto* number = std::get_if<double>(&element.data);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    gains.push_back(*number);
  }
  return gains;
}

// A stored user preset: an object with a "name" text and ten finite
// "bandGains"; other members are ignored.
std::optional<EQPreset> userPresetFrom(const defaults::Value& value) {
  const auto* object = std::get_if<defaults::Object>(&value.data);
  if (!object) return std::nullopt;
  std::optional<std::string> name;
  std::optional<std::vector<double>> gains;
  for (const auto& member : *object) {
    if (member.key == "name") {
      if (const auto* text = std::get_if<std::string>(&member.value.data)) name = *text;
    } else if (member.key == "bandGains") {
      if (const auto* array = std::get_if<defaults::Array>(&member.value.data))
        gains = gainsFrom(*array);
    }
  }
  if (!name || !gains || gains->size() != EQPreset::flat.gains.size()) return std::nullopt;
  return EQPreset{std::move(*name), std::move(*gains)};
}

// A stored device profile: an object with a finite "boostPercent", a boolean
// "eqEnabled", ten finite "bandGains" and a "presetName" text.
std::optional<AppState::DeviceProfile> profileFrom(const defaults::Value& value) {
  const auto* object = std::get_if<defaults::Object>(&value.data);
  if (!object) return std::nullopt;
  AppState::DeviceProfile profile;
  int found = 0;
  for (const auto& member : *object) {
    const auto& data = member.value.data;
    if (member.key == "boostPercent") {
      if (const auto* n = std::get_if<double>(&data); n && std::isfinite(*n))
        profile.boostPercent = *n, found |= 1;
    } else if (member.key == "eqEnabled") {
      if (const auto* b = std::get_if<bool>(&data)) profile.eqEnabled = *b, found |= 2;
    } else if (member.key == "bandGains") {
      if (const auto* array = std::get_if<defaults::Array>(&data))
        if (auto gains = gainsFrom(*array); gains && gains->size() == EQPreset::flat.gains.size())
          profile.bandGains = std::move(*gains), found |= 4;
    } else if (member.key == "presetName") {
      if (const auto* text = std::get_if<std::string>(&data); text && isPresetNameShaped(*text))
        profile.presetName = *text, found |= 8;
    }
  }
  if (found != 15) return std::nullopt;
  return profile;
}

defaults::Value gainsValue(const std::vector<double>& gains) {
  defaults::Array array;
  array.reserve(gains.size());
  for (const double gain : gains) array.emplace_back().data = gain;
  return defaults::Value{std::move(array)};
}

}  // namespace

std::shared_ptr<AppState> AppState::make(Platform platform) {
  std::shared_ptr<AppState> state(new AppState(platform));
  // Only now can the catalogue's callback hold the model weakly.
  state->devices_->setOnChange([weak = std::weak_ptr<AppState>(state)] {
    if (auto self = weak.lock()) self->handleDeviceChange();
  });
  return state;
}

AppState::AppState(Platform platform)
    : platform_(platform),
      _bandGains(EQPreset::flat.gains),
      _launchAtLogin(platform.loginItemService.status() == services::kLoginItemEnabled) {
  engine_ = audio::AudioEngine::make(platform_.hardware, platform_.mainQueue);
  devices_ = coreaudio::OutputDeviceManager::make(platform_.hardware, platform_.mainQueue);
  defaults_ = &platform_.settings;
  load();
  pushTargetGain();
  engine_->dsp->eqEnabled = _eqEnabled;
  engine_->dsp->setBandGains(_bandGains);
}

AppState::~AppState() = default;

// --- Properties --------------------------------------------------------------

const AppState::Callback& AppState::iconRefresh() const {
  access(kIconRefresh);
  return _iconRefresh;
}
void AppState::setIconRefresh(Callback callback) {
  assignAlways(_iconRefresh, std::move(callback), kIconRefresh);
}

bool AppState::enabled() const {
  access(kEnabled);
  return _enabled;
}
void AppState::setEnabled(bool value) {
  assign(_enabled, value, kEnabled);
  enabledDidChange();
}

double AppState::boostPercent() const {
  access(kBoostPercent);
  return _boostPercent;
}
void AppState::setBoostPercent(double value) {
  // NaN never equals itself; compare bit for bit so a NaN does not count as a
  // change on every assignment.
  const bool same = value == _boostPercent || (std::isnan(value) && std::isnan(_boostPercent));
  _boostPercent = value;
  if (!same) didChange(kBoostPercent);
  boostPercentDidChange();
}

bool AppState::eqEnabled() const {
  access(kEqEnabled);
  return _eqEnabled;
}
void AppState::setEqEnabled(bool value) {
  assign(_eqEnabled, value, kEqEnabled);
  eqEnabledDidChange();
}

const std::vector<double>& AppState::bandGains() const {
  access(kBandGains);
  return _bandGains;
}
void AppState::setBandGains(std::vector<double> value) {
  assign(_bandGains, std::move(value), kBandGains);
  bandGainsDidChange();
}

const std::string& AppState::presetName() const {
  access(kPresetName);
  return _presetName;
}
void AppState::setPresetName(std::string value) {
  assign(_presetName, std::move(value), kPresetName);
  presetNameDidChange();
}

DeviceMode AppState::deviceMode() const {
  access(kDeviceMode);
  return _deviceMode;
}
void AppState::setDeviceMode(DeviceMode value) {
  assign(_deviceMode, value, kDeviceMode);
  deviceModeDidChange();
}

const std::optional<std::string>& AppState::pinnedDeviceUID() const {
  access(kPinnedDeviceUID);
  return _pinnedDeviceUID;
}
void AppState::setPinnedDeviceUID(std::optional<std::string> value) {
  assign(_pinnedDeviceUID, std::move(value), kPinnedDeviceUID);
  pinnedDeviceUIDDidChange();
}

void AppState::pinDevice(std::string uid) {
  // Two settings, one decision: assigned together, then the steps their
  // change handlers share run once, so routing is resolved on the device
  // asked for and never on the old mode with the new device in between.
  assign(_pinnedDeviceUID, std::optional<std::string>(std::move(uid)), kPinnedDeviceUID);
  assign(_deviceMode, DeviceMode::pinned, kDeviceMode);
  applyRouting();
  persist();
}

void AppState::followDefaultDevice() {
  setDeviceMode(DeviceMode::followDefault);
}

bool AppState::launchAtLogin() const {
  access(kLaunchAtLogin);
  return _launchAtLogin;
}

const std::optional<Problem>& AppState::lastProblem() const {
  access(kLastError);
  return _lastProblem;
}
std::optional<std::string> AppState::lastError() const {
  if (const auto& problem = lastProblem()) return englishText(*problem);
  return std::nullopt;
}
void AppState::setLastProblem(std::optional<Problem> value) {
  assign(_lastProblem, std::move(value), kLastError);
}

bool AppState::permissionDenied() const {
  access(kPermissionDenied);
  return _permissionDenied;
}
void AppState::setPermissionDenied(bool value) {
  assign(_permissionDenied, value, kPermissionDenied);
}

const std::vector<EQPreset>& AppState::userPresets() const {
  access(kUserPresets);
  return _userPresets;
}
void AppState::setUserPresets(std::vector<EQPreset> value) {
  assign(_userPresets, std::move(value), kUserPresets);
  persist();
}

const std::vector<std::string>& AppState::appList() const {
  access(kAppList);
  return _appList;
}

AppListMode AppState::appListMode() const {
  access(kAppListMode);
  return _appListMode;
}

std::optional<Problem> AppState::addToAppList(const std::string& identifier) {
  if (auto problem = appIdentifierProblem(identifier)) return problem;
  if (std::find(_appList.begin(), _appList.end(), identifier) != _appList.end())
    return std::nullopt;
  if (_appList.size() >= kMaxAppListEntries)
    return Problem{.kind = Problem::Kind::appListFull, .limit = kMaxAppListEntries};
  auto list = _appList;
  list.push_back(identifier);
  assign(_appList, std::move(list), kAppList);
  appListStored_ = true;
  appListDidChange();
  return std::nullopt;
}

bool AppState::removeFromAppList(const std::string& identifier) {
  auto list = _appList;
  if (std::erase(list, identifier) == 0) return false;
  assign(_appList, std::move(list), kAppList);
  appListStored_ = true;
  appListDidChange();
  return true;
}

void AppState::setAppListMode(AppListMode mode) {
  assign(_appListMode, mode, kAppListMode);
  appListModeStored_ = true;
  appListDidChange();
}

std::vector<std::string> AppState::playingApplications() const {
  return CA::readPlayingApplications(platform_.hardware);
}

void AppState::appListDidChange() {
  persist();
  try {
    engine_->setApplications(_appList, _appListMode == AppListMode::exclude);
  } catch (const CA::Error& error) {
    // The running tap keeps what it took; the next start takes the new list.
    audio::engineLog().error("application list not applied: %{public}s",
                             error.description().c_str());
  }
}

bool AppState::rememberPerDevice() const {
  access(kRememberPerDevice);
  return _rememberPerDevice;
}
void AppState::setRememberPerDevice(bool value) {
  assign(_rememberPerDevice, value, kRememberPerDevice);
  profileUID_.reset();
  // The current settings become the current device's, rather than the other
  // way round: switching this on changes nothing that plays.
  if (_rememberPerDevice) {
    profileUID_ = resolvedOutputUID();
    rememberCurrentSettings();
  }
  persist();
}

std::optional<AppState::DeviceProfile> AppState::deviceProfile(const std::string& uid) const {
  for (const auto& [key, profile] : profiles_)
    if (key == uid) return profile;
  return std::nullopt;
}

void AppState::rememberCurrentSettings() {
  if (!_rememberPerDevice || !profileUID_ || applyingProfile_ || isLoading_) return;
  if (profileUID_->size() > kMaxStoredUIDBytes) return;
  DeviceProfile now{_boostPercent, _eqEnabled, _bandGains, _presetName};
  for (auto& [key, profile] : profiles_) {
    if (key == *profileUID_) {
      profile = std::move(now);
      return;
    }
  }
  // The list runs from the device that resolved least recently to the one
  // that resolves now (followDeviceProfile keeps it so).
  while (profiles_.size() >= kMaxDeviceProfiles) profiles_.erase(profiles_.begin());
  profiles_.emplace_back(*profileUID_, std::move(now));
}

void AppState::followDeviceProfile() {
  if (!_rememberPerDevice || isLoading_) return;
  const auto resolved = resolvedOutputUID();
  if (!resolved || resolved == profileUID_) return;  // no device: keep what there is
  profileUID_ = resolved;
  const auto profile = deviceProfile(*resolved);
  if (profile) {
    const auto used = std::find_if(profiles_.begin(), profiles_.end(),
                                   [&](const auto& entry) { return entry.first == *resolved; });
    std::rotate(used, used + 1, profiles_.end());  // now the most recently used
  } else {
    rememberCurrentSettings();  // a new device starts from the current settings
    persist();
    return;
  }
  applyProfile(*profile);
}

void AppState::applyProfile(const DeviceProfile& profile) {
  // Through the ordinary setters, so the DSP and the panel follow; the
  // profile is not rewritten while it is being applied.
  applyingProfile_ = true;
  setBoostPercent(profile.boostPercent);
  setEqEnabled(profile.eqEnabled);
  if (profile.bandGains.size() == _bandGains.size()) setBandGains(profile.bandGains);
  setPresetName(profile.presetName);
  applyingProfile_ = false;
}

audio::AudioEngine& AppState::engine() const {
  return *engine_;
}
coreaudio::OutputDeviceManager& AppState::devices() const {
  return *devices_;
}

// --- Change handlers ---------------------------------------------------------

void AppState::enabledDidChange() {
  persist();
  if (_enabled)
    startEngine();
  else
    engine_->stop();
  // A copy: the callback may install another one while it runs.
  if (Callback refresh = _iconRefresh) refresh();
}

void AppState::boostPercentDidChange() {
  pushTargetGain();
  rememberCurrentSettings();
  persist();
}

void AppState::eqEnabledDidChange() {
  engine_->dsp->eqEnabled = _eqEnabled;
  rememberCurrentSettings();
  persist();
}

void AppState::bandGainsDidChange() {
  engine_->dsp->setBandGains(_bandGains);
  rememberCurrentSettings();
  persist();
}

void AppState::presetNameDidChange() {
  rememberCurrentSettings();
  persist();
}

void AppState::deviceModeDidChange() {
  applyRouting();
  persist();
}

void AppState::pinnedDeviceUIDDidChange() {
  applyRouting();
  persist();
}

void AppState::pushTargetGain() {
  const double gain = _boostPercent / 100.0;
  // Converting a double outside the float range is undefined, and an
  // infinite or NaN gain would only make noise: keep the last sane gain.
  if (!std::isfinite(gain) || std::fabs(gain) > std::numeric_limits<float>::max()) return;
  engine_->dsp->targetGain = static_cast<float>(gain);
}

// --- Settings ----------------------------------------------------------------

void AppState::load() {
  struct LoadingScope {
    bool& flag;
    explicit LoadingScope(bool& f) : flag(f) { flag = true; }
    ~LoadingScope() { flag = false; }
  } loading(isLoading_);

  // Only a finite number counts; anything else (a text, a boolean, a list, a
  // value too large for JSON's doubles) is a value of the wrong kind and
  // leaves the boost at 100.
  if (const auto stored = defaults_->objectForKey("boostPercent");
      stored && std::holds_alternative<double>(stored->data)) {
    const double boost = defaults_->doubleForKey("boostPercent");
    if (std::isfinite(boost)) setBoostPercent(boost);
  }
  setEqEnabled(defaults_->boolForKey("eqEnabled"));
  if (const auto stored = defaults_->arrayForKey("bandGains")) {
    auto gains = gainsFrom(*stored);
    if (gains && gains->size() == _bandGains.size()) setBandGains(std::move(*gains));
  }
  // The user presets before the name, which may name one of them.
  unusableUserPresets_.clear();
  // A stored value that is no list at all is left alone until the user saves
  // a preset.
  userPresetsStored_ = false;
  if (const auto stored = defaults_->arrayForKey("userPresets")) {
    userPresetsStored_ = true;
    std::vector<EQPreset> presets;
    for (const auto& entry : *stored) {
      auto preset = userPresetFrom(entry);
      // A name the rules refuse (a duplicate, say) is kept aside like any
      // other unusable entry rather than silently renamed.
      const auto check = preset ? checkPresetName(preset->name, presets) : NameCheck{};
      if (preset && check.usable() && check.name == preset->name)
        presets.push_back(std::move(*preset));
      else
        unusableUserPresets_.push_back(entry);
    }
    setUserPresets(std::move(presets));
  }
  // Remember-per-device: the switch, and every device's settings (read also
  // while off, so that switching it on again finds them).
  rememberStored_ = defaults_->objectForKey("rememberPerDevice").has_value();
  _rememberPerDevice = defaults_->boolForKey("rememberPerDevice");
  profiles_.clear();
  unusableProfiles_.clear();
  if (const auto stored = defaults_->objectValueForKey("deviceProfiles")) {
    for (const auto& member : *stored) {
      const auto profile = profileFrom(member.value);
      if (profile && !deviceProfile(member.key))
        profiles_.emplace_back(member.key, *profile);
      else
        unusableProfiles_.push_back(member);
    }
  }
  // The application list: names kept in order, anything else kept aside and
  // written back; an unknown mode is left in the store until the user picks one.
  _appList.clear();
  unusableAppList_.clear();
  appListStored_ = false;
  if (const auto stored = defaults_->arrayForKey("appList")) {
    appListStored_ = true;
    for (const auto& entry : *stored) {
      const auto* name = std::get_if<std::string>(&entry.data);
      if (name != nullptr && !appIdentifierProblem(*name) && _appList.size() < kMaxAppListEntries &&
          std::find(_appList.begin(), _appList.end(), *name) == _appList.end())
        _appList.push_back(*name);
      else
        unusableAppList_.push_back(entry);
    }
  }
  appListModeStored_ = false;
  _appListMode = AppListMode::exclude;
  if (const auto stored = defaults_->stringForKey("appListMode"))
    if (const auto mode = appListModeFromRaw(*stored)) {
      _appListMode = *mode;
      appListModeStored_ = true;
    }
  engine_->setApplications(_appList, _appListMode == AppListMode::exclude);
  // A name that is neither a built-in nor a user preset stays a plain label;
  // the picker resolves it to Flat should it be chosen.
  // A text no preset's name could be is no label: it would be copied into
  // every device profile.
  if (const auto stored = defaults_->stringForKey("presetName");
      stored && isPresetNameShaped(*stored))
    setPresetName(*stored);
  else
    setPresetName("Flat");
  if (const auto stored = defaults_->stringForKey("deviceMode"))
    if (const auto mode = deviceModeFromRaw(*stored)) setDeviceMode(*mode);
  setPinnedDeviceUID(defaults_->stringForKey("pinnedDeviceUID"));
  // "enabled" is never read: every launch starts switched off.

  // The device that resolves now may not be the one the settings were last
  // changed on (the default moved while we were not running).
  if (_rememberPerDevice) {
    profileUID_ = resolvedOutputUID();
    if (const auto profile = profileUID_ ? deviceProfile(*profileUID_) : std::nullopt)
      applyProfile(*profile);
  }
}

void AppState::persist() {
  if (isLoading_) return;
  defaults_->setBool(_enabled, "enabled");
  defaults_->setDouble(_boostPercent, "boostPercent");
  defaults_->setBool(_eqEnabled, "eqEnabled");
  defaults_->setObject(gainsValue(_bandGains), "bandGains");
  defaults_->setObject(defaults::Value{_presetName}, "presetName");
  defaults_->setObject(defaults::Value{std::string(rawValue(_deviceMode))}, "deviceMode");
  std::optional<defaults::Value> pinned;
  if (_pinnedDeviceUID && _pinnedDeviceUID->size() <= kMaxStoredUIDBytes)
    pinned.emplace(defaults::Value{*_pinnedDeviceUID});
  defaults_->setObject(std::move(pinned), "pinnedDeviceUID");
  // Beside the seven, and only while there is something to store: with no
  // user presets a persist writes exactly the seven keys (and removes
  // "userPresets" once, after the last preset went).
  if (!_userPresets.empty() || !unusableUserPresets_.empty()) {
    defaults::Array entries;
    for (const EQPreset& preset : _userPresets) {
      defaults::Object object;
      object.push_back({"name", defaults::Value{preset.name}});
      object.push_back({"bandGains", gainsValue(preset.gains)});
      entries.push_back(defaults::Value{std::move(object)});
    }
    entries.insert(entries.end(), unusableUserPresets_.begin(), unusableUserPresets_.end());
    defaults_->setObject(defaults::Value{std::move(entries)}, "userPresets");
    userPresetsStored_ = true;
  } else if (userPresetsStored_) {
    defaults_->setObject(std::nullopt, "userPresets");
    userPresetsStored_ = false;
  }
  if (appListStored_) {
    defaults::Array entries;
    for (const std::string& name : _appList) entries.push_back(defaults::Value{name});
    entries.insert(entries.end(), unusableAppList_.begin(), unusableAppList_.end());
    defaults_->setObject(defaults::Value{std::move(entries)}, "appList");
  }
  if (appListModeStored_)
    defaults_->setObject(defaults::Value{std::string(rawValue(_appListMode))}, "appListMode");
  // Remember-per-device writes its keys only while it is on; off, the
  // profiles stay in the store as they are.
  if (_rememberPerDevice) {
    defaults_->setBool(true, "rememberPerDevice");
    rememberStored_ = true;
    defaults::Object devices;
    for (const auto& [uid, profile] : profiles_) {
      defaults::Object object;
      object.push_back({"boostPercent", defaults::Value{profile.boostPercent}});
      object.push_back({"eqEnabled", defaults::Value{profile.eqEnabled}});
      object.push_back({"bandGains", gainsValue(profile.bandGains)});
      object.push_back({"presetName", defaults::Value{profile.presetName}});
      devices.push_back({uid, defaults::Value{std::move(object)}});
    }
    devices.insert(devices.end(), unusableProfiles_.begin(), unusableProfiles_.end());
    defaults_->setObject(defaults::Value{std::move(devices)}, "deviceProfiles");
  } else if (rememberStored_) {
    defaults_->setObject(std::nullopt, "rememberPerDevice");
    rememberStored_ = false;
  }
}

// --- Routing -----------------------------------------------------------------

std::optional<std::string> AppState::resolvedOutputUID() const {
  // Read through the getters so a view that shows the result follows them.
  const auto& pinned = pinnedDeviceUID();
  if (deviceMode() == DeviceMode::pinned && pinned && devices_->device(*pinned)) return pinned;
  const hal::AudioObjectID defaultID = devices_->defaultDeviceID();
  for (const auto& device : devices_->devices())
    if (device.id == defaultID) return device.uid;
  return std::nullopt;
}

void AppState::applyRouting() {
  followDeviceProfile();
  persist();
  if (!_enabled) return;
  const auto resolved = resolvedOutputUID();
  if (!resolved) return;  // keep playing on the current device, if any
  if (resolved == engine_->currentOutputUID()) return;
  startEngine();
}

void AppState::handleDeviceChange() {
  followDeviceProfile();
  if (!_enabled) return;
  const auto resolved = resolvedOutputUID();
  if (resolved && resolved != engine_->currentOutputUID()) {
    startEngine();
    return;
  }
  // Waiting for a device: the switch stays on, the next change resumes.
  if (!resolvedOutputUID()) engine_->stop();
}

void AppState::startEngine() {
  const auto uid = resolvedOutputUID();
  const std::uint32_t server = devices_->soundServer();
  if (!uid || server != hal::kSoundServerRunning) {
    // Another server means the applications' sound never reaches us, devices
    // or not; no server means no devices, and the user needs to know why.
    using Kind = Problem::Kind;
    const Problem reason{.kind = server == hal::kSoundServerForeign   ? Kind::foreignSoundServer
                                 : server == hal::kSoundServerMissing ? Kind::noSoundServer
                                                                      : Kind::noOutputDevice};
    audio::engineLog().error("start failed: %{public}s", englishText(reason).c_str());
    setLastProblem(reason);
    setEnabled(false);
    return;
  }
  std::optional<Problem> failure;
  try {
    engine_->start(*uid);
  } catch (const CA::Error& error) {
    failure = Problem{
        .kind = Problem::Kind::platformError, .status = error.status, .subject = error.context};
  } catch (const std::exception& error) {
    failure = Problem{.kind = Problem::Kind::engineFailed, .subject = error.what()};
  } catch (...) {
    failure = Problem{.kind = Problem::Kind::engineFailed};
  }
  if (!failure) {
    setLastProblem(std::nullopt);
    setPermissionDenied(false);
    return;
  }
  audio::engineLog().error("start failed: outputUID=%{public}s %{public}s", uid->c_str(),
                           englishText(*failure).c_str());
  setLastProblem(std::move(failure));
  if (platform_.captureAuthorization.authorizationStatus() != services::kCaptureAuthorized)
    setPermissionDenied(true);
  setEnabled(false);
}

// --- Operations --------------------------------------------------------------

void AppState::requestPermission() {
  if (platform_.captureAuthorization.authorizationStatus() == services::kCaptureAuthorized) return;
  // The answer may come on any thread, and after the model is gone.
  platform_.captureAuthorization.requestAccess(
      [weak = weak_from_this(), &queue = platform_.mainQueue](bool granted) {
        queue.post([weak, granted] {
          if (auto self = weak.lock()) self->setPermissionDenied(!granted);
        });
      });
}

void AppState::applyPreset(const EQPreset& preset) {
  setPresetName(preset.name);
  setBandGains(preset.gains);
  if (!_eqEnabled) setEqEnabled(true);
}

std::optional<Problem> AppState::saveUserPreset(const std::string& name) {
  const NameCheck check = checkPresetName(name, _userPresets);
  if (!check.usable()) return check.problem;
  if (_userPresets.size() >= kMaxUserPresets) return tooManyPresetsProblem();
  auto presets = _userPresets;
  presets.push_back(EQPreset{check.name, _bandGains});
  setUserPresets(std::move(presets));
  setPresetName(check.name);
  return std::nullopt;
}

std::optional<Problem> AppState::renameUserPreset(const std::string& from, const std::string& to) {
  if (!findPreset(_userPresets, from))
    return Problem{.kind = Problem::Kind::noSuchPreset, .subject = from};
  const NameCheck check = checkPresetName(to, _userPresets, &from);
  if (!check.usable()) return check.problem;
  auto presets = _userPresets;
  for (EQPreset& preset : presets)
    if (preset.name == from) preset.name = check.name;
  setUserPresets(std::move(presets));
  if (_presetName == from) setPresetName(check.name);
  return std::nullopt;
}

std::optional<Problem> AppState::deleteUserPreset(const std::string& name) {
  if (!findPreset(_userPresets, name))
    return Problem{.kind = Problem::Kind::noSuchPreset, .subject = name};
  auto presets = _userPresets;
  std::erase_if(presets, [&](const EQPreset& preset) { return preset.name == name; });
  setUserPresets(std::move(presets));
  return std::nullopt;
}

std::string AppState::addUserPreset(EQPreset preset) {
  if (_userPresets.size() >= kMaxUserPresets) return {};
  preset.name = uniquePresetName(preset.name, _userPresets);
  preset.gains.resize(EQPreset::flat.gains.size(), 0.0);
  auto presets = _userPresets;
  presets.push_back(preset);
  setUserPresets(std::move(presets));
  applyPreset(preset);
  return preset.name;
}

std::string AppState::importPreset(const PresetImport& import) {
  std::string name = addUserPreset(import.preset);
  if (import.fit && !name.empty())
    setBoostPercent(boostWithPreamp(_boostPercent, import.fit->preampDB));
  return name;
}

EQPreset AppState::presetNamed(const std::string& name) const {
  for (const EQPreset& preset : EQPreset::all())
    if (preset.name == name) return preset;
  if (const EQPreset* preset = findPreset(userPresets(), name)) return *preset;
  return EQPreset::flat;
}

bool AppState::isUserPreset(const std::string& name) const {
  return findPreset(userPresets(), name) != nullptr;
}

void AppState::processingInterrupted() {
  const Problem problem{.kind = Problem::Kind::notResponding};
  audio::engineLog().error("%{public}s", englishText(problem).c_str());
  setLastProblem(problem);
  setEnabled(false);
}

void AppState::setLaunchAtLogin(bool on) {
  auto& service = platform_.loginItemService;
  const auto error = LoginItem::setEnabled(service, on);
  assign(_launchAtLogin, service.status() == services::kLoginItemEnabled, kLaunchAtLogin);
  if (error)
    setLastProblem(
        Problem{.kind = Problem::Kind::launchAtLogin, .subject = error->localizedDescription});
  else
    setLastProblem(std::nullopt);
}

}  // namespace state
