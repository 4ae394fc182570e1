// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/OutputDeviceManager.h"

#include <algorithm>
#include <utility>

#include "coreaudio/Properties.h"
#include "platform/dispatch/MainQueue.h"
#include "text/Canonical.h"

namespace coreaudio {
namespace {

// Keeps a list of devices that have output channels, and the default device's ID, in step with the
// platform. make() fills both and then registers one listener block for the two system properties
// below. A notification posts a job to the main queue, which calls refresh() and then the onChange
// callback. Getters report their reads through access() and changes are stored through the assign
// functions, which ties both to the observation base class. Texts are compared and hashed by
// canonical form throughout.
constexpr hal::AudioObjectPropertyAddress kDefaultOutputAddress =
    CA::address(hal::kAudioHardwarePropertyDefaultOutputDevice);
constexpr hal::AudioObjectPropertyAddress kDevicesAddress =
    CA::address(hal::kAudioHardwarePropertyDevices);

// The result is stored in the device record and takes part in its equality and hash, so changing a
// label changes both.
std::string transportName(std::uint32_t code) {
  switch (code) {
    case hal::kAudioDeviceTransportTypeBuiltIn:
      return "Built-in";
    case hal::kAudioDeviceTransportTypeBluetooth:
    case hal::kAudioDeviceTransportTypeBluetoothLE:
      return "Bluetooth";
    case hal::kAudioDeviceTransportTypeAirPlay:
      return "AirPlay";
    case hal::kAudioDeviceTransportTypeUSB:
      return "USB";
    case hal::kAudioDeviceTransportTypeHDMI:
      return "HDMI";
    case hal::kAudioDeviceTransportTypeDisplayPort:
      return "DisplayPort";
    case hal::kAudioDeviceTransportTypeVirtual:
    case hal::kAudioDeviceTransportTypeAggregate:
      return "Virtual";
    default:
      return "Other";
  }
}

}  // namespace

// The ID counts as well: a device that comes back under a new ID is unequal to its old record even
// if its UID is the same. Use device() to match by UID alone.
bool operator==(const AudioOutputDevice& a, const AudioOutputDevice& b) {
  return a.id == b.id && text::canonicallyEquivalent(a.uid, b.uid) &&
         text::canonicallyEquivalent(a.name, b.name) &&
         text::canonicallyEquivalent(a.transport, b.transport);
}

std::shared_ptr<OutputDeviceManager> OutputDeviceManager::make(hal::AudioHardware& hardware,
                                                               dispatch::MainQueue& mainQueue) {
  // std::make_shared cannot reach the protected constructor, so the object is created with new.
  std::shared_ptr<OutputDeviceManager> manager(new OutputDeviceManager(hardware, mainQueue));
  manager->refresh();
  // The listener needs a weak reference, which exists only once the manager is shared.
  manager->installListeners();
  return manager;
}

OutputDeviceManager::OutputDeviceManager(hal::AudioHardware& hardware,
                                         dispatch::MainQueue& mainQueue)
    : hardware_(hardware), mainQueue_(mainQueue) {}

OutputDeviceManager::~OutputDeviceManager() {
  // The block is null if installListeners() never ran, for instance because refresh() threw inside
  // make().
  if (!listenerBlock_) return;
  // Address, queue argument and block repeat those of the registration. A job already posted may
  // still run later, but finds its weak reference expired.
  hardware_.removePropertyListenerBlock(hal::kAudioObjectSystemObject, kDefaultOutputAddress,
                                        nullptr, listenerBlock_);
  hardware_.removePropertyListenerBlock(hal::kAudioObjectSystemObject, kDevicesAddress, nullptr,
                                        listenerBlock_);
}

const std::vector<AudioOutputDevice>& OutputDeviceManager::devices() const {
  access(kDevices);
  return _devices;
}

hal::AudioObjectID OutputDeviceManager::defaultDeviceID() const {
  access(kDefaultDeviceID);
  return _defaultDeviceID;
}

std::optional<AudioOutputDevice> OutputDeviceManager::device(const std::string& withUID) const {
  // Going through devices() makes a lookup count as a read of the whole list. The result is a
  // copy, so a later refresh does not invalidate it.
  const auto& list = devices();
  auto found = std::find_if(list.begin(), list.end(), [&](const AudioOutputDevice& d) {
    return text::canonicallyEquivalent(d.uid, withUID);
  });
  if (found == list.end()) return std::nullopt;
  return *found;
}

std::uint32_t OutputDeviceManager::soundServer() const {
  return CA::readSoundServer(hardware_);
}

const OutputDeviceManager::Callback& OutputDeviceManager::onChange() const {
  access(kOnChange);
  return _onChange;
}

void OutputDeviceManager::setOnChange(Callback callback) {
  // Two std::function objects cannot be compared with each other, so there is no equality test to
  // decide whether the value changed.
  assignAlways(_onChange, std::move(callback), kOnChange);
}

void OutputDeviceManager::assignDevices(std::vector<AudioOutputDevice> devices) {
  assign(_devices, std::move(devices), kDevices);
}

void OutputDeviceManager::assignDefaultDeviceID(hal::AudioObjectID id) {
  assign(_defaultDeviceID, id, kDefaultDeviceID);
}

void OutputDeviceManager::refresh() {
  // The default ID is stored before the list, so until assignDevices() runs it may name a device
  // that _devices does not hold yet. It may also stay absent if the loop skips that device.
  assignDefaultDeviceID(CA::readDefaultOutputDevice(hardware_));

  // Collected in a local and stored in one step, so readers never meet a half-filled list.
  std::vector<AudioOutputDevice> list;
  for (const hal::AudioObjectID id : CA::readDeviceIDs(hardware_)) {
    // Input-only devices and devices without a readable configuration have no output channels.
    if (CA::readOutputChannelCount(hardware_, id) <= 0) continue;
    auto uid = CA::readDeviceUID(hardware_, id);
    if (!uid) continue;  // without a persistent UID the device cannot be pinned or resolved
    list.push_back(AudioOutputDevice{id, std::move(*uid), CA::readName(hardware_, id),
                                     transportName(CA::readTransport(hardware_, id))});
  }
  assignDevices(std::move(list));
}

void OutputDeviceManager::installListeners() {
  // Runs on a platform thread: touch nothing of the catalogue there, only hop
  // to the main thread. The queue outlives the catalogue and its registrations.
  dispatch::MainQueue* queue = &mainQueue_;
  // The manager owns this block, so capturing a shared pointer to itself would form a cycle and
  // the destructor would never run.
  listenerBlock_ = std::make_shared<const hal::AudioObjectPropertyListener>(
      [weak = weak_from_this(), queue](std::uint32_t, const hal::AudioObjectPropertyAddress*) {
        queue->post([weak] {
          // The lock keeps the manager alive until the job ends, even if the callback releases the
          // last other reference.
          auto self = weak.lock();
          if (!self) return;
          self->refresh();
          // A copy, so the callback may replace itself while it runs.
          if (Callback callback = self->_onChange) callback();
        });
      });
  // With one block on both properties, an event that changes the two can cause two full refreshes
  // and two callbacks.
  hardware_.addPropertyListenerBlock(hal::kAudioObjectSystemObject, kDefaultOutputAddress, nullptr,
                                     listenerBlock_);
  hardware_.addPropertyListenerBlock(hal::kAudioObjectSystemObject, kDevicesAddress, nullptr,
                                     listenerBlock_);
}

}  // namespace coreaudio

std::size_t std::hash<coreaudio::AudioOutputDevice>::operator()(
    const coreaudio::AudioOutputDevice& device) const noexcept {
  // Combined in field order; texts by their canonical form so equal records hash alike.
  std::size_t seed = std::hash<hal::AudioObjectID>{}(device.id);
  // The shifts mix in the running seed, making the result depend on order: swapping uid and name
  // normally gives another hash.
  for (const std::string* part : {&device.uid, &device.name, &device.transport})
    seed ^= text::canonicalHash(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
