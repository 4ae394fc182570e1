// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/Properties.h"

#include <algorithm>
#include <cstddef>

namespace CA {

// Reads properties of platform audio objects and turns each answer into a plain value, an optional
// or a list. Single-value readers go through readFixed, readQualified or readText, and most put a
// default in place of a failed read. Lists and the stream configuration go through readVariable,
// which asks for the size, rounds it down to whole elements and then fetches the bytes: with
// four-byte elements, 10 reported bytes become 2 elements, or 8 bytes. elementSize must not be
// zero, since it is a divisor. Nothing is cached, so each call asks the platform again.
std::optional<PropertyData> readVariable(hal::AudioHardware& hardware, hal::AudioObjectID object,
                                         const hal::AudioObjectPropertyAddress& address,
                                         std::uint32_t elementSize) {
  std::uint32_t reported = 0;
  if (hardware.getPropertyDataSize(object, address, 0, nullptr, reported) !=
      hal::kAudioHardwareNoError)
    return std::nullopt;
  const std::uint32_t count = reported / elementSize;
  if (count == 0) return std::nullopt;
  PropertyData storage(count * elementSize);
  std::uint32_t size = storage.byteSize();
  if (hardware.getPropertyData(object, address, 0, nullptr, size, storage.data()) !=
      hal::kAudioHardwareNoError)
    return std::nullopt;
  return storage;
}

// The text goes into result before the reference is released, so the caller's string does not
// depend on the platform's. An empty string still counts as a value.
std::optional<std::string> readText(hal::AudioHardware& hardware, hal::AudioObjectID object,
                                    const hal::AudioObjectPropertyAddress& address) {
  hal::CFStringRef ref = nullptr;
  std::uint32_t size = sizeof(ref);
  const hal::OSStatus status = hardware.getPropertyData(object, address, 0, nullptr, size, &ref);
  std::optional<std::string> result;
  if (status == hal::kAudioHardwareNoError && ref != nullptr) result = hal::stringValue(ref);
  hal::releaseString(ref);
  return result;
}

hal::AudioObjectID readDefaultOutputDevice(hal::AudioHardware& hardware) {
  return readFixed<hal::AudioObjectID>(hardware, hal::kAudioObjectSystemObject,
                                       address(hal::kAudioHardwarePropertyDefaultOutputDevice))
      .value_or(hal::kAudioObjectUnknown);
}

std::vector<hal::AudioObjectID> readDeviceIDs(hal::AudioHardware& hardware) {
  const auto data =
      readVariable(hardware, hal::kAudioObjectSystemObject,
                   address(hal::kAudioHardwarePropertyDevices), sizeof(hal::AudioObjectID));
  if (!data) return {};
  // The storage is made of 64-bit words, so it is aligned for IDs, and readVariable cut its length
  // to whole IDs, so the division below is exact: 12 bytes of four-byte IDs give 3.
  const auto* ids = static_cast<const hal::AudioObjectID*>(data->data());
  return std::vector<hal::AudioObjectID>(ids, ids + data->byteSize() / sizeof(hal::AudioObjectID));
}

std::vector<std::string> readPlayingApplications(hal::AudioHardware& hardware) {
  const auto data = readVariable(hardware, hal::kAudioObjectSystemObject,
                                 address(hal::kAudioHardwarePropertyProcessObjectList),
                                 sizeof(hal::AudioObjectID));
  if (!data) return {};
  const auto* ids = static_cast<const hal::AudioObjectID*>(data->data());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < data->byteSize() / sizeof(hal::AudioObjectID); ++i) {
    auto name = readText(hardware, ids[i], address(hal::kAudioProcessPropertyBundleID));
    // Processes without a readable, non-empty bundle ID are left out. The linear search keeps the
    // first place of a repeated name: A, B, A gives A, B.
    if (name && !name->empty() && std::find(names.begin(), names.end(), *name) == names.end())
      names.push_back(std::move(*name));
  }
  return names;
}

