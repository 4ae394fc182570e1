// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's one observable model: settings, live status and the
// control logic that turns them into a running or stopped engine.
// Main thread only.
//
// (Lead's interface sketch: the public members are relied on by the shell and
// the panel; the rest is the implementation's.)

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "observation/Observable.h"
#include "platform/defaults/SettingsStore.h"
#include "state/AppList.h"
#include "state/DeviceMode.h"
#include "state/EQPreset.h"
#include "state/PresetImport.h"
#include "state/Problem.h"

namespace hal {
class AudioHardware;
}
namespace dispatch {
class MainQueue;
}
namespace services {
class CaptureAuthorization;
class LoginItemService;
}  // namespace services
namespace audio {
class AudioEngine;
}
namespace coreaudio {
class OutputDeviceManager;
}

namespace state {

// The platform services the model reaches; all outlive it.
struct Platform {
  hal::AudioHardware& hardware;
  dispatch::MainQueue& mainQueue;
  defaults::SettingsStore& settings;
  services::CaptureAuthorization& captureAuthorization;
  services::LoginItemService& loginItemService;
};

class AppState : public obs::Observable, public std::enable_shared_from_this<AppState> {
 public:
  using Callback = std::function<void()>;
  enum Property : obs::PropertyID {
    kIconRefresh = 1,
    kEnabled,
    kBoostPercent,
    kEqEnabled,
    kBandGains,
    kPresetName,
    kDeviceMode,
    kPinnedDeviceUID,
    kLaunchAtLogin,
    kLastError,
    kPermissionDenied,
    kUserPresets,
    kRememberPerDevice,
    kAppList,
    kAppListMode,
  };

  // The settings remembered for one output device.
  struct DeviceProfile {
    double boostPercent = 100;
    bool eqEnabled = false;
    std::vector<double> bandGains;
    std::string presetName;
    friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
  };

  static std::shared_ptr<AppState> make(Platform platform);
  ~AppState() override;

  const Callback& iconRefresh() const;
  void setIconRefresh(Callback callback);

  bool enabled() const;
  void setEnabled(bool value);
  double boostPercent() const;
  void setBoostPercent(double value);
  bool eqEnabled() const;
  void setEqEnabled(bool value);
  const std::vector<double>& bandGains() const;
  void setBandGains(std::vector<double> value);
  const std::string& presetName() const;
  void setPresetName(std::string value);
  DeviceMode deviceMode() const;
  void setDeviceMode(DeviceMode value);
  const std::optional<std::string>& pinnedDeviceUID() const;
  void setPinnedDeviceUID(std::optional<std::string> value);
  // The device choices the panel, the tray menu and the command line offer:
  // pin `uid` (which need not be present now), or follow the system default.
  void pinDevice(std::string uid);
  void followDefaultDevice();

  bool launchAtLogin() const;
  // Why processing is off or the latest login-item change failed; none after
  // a successful start or login-item change. lastError is its English text.
  const std::optional<Problem>& lastProblem() const;
  std::optional<std::string> lastError() const;
  bool permissionDenied() const;

  // The user's own presets, in the order saved. Their names are unique and
  // differ from the built-ins' (state/UserPresets.h). Stored under
  // "userPresets"; the key is left out while there are none.
  const std::vector<EQPreset>& userPresets() const;
  // Each gives none on success, else why it was refused; a refused change
  // changes nothing.
  // Saves the current band gains as a new preset and makes it the current one.
  std::optional<Problem> saveUserPreset(const std::string& name);
  // Renames a user preset; `presetName` follows when it named that preset.
  std::optional<Problem> renameUserPreset(const std::string& from, const std::string& to);
  // Removes a user preset. The bands and `presetName` stay as they are.
  std::optional<Problem> deleteUserPreset(const std::string& name);
  // Adds `preset` (ten gains) as a user preset under the first free form of
  // its name ("Name 2", …; "Imported" when the name is unusable) and applies
  // it. Gives the name it got; empty, and nothing changed, when
  // kMaxUserPresets are kept already.
  std::string addUserPreset(EQPreset preset);
  // Takes an imported file in: adds its preset (addUserPreset) and, for a
  // fitted curve, folds the fit's preamp into the boost (boostWithPreamp).
  // Gives the name the preset got (empty: refused, as addUserPreset).
  std::string importPreset(const PresetImport& import);
  // The built-in or user preset with exactly this name, else Flat (as
  // EQPreset::named). Built-ins come first; the names never collide.
  EQPreset presetNamed(const std::string& name) const;
  bool isUserPreset(const std::string& name) const;

