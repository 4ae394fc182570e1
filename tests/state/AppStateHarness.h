// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application state on the simulated HAL and the manual main queue, with
// scripted services, for the state tests. Header only; the test's main thread.

#include <algorithm>
#include <memory>
#include <string>

#include "audio/AudioEngine.h"
#include "coreaudio/OutputDeviceManager.h"
#include "platform/defaults/MemorySettingsStore.h"
#include "platform/log/Log.h"
#include "state/AppState.h"
#include "state/ScriptedServices.h"
#include "support/ManualMainQueue.h"
#include "support/SimulatedHal.h"

namespace testsupport {

class AppStateHarness {
 public:
  AppStateHarness() : previousSink_(logging::currentSink()) { logging::setSink(log); }
  ~AppStateHarness() {
    state.reset();
    logging::setSink(previousSink_);
  }

  // Builds the model over `store` (the in-memory one by default) and counts
  // the icon refreshes it asks for.
  state::AppState& make() { return make(memory); }
  state::AppState& make(defaults::SettingsStore& store) {
    state = state::AppState::make(state::Platform{hal, queue, store, capture, loginItems});
    state->setIconRefresh([this] { ++iconRefreshes; });
    return *state;
  }

  void addDevice(hal::AudioObjectID id, const std::string& uid) {
    sim::Device device;
    device.id = id;
    device.uid = uid;
    device.name = uid;
    hal.addDevice(device);
  }

  // The platform reports a change; the catalogue's job runs on the main queue.
  void deviceListChanged() { notify(hal::kAudioHardwarePropertyDevices); }
  void plug(hal::AudioObjectID id, const std::string& uid) {
    addDevice(id, uid);
    deviceListChanged();
  }
  void unplug(hal::AudioObjectID id) {
    hal.removeDevice(id);
    deviceListChanged();
  }
  void makeDefault(hal::AudioObjectID id) {
    hal.setDefaultOutputDevice(id);
    notify(hal::kAudioHardwarePropertyDefaultOutputDevice);
  }

  // Engine start attempts so far: every start begins by creating the tap.
  long startAttempts() const {
    const auto operations = hal.operations();
    return std::count(operations.begin(), operations.end(), "AudioHardwareCreateProcessTap");
  }

  sim::SimulatedHal hal;
  sim::ManualMainQueue queue;
  defaults::MemorySettingsStore memory;
  ScriptedCaptureAuthorization capture;
  ScriptedLoginItemService loginItems;
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  std::shared_ptr<state::AppState> state;
  int iconRefreshes = 0;

 private:
  void notify(std::uint32_t selector) {
    hal.fireListeners(selector);
    queue.runPending();
  }
  std::shared_ptr<logging::Sink> previousSink_;
};

}  // namespace testsupport
