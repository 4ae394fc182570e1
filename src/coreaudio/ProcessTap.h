// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owns one private, system-wide process tap: the stereo mix of every other
// process's output, identified by a UUID that the aggregate device lists.
//
// Main thread only. Construction makes nothing on the platform; create() makes
// the tap (once); destroy() releases it and is idempotent; the destructor runs it.

#include <optional>
#include <string>
#include <vector>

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

  // Which applications the tap takes: all but `applications` when
  // `exclusive`, else only those. Before create() it shapes the tap to come;
  // on a live tap the platform applies it at once. Throws
  // CA::Error("AudioObjectSetPropertyData") when a live tap refuses it (the
  // tap then keeps what it took before).
  void setApplications(std::vector<std::string> applications, bool exclusive);
  // Before create(): the tap carries on the run of the tap destroyed just
  // before it (CATapDescription::continuesPrevious).
  void setContinuesPrevious(bool continues) { continuesPrevious_ = continues; }

  hal::AudioObjectID tapID() const { return tapID_; }
  const Uuid& uuid() const { return uuid_; }
  // Read once right after creation; none when unreadable or not created.
  const std::optional<hal::AudioStreamBasicDescription>& format() const { return format_; }

 private:
  std::optional<hal::AudioStreamBasicDescription> readFormat() const;
  hal::CATapDescription description() const;

  hal::AudioHardware& hardware_;
  hal::AudioObjectID tapID_ = hal::kAudioObjectUnknown;
  const Uuid uuid_;
  std::optional<hal::AudioStreamBasicDescription> format_;
  std::vector<hal::AudioObjectID> excluded_;
  std::vector<std::string> applications_;
  bool applicationsExclusive_ = true;
  bool continuesPrevious_ = false;
};

}  // namespace coreaudio