  // Settings per output device, opt-in (key "rememberPerDevice", stored only
  // while on). While on, the boost, the equaliser switch, the band gains and
  // the preset's name are remembered for the device they were set on (the
  // resolved output device), and whenever another device resolves, pinned or
  // default, its remembered settings are applied (a device seen for the first
  // time keeps the current ones). Stored under "deviceProfiles", an object
  // keyed by device UID. While off, nothing of this runs and neither key is
  // written; remembered profiles stay in the store for the next time.
  bool rememberPerDevice() const;
  void setRememberPerDevice(bool value);
  // At most kMaxDeviceProfiles devices are remembered: when one more comes,
  // the one that resolved least recently is forgotten. A device whose UID is
  // longer than kMaxStoredUIDBytes (no real device's is) is played on but
  // not remembered, and not stored as the pinned device either; so the
  // settings file stays far below what the store reads back.
  static constexpr std::size_t kMaxDeviceProfiles = 64;
  static constexpr std::size_t kMaxStoredUIDBytes = 512;
  // The remembered settings of a device, if any.
  std::optional<DeviceProfile> deviceProfile(const std::string& uid) const;

  // Applications left alone, or the only ones processed (state/AppList.h).
  // Stored under "appList" (a list of names) and "appListMode"; neither key
  // is written until the user changes one. A change while processing takes
  // effect at once: streams left alone play on their own device as if
  // processing were off.
  const std::vector<std::string>& appList() const;
  AppListMode appListMode() const;
  // None on success (also when already listed), else why it was refused; a
  // refused name changes nothing.
  std::optional<Problem> addToAppList(const std::string& identifier);
  // Whether it was listed.
  bool removeFromAppList(const std::string& identifier);
  void setAppListMode(AppListMode mode);
  // The applications that play now, listed or not, for the user to choose
  // from; read from the platform on each call.
  std::vector<std::string> playingApplications() const;

  audio::AudioEngine& engine() const;
  coreaudio::OutputDeviceManager& devices() const;

  std::optional<std::string> resolvedOutputUID() const;
  void requestPermission();
  void applyPreset(const EQPreset& preset);
  void setLaunchAtLogin(bool on);
  // The platform stepped in while the process did not respond (the routing
  // guardian put every stream back): switches processing off with the
  // problem notResponding; the user may switch it on again.
  void processingInterrupted();

 protected:
  explicit AppState(Platform platform);

 private:
  // The change handlers: they run after every assignment, also of an equal value.
  void enabledDidChange();
  void boostPercentDidChange();
  void eqEnabledDidChange();
  void bandGainsDidChange();
  void presetNameDidChange();
  void deviceModeDidChange();
  void pinnedDeviceUIDDidChange();

  void setLastProblem(std::optional<Problem> value);
  void setUserPresets(std::vector<EQPreset> value);
  // Remember-per-device: the resolved device changed, or a remembered
  // setting did.
  void followDeviceProfile();
  void applyProfile(const DeviceProfile& profile);
  void rememberCurrentSettings();
  void setPermissionDenied(bool value);

  void load();
  void persist();
  void applyRouting();
  void handleDeviceChange();
  void startEngine();
  // Hands the DSP the boost as a linear gain, unless that gain cannot be a
  // sane 32-bit float (a non-finite or astronomically large boost).
  void pushTargetGain();

  Platform platform_;

  Callback _iconRefresh;
  bool _enabled = false;
  double _boostPercent = 100;
  bool _eqEnabled = false;
  std::vector<double> _bandGains;
  std::string _presetName = "Flat";
  DeviceMode _deviceMode = DeviceMode::followDefault;
  std::optional<std::string> _pinnedDeviceUID;
  bool _launchAtLogin = false;
  std::optional<Problem> _lastProblem;
  bool _permissionDenied = false;
  std::vector<EQPreset> _userPresets;
  // Stored "userPresets" entries that are no presets (a hand edit gone
  // wrong): written back after the others so nothing the user wrote is lost.
  std::vector<defaults::Value> unusableUserPresets_;
  bool userPresetsStored_ = false;  // the store holds "userPresets"
  bool _rememberPerDevice = false;
  bool rememberStored_ = false;  // the store holds "rememberPerDevice"
  // In the order first seen; stored as an object keyed by UID.
  std::vector<std::pair<std::string, DeviceProfile>> profiles_;
  // The device the current settings belong to, while remembering.
  std::optional<std::string> profileUID_;
  bool applyingProfile_ = false;
  // Stored profiles that are no profiles, written back as they were.
  defaults::Object unusableProfiles_;
  std::vector<std::string> _appList;
  AppListMode _appListMode = AppListMode::exclude;
  // Stored "appList" entries that are no names, written back after the others.
  std::vector<defaults::Value> unusableAppList_;
  bool appListStored_ = false;      // "appList" is in the store, or will be
  bool appListModeStored_ = false;  // likewise "appListMode"
  void appListDidChange();

  std::shared_ptr<audio::AudioEngine> engine_;
  std::shared_ptr<coreaudio::OutputDeviceManager> devices_;
  defaults::SettingsStore* defaults_ = nullptr;
  bool isLoading_ = false;
};

}  // namespace state
