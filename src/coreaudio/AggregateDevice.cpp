// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/AggregateDevice.h"

#include "coreaudio/CAError.h"
#include "coreaudio/Properties.h"
#include "coreaudio/Uuid.h"
#include "thrummer/BuildConfig.h"

namespace coreaudio {

// Builds one device joining a tap to an output device and tracks it by deviceID_, where
// kAudioObjectUnknown means that none is held. create() composes the dictionary from a new UID and
// the caller's two UIDs, the format queries then read from the resulting device, and destroy()
// returns the object to a state where create() works again. The hardware reference has to outlive
// this object, because the destructor still calls through it.
AggregateDevice::AggregateDevice(hal::AudioHardware& hardware) : hardware_(hardware) {}

AggregateDevice::~AggregateDevice() {
  destroy();
}

std::string AggregateDevice::makeUID() {
  return std::string(thrummer::build::kReverseDnsPrefix) + "aggregate." + Uuid::random().text();
}

hal::Dictionary AggregateDevice::description(const std::string& aggregateUID,
                                             const std::string& outputUID,
                                             const std::string& tapUID) {
  hal::Dictionary subDevice{{hal::kAudioSubDeviceUIDKey, outputUID}};
  // The main sub-device sets the clock, so the tap is the side that gets drift compensation.
  hal::Dictionary tap{{hal::kAudioSubTapUIDKey, tapUID},
                      {hal::kAudioSubTapDriftCompensationKey, true}};
  return hal::Dictionary{
      {hal::kAudioAggregateDeviceNameKey, std::string(kDeviceName)},
      {hal::kAudioAggregateDeviceUIDKey, aggregateUID},
      {hal::kAudioAggregateDeviceMainSubDeviceKey, outputUID},
      {hal::kAudioAggregateDeviceIsPrivateKey, true},
      {hal::kAudioAggregateDeviceIsStackedKey, false},
      {hal::kAudioAggregateDeviceSubDeviceListKey, hal::Dictionary::List{subDevice}},
      {hal::kAudioAggregateDeviceTapListKey, hal::Dictionary::List{tap}},
      {hal::kAudioAggregateDeviceTapAutoStartKey, true},
  };
}

void AggregateDevice::create(const std::string& outputUID, const std::string& tapUID) {
  // Other UIDs passed while a device exists are ignored; call destroy() first to switch outputs.
  if (deviceID_ != hal::kAudioObjectUnknown) return;
  // Both results stay in locals until the status is known, so a failed call leaves deviceID_ and
  // uid_ as they were.
  std::string newUID = makeUID();
  hal::AudioObjectID newID = hal::kAudioObjectUnknown;
  const hal::OSStatus status =
      hardware_.createAggregateDevice(description(newUID, outputUID, tapUID), newID);
  if (status != hal::kAudioHardwareNoError)
    throw CA::Error(status, "AudioHardwareCreateAggregateDevice");
  deviceID_ = newID;
  uid_ = std::move(newUID);
}

void AggregateDevice::destroy() noexcept {
  if (deviceID_ == hal::kAudioObjectUnknown) return;
  hardware_.destroyAggregateDevice(deviceID_);
  // Clearing the ID makes a second call, such as the destructor's, return early. uid_ keeps its
  // last value.
  deviceID_ = hal::kAudioObjectUnknown;
}

std::optional<hal::AudioStreamBasicDescription> AggregateDevice::inputStreamFormat() const {
  return streamFormat(hal::kAudioObjectPropertyScopeInput);
}

std::optional<hal::AudioStreamBasicDescription> AggregateDevice::outputStreamFormat() const {
  return streamFormat(hal::kAudioObjectPropertyScopeOutput);
}

std::optional<hal::AudioStreamBasicDescription> AggregateDevice::streamFormat(
    std::uint32_t scope) const {
  if (deviceID_ == hal::kAudioObjectUnknown) return std::nullopt;
  return CA::readStreamFormat(hardware_, deviceID_, scope);
}

}  // namespace coreaudio
