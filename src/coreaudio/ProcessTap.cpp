// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/ProcessTap.h"

#include <unistd.h>

#include <vector>

#include "coreaudio/CAError.h"
#include "coreaudio/Properties.h"

namespace coreaudio {

// The UUID is drawn once and stays for the object's lifetime, so the description sent at creation
// and any sent later to the live tap carry the same identity.
ProcessTap::ProcessTap(hal::AudioHardware& hardware) : hardware_(hardware), uuid_(Uuid::random()) {}

ProcessTap::~ProcessTap() {
  destroy();
}

void ProcessTap::create() {
  if (tapID_ != hal::kAudioObjectUnknown) return;

  // A process the platform does not know cannot be excluded; the tap then
  // hears our own output too, which is better than no tap at all.
  excluded_.clear();
  if (const hal::AudioObjectID self = CA::translatePID(hardware_, ::getpid());
      self != hal::kAudioObjectUnknown)
    excluded_.push_back(self);

  hal::AudioObjectID newID = hal::kAudioObjectUnknown;
  const hal::OSStatus status = hardware_.createProcessTap(description(), newID);
  if (status != hal::kAudioHardwareNoError)
    throw CA::Error(status, "AudioHardwareCreateProcessTap");
  // The ID is stored only after success, so a throw above leaves the object without a tap and
  // create() can be tried again. It must be set before readFormat(), which returns none while the
  // ID is unknown.
  tapID_ = newID;
  format_ = readFormat();
}

void ProcessTap::setApplications(std::vector<std::string> applications, bool exclusive) {
  // description() builds from the members, so the new choice has to be stored before the platform
  // is asked; the old one is kept to be put back on refusal.
  std::vector<std::string> previous = std::move(applications_);
  const bool previousExclusive = applicationsExclusive_;
  applications_ = std::move(applications);
  applicationsExclusive_ = exclusive;
  if (tapID_ == hal::kAudioObjectUnknown) return;
  const hal::OSStatus status = hardware_.setProcessTapDescription(tapID_, description());
  if (status == hal::kAudioHardwareNoError) return;
  applications_ = std::move(previous);
  applicationsExclusive_ = previousExclusive;
  throw CA::Error(status, "AudioObjectSetPropertyData");
}

hal::CATapDescription ProcessTap::description() const {
  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses(excluded_);
  description.setUUID(uuid_.text());
  description.setName(kTapName);
  description.setPrivate(true);
  // Tapped processes fall silent on the hardware while the tap is being read, so their sound is
  // not heard twice.
  description.setMuteBehavior(hal::kCATapMutedWhenTapped);
  description.applications = applications_;
  description.applicationsExclusive = applicationsExclusive_;
  description.continuesPrevious = continuesPrevious_;
  return description;
}

void ProcessTap::destroy() noexcept {
  if (tapID_ == hal::kAudioObjectUnknown) return;
  hardware_.destroyProcessTap(tapID_);
  // Forgetting the ID makes a second destroy() return early and lets create() make a new tap, with
  // the same UUID and application choice.
  tapID_ = hal::kAudioObjectUnknown;
  format_.reset();
}

std::optional<hal::AudioStreamBasicDescription> ProcessTap::readFormat() const {
  if (tapID_ == hal::kAudioObjectUnknown) return std::nullopt;
  return CA::readTapFormat(hardware_, tapID_);
}

}  // namespace coreaudio
