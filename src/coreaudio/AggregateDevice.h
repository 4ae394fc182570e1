// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owns one private aggregate device: the chosen output device as its main
// sub-device, plus the process tap, so one IO cycle carries the captured mix
// in and the output device's buffers out.
//
// Main thread only. Construction makes nothing on the platform; create() makes
// the device (once); destroy() releases it and is idempotent; the destructor
// runs it. Destroying the device also ends the IO procs installed on it.

#include <optional>
#include <string>

#include "platform/hal/AudioHardware.h"

namespace coreaudio {

class AggregateDevice {
 public:
  static constexpr const char* kDeviceName = "Thrummer Engine";

  explicit AggregateDevice(hal::AudioHardware& hardware);
  ~AggregateDevice();
  AggregateDevice(const AggregateDevice&) = delete;
  AggregateDevice& operator=(const AggregateDevice&) = delete;

  // Creates the device under a new UID. Throws
  // CA::Error("AudioHardwareCreateAggregateDevice"); does nothing when the
  // device already exists.
  void create(const std::string& outputUID, const std::string& tapUID);
  // Never fails; the platform's status is ignored.
  void destroy() noexcept;

  // Stream formats of the input side (the tap) and the output side (the
  // output device); none when unreadable or not created.
  std::optional<hal::AudioStreamBasicDescription> inputStreamFormat() const;
  std::optional<hal::AudioStreamBasicDescription> outputStreamFormat() const;

  hal::AudioObjectID deviceID() const { return deviceID_; }
  // UID of the latest successful creation; empty before.
  const std::string& uid() const { return uid_; }

  // The creation dictionary, in the order the platform reads it.
  static hal::Dictionary description(const std::string& aggregateUID, const std::string& outputUID,
                                     const std::string& tapUID);
  // The application's reverse-DNS prefix, "aggregate." and a new random UUID.
  static std::string makeUID();

 private:
  std::optional<hal::AudioStreamBasicDescription> streamFormat(std::uint32_t scope) const;

  hal::AudioHardware& hardware_;
  hal::AudioObjectID deviceID_ = hal::kAudioObjectUnknown;
  std::string uid_;
};

}  // namespace coreaudio
