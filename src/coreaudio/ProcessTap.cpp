// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/ProcessTap.h"

#include <unistd.h>

#include <vector>

#include "coreaudio/CAError.h"
#include "coreaudio/Properties.h"

namespace coreaudio {

ProcessTap::ProcessTap(hal::AudioHardware& hardware) : hardware_(hardware), uuid_(Uuid::random()) {}

ProcessTap::~ProcessTap() {
  destroy();
}

void ProcessTap::create() {
  if (tapID_ != hal::kAudioObjectUnknown) return;

  // A process the platform does not know cannot be excluded; the tap then
  // hears our own output too, which is better than no tap at all.
  std::vector<hal::AudioObjectID> excluded;
  if (const hal::AudioObjectID self = CA::translatePID(hardware_, ::getpid());
      self != hal::kAudioObjectUnknown)
    excluded.push_back(self);

  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses(std::move(excluded));
  description.setUUID(uuid_.text());
  description.setName(kTapName);
  description.setPrivate(true);
  description.setMuteBehavior(hal::kCATapMutedWhenTapped);

  hal::AudioObjectID newID = hal::kAudioObjectUnknown;
  const hal::OSStatus status = hardware_.createProcessTap(description, newID);
  if (status != hal::kAudioHardwareNoError)
    throw CA::Error(status, "AudioHardwareCreateProcessTap");
  tapID_ = newID;
  format_ = readFormat();
}

void ProcessTap::destroy() noexcept {
  if (tapID_ == hal::kAudioObjectUnknown) return;
  hardware_.destroyProcessTap(tapID_);
  tapID_ = hal::kAudioObjectUnknown;
  format_.reset();
}

std::optional<hal::AudioStreamBasicDescription> ProcessTap::readFormat() const {
  if (tapID_ == hal::kAudioObjectUnknown) return std::nullopt;
  return CA::readTapFormat(hardware_, tapID_);
}

}  // namespace coreaudio