std::int64_t readOutputChannelCount(hal::AudioHardware& hardware, hal::AudioObjectID device) {
  // The default element size of 1 keeps the length exactly as reported, because a header followed
  // by buffers is not a row of equal elements.
  const auto data = readVariable(
      hardware, device,
      address(hal::kAudioDevicePropertyStreamConfiguration, hal::kAudioObjectPropertyScopeOutput));
  constexpr std::size_t header = offsetof(hal::AudioBufferList, mBuffers);
  // The length is unsigned, so a list shorter than its header must leave here, before the
  // subtraction below would wrap to a huge number.
  if (!data || data->byteSize() < header) return 0;
  const auto* list = static_cast<const hal::AudioBufferList*>(data->data());
  // Trust the buffer count only as far as the reported bytes hold buffers.
  const std::size_t fitting = (data->byteSize() - header) / sizeof(hal::AudioBuffer);
  // With an 8-byte header and 16-byte buffers, 40 bytes hold 2 buffers, so a stated count of 5 is
  // cut to 2.
  const std::size_t count = std::min<std::size_t>(list->mNumberBuffers, fitting);
  std::int64_t channels = 0;
  for (std::size_t i = 0; i < count; ++i) channels += list->buffers()[i].mNumberChannels;
  return channels;
}

std::optional<std::string> readDeviceUID(hal::AudioHardware& hardware, hal::AudioObjectID device) {
  return readText(hardware, device, address(hal::kAudioDevicePropertyDeviceUID));
}

std::string readName(hal::AudioHardware& hardware, hal::AudioObjectID device) {
  return readText(hardware, device, address(hal::kAudioObjectPropertyName))
      .value_or(kUnknownDeviceName);
}

std::uint32_t readTransport(hal::AudioHardware& hardware, hal::AudioObjectID device) {
  return readFixed<std::uint32_t>(hardware, device, address(hal::kAudioDevicePropertyTransportType))
      .value_or(0);
}

hal::AudioObjectID translatePID(hal::AudioHardware& hardware, pid_t pid) {
  // readQualified passes sizeof(Q) as the qualifier's size, so the type is pinned to 32 bits here
  // instead of following pid_t.
  const std::int32_t qualifier = pid;
  return readQualified<hal::AudioObjectID>(
             hardware, hal::kAudioObjectSystemObject,
             address(hal::kAudioHardwarePropertyTranslatePIDToProcessObject), qualifier)
      .value_or(hal::kAudioObjectUnknown);
}

std::optional<hal::AudioStreamBasicDescription> readTapFormat(hal::AudioHardware& hardware,
                                                              hal::AudioObjectID tap) {
  return readFixed<hal::AudioStreamBasicDescription>(hardware, tap,
                                                     address(hal::kAudioTapPropertyFormat));
}

std::optional<hal::AudioStreamBasicDescription> readStreamFormat(hal::AudioHardware& hardware,
                                                                 hal::AudioObjectID device,
                                                                 std::uint32_t scope) {
  return readFixed<hal::AudioStreamBasicDescription>(
      hardware, device, address(hal::kAudioDevicePropertyStreamFormat, scope));
}

// The default is given twice for two cases: as the starting value it survives a success that
// writes nothing, and value_or covers a failed call.
std::uint32_t readSoundServer(hal::AudioHardware& hardware) {
  return readFixed<std::uint32_t>(hardware, hal::kAudioObjectSystemObject,
                                  address(hal::kAudioHardwarePropertySoundServer),
                                  hal::kSoundServerRunning)
      .value_or(hal::kSoundServerRunning);
}

// As in readSoundServer, a success that leaves the value untouched also yields the default, not a
// buffer of zero frames.
std::uint32_t readBufferFrameSize(hal::AudioHardware& hardware, hal::AudioObjectID device) {
  return readFixed<std::uint32_t>(hardware, device,
                                  address(hal::kAudioDevicePropertyBufferFrameSize),
                                  kDefaultBufferFrameSize)
      .value_or(kDefaultBufferFrameSize);
}

}  // namespace CA
