// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/AggregateDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "coreaudio/CAError.h"
#include "support/SimulatedHal.h"

namespace {

using coreaudio::AggregateDevice;
using testing::ElementsAre;
using testing::StartsWith;

// Drives an AggregateDevice against a simulated HAL and compares what the object reports with the
// descriptions and calls that the simulator has recorded. Each test starts with a fresh HAL that
// knows one output device, creates an aggregate from that device's UID and kTapUID, and then looks
// at the recorded state. The call log is shared by the setup and the step under test, so the tests
// clear it just before the step whose calls they want to see.
constexpr const char* kTapUID = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";

class AggregateDeviceTest : public testing::Test {
 protected:
  // The UID has to be the one the tests pass to create(), and the two-channel format is what the
  // output side of the aggregate is later expected to report.
  void SetUp() override {
    sim::Device speakers;
    speakers.id = 40;
    speakers.uid = "speakers";
    speakers.outputFormat = sim::floatFormat(44100, 2);
    hal.addDevice(speakers);
  }
  // As a fixture member the HAL outlives the devices declared in the test bodies, whose
  // destructors still call into it.
  sim::SimulatedHal hal;
};

TEST_F(AggregateDeviceTest, DescribesAPrivateDeviceOfTheOutputAndTheTap) {
  AggregateDevice device(hal);
  EXPECT_EQ(device.deviceID(), 0u);
  device.create("speakers", kTapUID);

  const auto created = hal.createdAggregateDescriptions();
  ASSERT_EQ(created.size(), 1u);
  const std::string uid = device.uid();
  EXPECT_THAT(uid, StartsWith("org.thrummer.Thrummer.aggregate."));
  // The part after the prefix has the length of a UUID in text form: 32 hex digits and four
  // hyphens make 36.
  EXPECT_EQ(uid.size(), std::string("org.thrummer.Thrummer.aggregate.").size() + 36);

  // The UID differs from one creation to the next, so the expected description takes it from the
  // device, while the other entries are fixed values.
  const hal::Dictionary expected{
      {"name", std::string("Thrummer Engine")},
      {"uid", uid},
      {"master", std::string("speakers")},
      {"private", true},
      {"stacked", false},
      {"subdevices", hal::Dictionary::List{hal::Dictionary{{"uid", std::string("speakers")}}}},
      {"taps",
       hal::Dictionary::List{hal::Dictionary{{"uid", std::string(kTapUID)}, {"drift", true}}}},
      {"tapautostart", true},
  };
  EXPECT_EQ(created[0], expected) << sim::describe(created[0]);
  EXPECT_EQ(device.deviceID(), hal.aggregates().at(0).id);
}

TEST_F(AggregateDeviceTest, ASecondCreateKeepsTheFirstDevice) {
  AggregateDevice device(hal);
  device.create("speakers", kTapUID);
  const auto id = device.deviceID();
  const auto uid = device.uid();
  // With the log emptied here, an empty log after the second create() shows that it returned
  // without reaching the platform.
  hal.clearCalls();
  device.create("speakers", kTapUID);
  EXPECT_TRUE(hal.calls().empty());
  EXPECT_EQ(device.deviceID(), id);
  EXPECT_EQ(device.uid(), uid);
}

TEST_F(AggregateDeviceTest, EveryCreationHasANewUid) {
  AggregateDevice first(hal), second(hal);
  first.create("speakers", kTapUID);
  second.create("speakers", kTapUID);
  EXPECT_NE(first.uid(), second.uid());
  EXPECT_THAT(second.uid(), StartsWith("org.thrummer.Thrummer.aggregate."));
}

TEST_F(AggregateDeviceTest, AFailedCreationThrowsAndReadsNothing) {
  hal.failNext("AudioHardwareCreateAggregateDevice", hal::kAudioHardwareBadDeviceError);
  AggregateDevice device(hal);
  try {
    device.create("speakers", kTapUID);
    FAIL() << "expected CA::Error";
  } catch (const CA::Error& error) {
    EXPECT_EQ(error.status, hal::kAudioHardwareBadDeviceError);
    EXPECT_EQ(error.context, "AudioHardwareCreateAggregateDevice");
  }
  EXPECT_EQ(device.deviceID(), 0u);
  // The failed attempt may itself be in the log. After clearing it, an empty log shows that
  // neither the format reads nor destroy() ask the platform anything while no device is held.
  hal.clearCalls();
  EXPECT_FALSE(device.inputStreamFormat().has_value());
  EXPECT_FALSE(device.outputStreamFormat().has_value());
  device.destroy();
  EXPECT_TRUE(hal.calls().empty());
}

TEST_F(AggregateDeviceTest, ReadsTheStreamFormatOfEachSideOnTheDeviceItself) {
  // The tap gets one channel and the speakers have two, so a read of the wrong side cannot pass by
  // chance. The tap is registered under kTapUID so that the UID in the aggregate's description
  // names a tap that exists.
  hal.setTapFormat(sim::floatFormat(44100, 1));
  hal::AudioObjectID tapID = 0;
  auto tapDescription = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({});
  tapDescription.setUUID(kTapUID);
  ASSERT_EQ(hal.createProcessTap(tapDescription, tapID), 0);

  AggregateDevice device(hal);
  device.create("speakers", kTapUID);
  hal.clearCalls();
  EXPECT_EQ(device.inputStreamFormat(), sim::floatFormat(44100, 1));
  EXPECT_EQ(device.outputStreamFormat(), sim::floatFormat(44100, 2));
  // Both reads must name the aggregate's own id, not the 40 of the speakers. They differ only in
  // scope, and the room of 40 bytes is one stream description: an 8-byte sample rate and eight
  // 4-byte fields.
  const std::string id = std::to_string(device.deviceID());
  std::vector<std::string> texts;
  for (const auto& call : hal.calls()) texts.push_back(call.text());
  EXPECT_THAT(
      texts,
      ElementsAre("AudioObjectGetPropertyData(" + id + ", sfmt/inpt/0, qualifier=0, room=40)",
                  "AudioObjectGetPropertyData(" + id + ", sfmt/outp/0, qualifier=0, room=40)"));

  hal.failPropertyRead(device.deviceID(), hal::kAudioDevicePropertyStreamFormat,
                       hal::kAudioObjectPropertyScopeOutput,
                       hal::kAudioHardwareUnknownPropertyError);
  EXPECT_FALSE(device.outputStreamFormat().has_value());
  EXPECT_NE(device.deviceID(), 0u) << "an unreadable format leaves the device live";
}

TEST_F(AggregateDeviceTest, DestroyReleasesOnceAndTheDestructorReleasesToo) {
  {
    AggregateDevice device(hal);
    device.create("speakers", kTapUID);
    hal.clearCalls();
    device.destroy();
    device.destroy();
    EXPECT_THAT(hal.operations(), ElementsAre("AudioHardwareDestroyAggregateDevice"));
    EXPECT_EQ(device.deviceID(), 0u);
  }
  {
    AggregateDevice device(hal);
    device.create("speakers", kTapUID);
    // Clearing at the end of the scope leaves the destructor as the only source of the call that
    // is checked after the brace.
    hal.clearCalls();
  }
  EXPECT_THAT(hal.operations(), ElementsAre("AudioHardwareDestroyAggregateDevice"));
  EXPECT_TRUE(hal.aggregates().empty());
}

}  // namespace
