// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the device layer and the engine read properties of platform
// audio objects. A read never throws, logs or retries: a failed read yields
// the reader's default.
//
// Main thread (the reads are made wherever the catalogue, the tap, the
// aggregate device and the engine run, which is the main thread).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hal/AudioHardware.h"

namespace CA {

constexpr hal::AudioObjectPropertyAddress address(
    std::uint32_t selector, std::uint32_t scope = hal::kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, hal::kAudioObjectPropertyElementMain};
}

// Zeroed, 8-byte aligned storage of a variable-size property.
class PropertyData {
 public:
  explicit PropertyData(std::uint32_t byteSize)
      : words_((byteSize + 7) / 8, 0), byteSize_(byteSize) {}
  void* data() { return words_.data(); }
  const void* data() const { return words_.data(); }
  std::uint32_t byteSize() const { return byteSize_; }

 private:
  std::vector<std::uint64_t> words_;
  std::uint32_t byteSize_;
};

// The four forms. Each counts the value only when the platform returns success.

// 1. Fixed-size value; the storage starts at `initial`.
template <class T>
std::optional<T> readFixed(hal::AudioHardware& hardware, hal::AudioObjectID object,
                           const hal::AudioObjectPropertyAddress& address, T initial = T{}) {
  T value = initial;
  std::uint32_t size = sizeof(T);
  if (hardware.getPropertyData(object, address, 0, nullptr, size, &value) !=
      hal::kAudioHardwareNoError)
    return std::nullopt;
  return value;
}

// 2. Variable-size value: size first, then room for whole elements of
// `elementSize` bytes. Absent when either call fails or no element fits.
std::optional<PropertyData> readVariable(hal::AudioHardware& hardware, hal::AudioObjectID object,
                                         const hal::AudioObjectPropertyAddress& address,
                                         std::uint32_t elementSize = 1);

// 3. Text: a string reference read as a pointer-sized value; counts only when
// it is not null. The reference is released in every case.
std::optional<std::string> readText(hal::AudioHardware& hardware, hal::AudioObjectID object,
                                    const hal::AudioObjectPropertyAddress& address);

// 4. Fixed-size value with a qualifier.
template <class T, class Q>
std::optional<T> readQualified(hal::AudioHardware& hardware, hal::AudioObjectID object,
                               const hal::AudioObjectPropertyAddress& address, const Q& qualifier,
                               T initial = T{}) {
  T value = initial;
  std::uint32_t size = sizeof(T);
  if (hardware.getPropertyData(object, address, sizeof(Q), &qualifier, size, &value) !=
      hal::kAudioHardwareNoError)
    return std::nullopt;
  return value;
}

// Every property read of the system, each with its default.

// "dOut" of the system object; 0 when unreadable.
hal::AudioObjectID readDefaultOutputDevice(hal::AudioHardware& hardware);
// "dev#" of the system object, in the platform's order; empty when unreadable.
std::vector<hal::AudioObjectID> readDeviceIDs(hal::AudioHardware& hardware);
// Sum of the channels of the device's output streams ("slay", output scope);
// 0 when it has none or the configuration is unreadable.
std::int64_t readOutputChannelCount(hal::AudioHardware& hardware, hal::AudioObjectID device);
// "uid "; none when unreadable.
std::optional<std::string> readDeviceUID(hal::AudioHardware& hardware, hal::AudioObjectID device);
// "lnam"; "Unknown" when unreadable.
std::string readName(hal::AudioHardware& hardware, hal::AudioObjectID device);
// "tran"; 0 when unreadable.
std::uint32_t readTransport(hal::AudioHardware& hardware, hal::AudioObjectID device);
// "id2p" of the system object for `pid`; 0 when unreadable or unknown.
hal::AudioObjectID translatePID(hal::AudioHardware& hardware, pid_t pid);
// "prs#" of the system object, then "pbid" of each: the applications that
// play now, each named once, in the platform's order; empty when unreadable.
std::vector<std::string> readPlayingApplications(hal::AudioHardware& hardware);
// "tfmt" of a tap; none when unreadable.
std::optional<hal::AudioStreamBasicDescription> readTapFormat(hal::AudioHardware& hardware,
                                                              hal::AudioObjectID tap);
// "sfmt" of a device with scope "inpt" or "outp"; none when unreadable.
std::optional<hal::AudioStreamBasicDescription> readStreamFormat(hal::AudioHardware& hardware,
                                                                 hal::AudioObjectID device,
                                                                 std::uint32_t scope);
// "srvr" of the system object; kSoundServerRunning when unreadable.
std::uint32_t readSoundServer(hal::AudioHardware& hardware);
// "fsiz" of a device; 512 frames when unreadable.
std::uint32_t readBufferFrameSize(hal::AudioHardware& hardware, hal::AudioObjectID device);

inline constexpr std::uint32_t kDefaultBufferFrameSize = 512;
inline constexpr const char* kUnknownDeviceName = "Unknown";

}  // namespace CA
