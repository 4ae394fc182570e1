// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/ProcessTap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <string>

#include "coreaudio/CAError.h"
#include "support/SimulatedHal.h"

namespace {

using coreaudio::ProcessTap;
using testing::ElementsAre;
using testing::IsEmpty;

// Runs ProcessTap against a simulated HAL and checks both its calls and the tap descriptions it
// hands over. A tap object touches nothing until create(), which looks up this process's audio
// object, creates a tap that leaves that process out and then reads the tap's format. destroy() or
// the destructor releases it again. Tests clear the call log before the step they examine, and the
// fixture's HAL outlives the taps that still call it on destruction.
class ProcessTapTest : public testing::Test {
 protected:
  sim::SimulatedHal hal;
};

TEST_F(ProcessTapTest, CreatesAPrivateStereoTapExcludingThisProcess) {
  // Set before create(), which reads the format as its last step.
  hal.setTapFormat(sim::floatFormat(44100, 2));
  ProcessTap tap(hal);
  EXPECT_EQ(tap.tapID(), 0u);
  EXPECT_TRUE(hal.calls().empty()) << "construction makes nothing on the platform";

  tap.create();

  const auto calls = hal.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The process id travels as a four-byte qualifier, and the answer is a four-byte object id. This
  // lookup has to come first because its result goes into the description of the tap.
  EXPECT_EQ(calls[0].text(), "AudioObjectGetPropertyData(1, id2p/glob/0, qualifier=4:" +
                                 std::to_string(::getpid()) + ", room=4)");
  EXPECT_EQ(calls[1].operation, "AudioHardwareCreateProcessTap");
  EXPECT_EQ(calls[2].text(), "AudioObjectGetPropertyData(" + std::to_string(tap.tapID()) +
                                 ", tfmt/glob/0, qualifier=0, room=40)");

  const auto taps = hal.taps();
  ASSERT_EQ(taps.size(), 1u);
  const auto& description = taps[0].description;
  EXPECT_THAT(description.processes, ElementsAre(sim::SimulatedHal::kOwnProcessObject));
  // The exclusive flag turns the process list into the set to leave out. Without it, the tap would
  // capture only this process.
  EXPECT_TRUE(description.exclusive);
  EXPECT_FALSE(description.mono);
  // The UUID in the description has to be the object's own, since that text is how an aggregate
  // device refers to the tap.
  EXPECT_EQ(description.uuid, tap.uuid().text());
  EXPECT_EQ(description.name, "Thrummer");
  EXPECT_TRUE(description.isPrivate);
  EXPECT_EQ(description.muteBehavior, hal::kCATapMutedWhenTapped);

  EXPECT_EQ(tap.tapID(), taps[0].id);
  ASSERT_TRUE(tap.format().has_value());
  EXPECT_EQ(*tap.format(), sim::floatFormat(44100, 2));
}

TEST_F(ProcessTapTest, ASecondCreateMakesNoPlatformCall) {
  ProcessTap tap(hal);
  tap.create();
  // An unchanged id shows that the first tap is still held and was not replaced.
  const auto id = tap.tapID();
  hal.clearCalls();
  tap.create();
  EXPECT_TRUE(hal.calls().empty());
  EXPECT_EQ(tap.tapID(), id);
}

TEST_F(ProcessTapTest, AnUnknownProcessIsNotExcluded) {
  hal.setProcessObject(::getpid(), 0);  // the translation succeeds with "no object"
  ProcessTap unknown(hal);
  unknown.create();

  // Installed only after the first tap exists, so the two cases stay apart: a lookup that finds no
  // object, and one that fails outright.
  hal.failPropertyRead(
      hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyTranslatePIDToProcessObject,
      hal::kAudioObjectPropertyScopeGlobal, hal::kAudioHardwareUnknownPropertyError);
  ProcessTap untranslated(hal);
  untranslated.create();

  const auto descriptions = hal.createdTapDescriptions();
  ASSERT_EQ(descriptions.size(), 2u);
  // The list has to be empty and not hold a zero id. Failing to find the own process does not stop
  // the tap from being created.
  EXPECT_THAT(descriptions[0].processes, IsEmpty());
  EXPECT_THAT(descriptions[1].processes, IsEmpty());
  EXPECT_NE(unknown.tapID(), 0u);
  EXPECT_NE(untranslated.tapID(), 0u);
}

TEST_F(ProcessTapTest, AFailedCreationThrowsAndHoldsNothing) {
  hal.failNext("AudioHardwareCreateProcessTap", hal::kAudioDevicePermissionsError);
  ProcessTap tap(hal);
  try {
    tap.create();
    FAIL() << "expected CA::Error";
  } catch (const CA::Error& error) {
    EXPECT_EQ(error.status, hal::kAudioDevicePermissionsError);
    EXPECT_EQ(error.context, "AudioHardwareCreateProcessTap");
  }
  EXPECT_EQ(tap.tapID(), 0u);
  EXPECT_FALSE(tap.format().has_value());
  // From here an empty log shows that destroy() makes no platform call when no tap is held.
  hal.clearCalls();
  tap.destroy();
  EXPECT_TRUE(hal.calls().empty());
}

TEST_F(ProcessTapTest, AnUnreadableFormatIsNoError) {
  // The tap's id is not known before create(), so the failure is set for any object.
  hal.failPropertyRead(sim::SimulatedHal::kAnyObject, hal::kAudioTapPropertyFormat,
                       hal::kAudioObjectPropertyScopeGlobal,
                       hal::kAudioHardwareUnknownPropertyError);
  ProcessTap tap(hal);
  tap.create();
  EXPECT_NE(tap.tapID(), 0u);
  EXPECT_FALSE(tap.format().has_value());
}

TEST_F(ProcessTapTest, DestroyReleasesOnceAndTheDestructorReleasesToo) {
  {
    ProcessTap tap(hal);
    tap.create();
    hal.clearCalls();
    tap.destroy();
    tap.destroy();
    EXPECT_THAT(hal.operations(), ElementsAre("AudioHardwareDestroyProcessTap"));
    EXPECT_EQ(tap.tapID(), 0u);
    EXPECT_FALSE(tap.format().has_value());
  }
  {
    ProcessTap tap(hal);
    tap.create();
    // Only the destructor runs between this line and the check after the brace.
    hal.clearCalls();
  }
  EXPECT_THAT(hal.operations(), ElementsAre("AudioHardwareDestroyProcessTap"));
  EXPECT_TRUE(hal.taps().empty());
}

TEST_F(ProcessTapTest, EachTapHasItsOwnVersion4Uuid) {
  ProcessTap first(hal), second(hal);
  // Neither tap has been created on the platform: the UUID is there from construction.
  EXPECT_NE(first.uuid(), second.uuid());
  const std::string text = first.uuid().text();
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphens follow groups of 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23. The
    // other positions must be upper-case hex digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) &&
                  !std::islower(static_cast<unsigned char>(text[i])))
          << text;
    }
  }
  // Index 14 is the first digit of the third group and holds the version. Index 19 opens the
  // fourth group, where the top two bits are 10, so the digit runs from 1000 to 1011, that is 8,
  // 9, A or B.
  EXPECT_EQ(text[14], '4') << "version 4";
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << "RFC 4122 variant";
}

}  // namespace
