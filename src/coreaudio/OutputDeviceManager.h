// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The catalogue of output devices and the system default, kept current through
// platform notifications. An observable model; main thread only, apart from
// the platform's listener calls, which only post a job to the main thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "observation/Observable.h"
#include "platform/hal/AudioHardware.h"

namespace dispatch {
class MainQueue;
}

namespace coreaudio {

struct AudioOutputDevice {
  hal::AudioObjectID id = 0;
  std::string uid;
  std::string name;
  std::string transport;
  // All four fields equal; texts compared by Unicode canonical equivalence.
  friend bool operator==(const AudioOutputDevice& a, const AudioOutputDevice& b);
};

class OutputDeviceManager : public obs::Observable,
                            public std::enable_shared_from_this<OutputDeviceManager> {
 public:
  using Callback = std::function<void()>;
  enum Property : obs::PropertyID { kDevices = 1, kDefaultDeviceID, kOnChange };

  // Refreshes once, then installs the two listeners.
  static std::shared_ptr<OutputDeviceManager> make(hal::AudioHardware& hardware,
                                                   dispatch::MainQueue& mainQueue);
  ~OutputDeviceManager() override;

  const std::vector<AudioOutputDevice>& devices() const;
  hal::AudioObjectID defaultDeviceID() const;
  std::optional<AudioOutputDevice> device(const std::string& withUID) const;
  // Which sound server answers now (hal::kSoundServer…), asked afresh.
  std::uint32_t soundServer() const;

  const Callback& onChange() const;
  void setOnChange(Callback callback);

  void refresh();

 protected:
  OutputDeviceManager(hal::AudioHardware& hardware, dispatch::MainQueue& mainQueue);

 private:
  void installListeners();
  void assignDevices(std::vector<AudioOutputDevice> devices);
  void assignDefaultDeviceID(hal::AudioObjectID id);

  hal::AudioHardware& hardware_;
  dispatch::MainQueue& mainQueue_;
  std::vector<AudioOutputDevice> _devices;
  hal::AudioObjectID _defaultDeviceID = hal::kAudioObjectUnknown;
  Callback _onChange;
  // The one block registered for both notifications; removal needs the very same one.
  hal::AudioObjectPropertyListenerBlock listenerBlock_;
};

}  // namespace coreaudio

template <>
struct std::hash<coreaudio::AudioOutputDevice> {
  std::size_t operator()(const coreaudio::AudioOutputDevice& device) const noexcept;
};
