// SPDX-License-Identifier: GPL-3.0-or-later
// Same-cycle processing on a real session: what our playback stream sends in
// a graph cycle is the IO block's gain times what the tap received in that
// very cycle, at any quantum; and the live buffer frame size is that quantum.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "integration/support/CycleProbe.h"
#include "integration/support/GainBlock.h"
#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"

namespace {

using namespace std::chrono_literals;

class PipeWireSameCycle : public itest::SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(PipeWireSameCycle, TheOutputIsTheGainTimesTheTapInputOfTheSameCycle) {
  const int quantum = GetParam();
  itest::run("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(quantum) +
             " >/dev/null");
  // 997 Hz: no whole number of periods fits a cycle or two, so a late output cannot match.
  auto player =
      itest::playTone(itest::writeTone(dir.path(), 997, 0.25, 30), "tonegen", "node.name=tonegen");
  ASSERT_NO_FATAL_FAILURE(makeTapAndDevice("00000000-0000-4000-8000-0000000000CC"));
  // The formats say what the IO block gets: planar float, one buffer per channel.
  auto format = [&](hal::AudioObjectID object, std::uint32_t selector, std::uint32_t scope) {
    hal::AudioStreamBasicDescription value{};
    std::uint32_t size = sizeof(value);
    EXPECT_EQ(hardware->getPropertyData(object, {selector, scope, 0}, 0, nullptr, size, &value), 0);
    return value;
  };
  for (const auto& reported :
       {format(tap, hal::kAudioTapPropertyFormat, hal::kAudioObjectPropertyScopeGlobal),
        format(device, hal::kAudioDevicePropertyStreamFormat, hal::kAudioObjectPropertyScopeInput),
        format(device, hal::kAudioDevicePropertyStreamFormat,
               hal::kAudioObjectPropertyScopeOutput)}) {
    EXPECT_EQ(reported.mSampleRate, 48000.0);
    EXPECT_EQ(reported.mChannelsPerFrame, 2u);
    EXPECT_NE(reported.mFormatFlags & hal::kAudioFormatFlagIsFloat, 0u);
    EXPECT_NE(reported.mFormatFlags & hal::kAudioFormatFlagIsNonInterleaved, 0u);
    EXPECT_EQ(reported.mBytesPerFrame, 4u);
  }
  struct Seen {
    std::atomic<std::uint32_t> inBuffers{0}, outBuffers{0}, wider{0};
  } seen;
  hal::AudioDeviceIOProcID proc = 0;
  // A pure gain of 2 on both channels.
  ASSERT_EQ(hardware->createIOProcIDWithBlock(
                proc, device, nullptr,
                [&seen](const hal::AudioTimeStamp*, const hal::AudioBufferList* in,
                        const hal::AudioTimeStamp*, hal::AudioBufferList* out,
                        const hal::AudioTimeStamp*) {
                  seen.inBuffers.store(in->mNumberBuffers, std::memory_order_relaxed);
                  seen.outBuffers.store(out->mNumberBuffers, std::memory_order_relaxed);
                  for (const auto* list : {in, static_cast<const hal::AudioBufferList*>(out)})
                    for (std::uint32_t b = 0; b < list->mNumberBuffers; ++b)
                      if (list->mBuffers[b].mNumberChannels != 1)
                        seen.wider.fetch_add(1, std::memory_order_relaxed);
                  itest::applyGain(2.0f, in, out);
                }),
            0);
  ASSERT_EQ(hardware->deviceStart(device, proc), 0);

  // The playback stream's node appears once the server has taken the
  // connection, which deviceStart does not wait for.
  ASSERT_NO_FATAL_FAILURE(waitForOurNodes());
  itest::CycleProbe probe("thrummer_probe", 2.0f);
  ASSERT_TRUE(probe.ready());
  ASSERT_NO_FATAL_FAILURE(linkProbe("thrummer_probe", false));

  // Counting starts once the tone flows through us.
  ASSERT_TRUE(itest::waitFor([&] { return probe.counts().cycles > 0; }, 5s));
  probe.reset();
  ASSERT_TRUE(itest::waitFor([&] { return probe.counts().cycles >= 100; }, 10s));
  const auto counts = probe.counts();
  EXPECT_EQ(counts.quantum, quantum);
  // A delayed output would match in no cycle at all and one cycle late in
  // nearly every one; the odd miss is an overrun on a loaded machine.
  EXPECT_GE(counts.sameCycle, counts.cycles * 95 / 100)
      << counts.sameCycle << " of " << counts.cycles << " cycles matched";
  EXPECT_LE(counts.previousCycle, counts.cycles / 100);
  std::printf("probe: %lld of %lld cycles same-cycle, %lld one cycle late, quantum %lld\n",
              (long long)counts.sameCycle, (long long)counts.cycles,
              (long long)counts.previousCycle, (long long)counts.quantum);

  std::uint32_t frames = 0, size = 4;
  ASSERT_EQ(hardware->getPropertyData(
                device,
                {hal::kAudioDevicePropertyBufferFrameSize, hal::kAudioObjectPropertyScopeGlobal, 0},
                0, nullptr, size, &frames),
            0);
  EXPECT_EQ(frames, std::uint32_t(quantum));
  EXPECT_EQ(seen.inBuffers.load(), 2u);
  EXPECT_EQ(seen.outBuffers.load(), 2u);
  EXPECT_EQ(seen.wider.load(), 0u);

  hardware->deviceStop(device, proc);
  hardware->destroyIOProcID(device, proc);
  hardware->destroyAggregateDevice(device);
  hardware->destroyProcessTap(tap);
}

INSTANTIATE_TEST_SUITE_P(Quanta, PipeWireSameCycle, ::testing::Values(256, 1024));

}  // namespace
