// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owns one private, system-wide process tap: the stereo mix of every other
// process's output, identified by a UUID that the aggregate device lists.
//
// Main thread only. Construction makes nothing on the platform; create() makes
// the tap (once); destroy() releases it and is idempotent; the destructor runs it.

#include <optional>

#include "coreaudio/Uuid.h"
#include "platform/hal/AudioHardware.h"

namespace coreaudio {

class ProcessTap {
 public:
  static constexpr const char* kTapName = "Thrummer";

  explicit ProcessTap(hal::AudioHardware& hardware);
  ~ProcessTap();
  ProcessTap(const ProcessTap&) = delete;
  ProcessTap& operator=(const ProcessTap&) = delete;

  // Creates the platform tap, excluding this process when the platform knows
  // it. Throws CA::Error("AudioHardwareCreateProcessTap"); does nothing when
  // the tap already exists.
  void create();
  // Never fails; the platform's status is ignored.
  void destroy() noexcept;

  hal::AudioObjectID tapID() const { return tapID_; }
  const Uuid& uuid() const { return uuid_; }
  // Read once right after creation; none when unreadable or not created.
  const std::optional<hal::AudioStreamBasicDescription>& format() const { return format_; }

 private:
  std::optional<hal::AudioStreamBasicDescription> readFormat() const;

  hal::AudioHardware& hardware_;
  hal::AudioObjectID tapID_ = hal::kAudioObjectUnknown;
  const Uuid uuid_;
  std::optional<hal::AudioStreamBasicDescription> format_;
};

}  // namespace coreaudio
