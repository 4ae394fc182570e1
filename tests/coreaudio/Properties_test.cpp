// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/Properties.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/SimulatedHal.h"

namespace {

// A backend that hands back a string reference even when it reports failure.
class RefOnFailureHal : public sim::SimulatedHal {
 public:
  hal::OSStatus getPropertyData(hal::AudioObjectID, const hal::AudioObjectPropertyAddress&,
                                std::uint32_t, const void*, std::uint32_t& ioDataSize,
                                void* outData) override {
    const hal::CFStringRef ref = hal::createString("stale");
    std::memcpy(outData, &ref, sizeof(ref));
    ioDataSize = sizeof(ref);
    return hal::kAudioHardwareUnspecifiedError;
  }
};

TEST(PropertyReads, ATextReadReleasesTheReferenceWhetherItCountsOrNot) {
  const auto before = hal::liveStringCount();
  RefOnFailureHal failing;
  EXPECT_EQ(CA::readName(failing, 5), "Unknown");
  EXPECT_FALSE(CA::readDeviceUID(failing, 5).has_value());
  EXPECT_EQ(hal::liveStringCount(), before);

  sim::SimulatedHal hal;
  sim::Device device;
  device.id = 5;
  device.uid = "uid-5";
  hal.addDevice(device);
  EXPECT_EQ(CA::readDeviceUID(hal, 5), "uid-5");
  EXPECT_EQ(hal::liveStringCount(), before);
}

TEST(PropertyReads, PlayingApplicationsAreNamedOnceAndEmptyNamesAreLeftOut) {
  const auto before = hal::liveStringCount();
  sim::SimulatedHal hal;
  EXPECT_TRUE(CA::readPlayingApplications(hal).empty());
  hal.setPlayingApplications({"musicplayer", "", "voicecall", "musicplayer"});
  EXPECT_EQ(CA::readPlayingApplications(hal),
            (std::vector<std::string>{"musicplayer", "voicecall"}));
  hal.failPropertyRead(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyProcessObjectList,
                       hal::kAudioObjectPropertyScopeGlobal,
                       hal::kAudioHardwareUnknownPropertyError);
  EXPECT_TRUE(CA::readPlayingApplications(hal).empty());
  EXPECT_EQ(hal::liveStringCount(), before);
}

TEST(PropertyReads, TheBufferFrameSizeFallsBackTo512) {
  sim::SimulatedHal hal;
  sim::Device device;
  device.id = 5;
  device.bufferFrameSize = 2048;
  hal.addDevice(device);
  EXPECT_EQ(CA::readBufferFrameSize(hal, 5), 2048u);
  hal.failPropertyRead(5, hal::kAudioDevicePropertyBufferFrameSize,
                       hal::kAudioObjectPropertyScopeGlobal,
                       hal::kAudioHardwareUnknownPropertyError);
  EXPECT_EQ(CA::readBufferFrameSize(hal, 5), 512u);
  EXPECT_EQ(CA::readBufferFrameSize(hal, 6), 512u) << "unknown object";
}

TEST(PropertyReads, AConfigurationWithMoreBuffersThanBytesIsReadOnlyAsFarAsItGoes) {
  // The count claims three buffers, but the bytes hold one.
  class ShortListHal : public sim::SimulatedHal {
   public:
    hal::OSStatus getPropertyDataSize(hal::AudioObjectID, const hal::AudioObjectPropertyAddress&,
                                      std::uint32_t, const void*, std::uint32_t& size) override {
      size = hal::AudioBufferList::byteSizeForBuffers(1);
      return 0;
    }
    hal::OSStatus getPropertyData(hal::AudioObjectID, const hal::AudioObjectPropertyAddress&,
                                  std::uint32_t, const void*, std::uint32_t& ioDataSize,
                                  void* outData) override {
      auto* list = static_cast<hal::AudioBufferList*>(outData);
      list->mNumberBuffers = 3;
      list->mBuffers[0].mNumberChannels = 2;
      ioDataSize = hal::AudioBufferList::byteSizeForBuffers(1);
      return 0;
    }
  } hal;
  EXPECT_EQ(CA::readOutputChannelCount(hal, 5), 2);
}

}  // namespace
