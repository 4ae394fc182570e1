// Same-cycle processing on a real session: what our playback stream sends in
// a graph cycle is the IO block's gain times what the tap received in that
// very cycle, at any quantum; and the live buffer frame size is that quantum.

#include <gtest/gtest.h>

#include <cstdio>

#include "integration/support/CycleProbe.h"
#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "platform/hal/pipewire/PipeWireHardware.h"

namespace {

using namespace std::chrono_literals;

std::string ourNode(const std::string& prefix) {
  for (const auto& object : itest::dump()) {
    if (object.value("type", "") != "PipeWire:Interface:Node") continue;
    const auto& props = object["info"]["props"];
    const std::string name = props.value("node.name", "");
    if (props.contains("thrummer.instance") && name.rfind(prefix, 0) == 0) return name;
  }
  return {};
}

class PipeWireSameCycle : public ::testing::TestWithParam<int> {};

TEST_P(PipeWireSameCycle, TheOutputIsTheGainTimesTheTapInputOfTheSameCycle) {
  const int quantum = GetParam();
  itest::run("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(quantum) +
             " >/dev/null");
  itest::TempDir dir;
  // 997 Hz: no whole number of periods fits a cycle or two, so a late output cannot match.
  auto player =
      itest::playTone(itest::writeTone(dir.path(), 997, 0.25, 30), "tonegen", "node.name=tonegen");
  auto hardware = hal::pipewire::makePipeWireHardware();

  auto description = hal::CATapDescription::stereoGlobalTapButExcludeProcesses({});
  description.setUUID("00000000-0000-4000-8000-0000000000CC");
  hal::AudioObjectID tap = 0;
  ASSERT_EQ(hardware->createProcessTap(description, tap), 0);
  hal::Dictionary aggregateDescription{
      {hal::kAudioAggregateDeviceMainSubDeviceKey, std::string("headphones")},
      {hal::kAudioAggregateDeviceTapListKey,
       hal::Dictionary::List{hal::Dictionary{{hal::kAudioSubTapUIDKey, description.uuid}}}}};
  hal::AudioObjectID device = 0;
  ASSERT_EQ(hardware->createAggregateDevice(aggregateDescription, device), 0);
  hal::AudioDeviceIOProcID proc = 0;
  // A pure gain of 2 on both channels, interleaved stereo in and out.
  ASSERT_EQ(
      hardware->createIOProcIDWithBlock(
          proc, device, nullptr,
          [](const hal::AudioTimeStamp*, const hal::AudioBufferList* in, const hal::AudioTimeStamp*,
             hal::AudioBufferList* out, const hal::AudioTimeStamp*) {
            const auto* source = static_cast<const float*>(in->mBuffers[0].mData);
            auto* target = static_cast<float*>(out->mBuffers[0].mData);
            const std::uint32_t samples =
                std::min(in->mBuffers[0].mDataByteSize, out->mBuffers[0].mDataByteSize) / 4;
            for (std::uint32_t i = 0; i < samples; ++i) target[i] = 2.0f * source[i];
          }),
      0);
  ASSERT_EQ(hardware->deviceStart(device, proc), 0);

  const std::string tapNode = ourNode("thrummer_tap_");
  const std::string playbackNode = ourNode("thrummer_playback_");
  ASSERT_FALSE(tapNode.empty());
  ASSERT_FALSE(playbackNode.empty());
  itest::CycleProbe probe("thrummer_probe", 2.0f);
  ASSERT_TRUE(probe.ready());
  ASSERT_EQ(itest::run("pw-link " + tapNode + ":capture_FL thrummer_probe:tap").status, 0);
  ASSERT_EQ(itest::run("pw-link " + playbackNode + ":output_FL thrummer_probe:out").status, 0);

  // Counting starts once the tone flows through us.
  ASSERT_TRUE(itest::waitFor([&] { return probe.counts().cycles > 0; }, 5s));
  probe.reset();
  ASSERT_TRUE(itest::waitFor([&] { return probe.counts().cycles >= 100; }, 10s));
  const auto counts = probe.counts();
  EXPECT_EQ(counts.quantum, quantum);
  EXPECT_GE(counts.sameCycle, counts.cycles * 99 / 100)
      << counts.sameCycle << " of " << counts.cycles << " cycles matched";
  EXPECT_EQ(counts.previousCycle, 0);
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

  hardware->deviceStop(device, proc);
  hardware->destroyIOProcID(device, proc);
  hardware->destroyAggregateDevice(device);
  hardware->destroyProcessTap(tap);
}

INSTANTIATE_TEST_SUITE_P(Quanta, PipeWireSameCycle, ::testing::Values(256, 1024));

}  // namespace
