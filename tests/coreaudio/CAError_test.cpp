// SPDX-License-Identifier: GPL-3.0-or-later
#include "coreaudio/CAError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Checks how a status code becomes text and how CA::Error builds its message from it. fromBytes
// packs four bytes with the first one highest, so the characters of a code read from left to
// right. The parameterised cases compare CA::fourCC with the expected text, and the remaining
// tests check that the same text appears in description() and what().
hal::OSStatus fromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<hal::OSStatus>((std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) |
                                    (std::uint32_t(c) << 8) | d);
}

struct FourCCCase {
  hal::OSStatus status;
  std::string expected;
};

class FourCC : public testing::TestWithParam<FourCCCase> {};

TEST_P(FourCC, RendersPrintableCodesAsCharactersAndAnythingElseInDecimal) {
  EXPECT_EQ(CA::fourCC(GetParam().status), GetParam().expected);
}

// Space (0x20) and tilde (0x7E) are the ends of the printable ASCII range, and 0x7F lies just
// beyond it. It is tried in each of the four positions, because one unprintable byte turns the
// whole code into a decimal number. A high first byte makes the number negative: 0x80414243 is
// 2151760451 unsigned, and less 4294967296 that is -2143206845.
INSTANTIATE_TEST_SUITE_P(
    Cases, FourCC,
    testing::Values(
        FourCCCase{0, "0"}, FourCCCase{fromBytes(' ', ' ', ' ', ' '), "    "},
        FourCCCase{hal::kAudioHardwareUnknownPropertyError, "who?"},
        FourCCCase{fromBytes('~', '~', '~', '~'), "~~~~"},
        FourCCCase{fromBytes('a', 'b', 'c', '\n'), std::to_string(fromBytes('a', 'b', 'c', '\n'))},
        FourCCCase{fromBytes(0x7F, 'b', 'c', 'd'), std::to_string(fromBytes(0x7F, 'b', 'c', 'd'))},
        FourCCCase{fromBytes('a', 0x7F, 'c', 'd'), std::to_string(fromBytes('a', 0x7F, 'c', 'd'))},
        FourCCCase{fromBytes('a', 'b', 0x7F, 'd'), std::to_string(fromBytes('a', 'b', 0x7F, 'd'))},
        FourCCCase{fromBytes('a', 'b', 'c', 0x7F), std::to_string(fromBytes('a', 'b', 'c', 0x7F))},
        FourCCCase{fromBytes(0x80, 'A', 'B', 'C'), "-2143206845"}, FourCCCase{-1, "-1"},
        FourCCCase{-50, "-50"}, FourCCCase{1, "1"}));

TEST(CAError, DescribesStatusCodeAndContext) {
  const CA::Error who(hal::kAudioHardwareUnknownPropertyError, "AudioHardwareCreateProcessTap");
  EXPECT_EQ(who.description(), "CoreAudio error " +
                                   std::to_string(hal::kAudioHardwareUnknownPropertyError) +
                                   " (who?) during AudioHardwareCreateProcessTap");

  // 560947818 is 0x216F626A, whose bytes are '!', 'o', 'b' and 'j'.
  const CA::Error bad(hal::kAudioHardwareBadObjectError, "AudioHardwareCreateAggregateDevice");
  EXPECT_EQ(bad.description(),
            "CoreAudio error 560947818 (!obj) during AudioHardwareCreateAggregateDevice");
  EXPECT_EQ(bad.status, hal::kAudioHardwareBadObjectError);
  EXPECT_EQ(bad.context, "AudioHardwareCreateAggregateDevice");

  // As bytes, -50 is FF FF FF CE, which is not printable, so the decimal form appears in both
  // places.
  EXPECT_EQ(CA::Error(-50, "AudioDeviceStart").description(),
            "CoreAudio error -50 (-50) during AudioDeviceStart");
  EXPECT_EQ(CA::Error(-50, "").description(), "CoreAudio error -50 (-50) during ");
}

TEST(CAError, IsAStandardExceptionWhoseWhatIsTheDescription) {
  // Catching by the base class shows that generic handlers also get the full text through the
  // virtual what().
  try {
    throw CA::Error(hal::kAudioHardwareIllegalOperationError, "AudioDeviceStart");
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "CoreAudio error 1852797029 (nope) during AudioDeviceStart");
  }
}

}  // namespace
