// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/RealtimeLog.h"
#include "coreaudio/CAError.h"
#include "platform/log/Log.h"
#include "support/BufferList.h"
#include "support/ManualMainQueue.h"
#include "support/SimulatedHal.h"

#if THRUMMER_HAVE_PIPEWIRE
#include "platform/hal/pipewire/PipeWireHardware.h"

// The PipeWire backend caps every cycle at maxFramesPerCycle; the render
// context must hold a whole cycle, or its tail would go out unprocessed.
static_assert(hal::pipewire::Options{}.maxFramesPerCycle <=
                  audio::AudioEngine::kMinimumCapacityFrames,
              "the PipeWire cycle cap exceeds the engine's smallest render capacity");
#endif

namespace {

using namespace std::chrono_literals;
using audio::AudioEngine;
using hal::AudioStreamBasicDescription;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Drives the audio engine against a simulated platform and checks what it leaves behind: the
// recorded platform calls, the taps, aggregate devices and IO blocks still alive, and the captured
// log lines. Nothing moves by itself: audio cycles run when a test asks the simulation for them,
// and the delayed status report runs when a test advances the manual queue. Most tests start the
// engine on a simulated device, clear the recorded calls, act, and compare the calls made since.
// The parameterized suites repeat one such sequence over a table of failures, formats, buffer
// sizes or channel counts.
constexpr const char* kSpeakers = "speakers";

// Gives each test its own simulation, queue and engine, with one stereo 48 kHz device present and
// the engine not yet started. The engine is declared after the simulation and the queue it was
// made with, so it is also destroyed before them.
class AudioEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sink is shared by the whole process, so the one in place is kept for TearDown to put
    // back.
    previousSink_ = logging::currentSink();
    logging::setSink(capture_);
    addDevice(40, kSpeakers, sim::floatFormat(48000, 2));
    engine = AudioEngine::make(hal, queue);
  }

  void TearDown() override {
    // The order matters: the engine ends while the capturing sink is still installed, then the
    // realtime log is flushed, and only then does the earlier sink return. What the flush writes
    // therefore lands in this test's capture and not in the sink outside.
    engine.reset();
    audio::RealtimeLog::flush();
    logging::setSink(previousSink_);
  }

  // Without a format the device has no output format to read, and without a buffer size that read
  // fails. The default of 512 frames lies well below the engine's smallest capacity, so tests that
  // don't care about sizes get the minimum.
  void addDevice(hal::AudioObjectID id, const std::string& uid,
                 std::optional<AudioStreamBasicDescription> format,
                 std::optional<std::uint32_t> bufferFrameSize = 512) {
    sim::Device device;
    device.id = id;
    device.uid = uid;
    device.outputFormat = format;
    device.bufferFrameSize = bufferFrameSize;
    hal.addDevice(device);
  }

  // Gives the captured messages that begin with the prefix, oldest first. rfind from position 0
  // matches at the very start only, so a message that merely contains the word is left out. The
  // capture covers the whole test, so lines of earlier runs are included.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& message : capture_->messages())
      if (message.rfind(prefix, 0) == 0) found.push_back(message);
    return found;
  }

  // The running engine holds exactly one of everything on the platform.
  void expectRunning(const std::string& uid) {
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->currentOutputUID(), uid);
    EXPECT_NE(engine->renderContext(), nullptr);
    EXPECT_EQ(hal.taps().size(), 1u);
    EXPECT_EQ(hal.aggregates().size(), 1u);
    // The next line indexes the list, hence ASSERT. It leaves this helper only; the calling test
    // goes on.
    ASSERT_EQ(hal.ioProcs().size(), 1u);
    EXPECT_TRUE(hal.ioProcs()[0].started);
  }

  // Looks at both sides, the engine's own state and the platform's objects, so a leaked tap or
  // device shows up even when the engine reports that it has stopped.
  void expectStoppedWithNothingLeft() {
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->currentOutputUID().has_value());
    EXPECT_EQ(engine->renderContext(), nullptr);
    EXPECT_THAT(hal.taps(), IsEmpty());
    EXPECT_THAT(hal.aggregates(), IsEmpty());
    EXPECT_THAT(hal.ioProcs(), IsEmpty());
  }

  // The calls with their arguments, for tests where the object IDs matter; hal.operations() gives
  // the bare names.
  std::vector<std::string> callTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : hal.calls()) texts.push_back(call.text());
    return texts;
  }

  sim::SimulatedHal hal;
  sim::ManualMainQueue queue;
  std::shared_ptr<AudioEngine> engine;

 private:
  std::shared_ptr<logging::CaptureSink> capture_ = std::make_shared<logging::CaptureSink>();
  std::shared_ptr<logging::Sink> previousSink_;
};

// --- order of the platform calls ---------------------------------------------------

TEST_F(AudioEngineTest, StartBuildsTapThenAggregateThenInstallsAndStartsTheBlock) {
  engine->start(kSpeakers);

  EXPECT_THAT(
      hal.operations(),
      ElementsAre("AudioObjectGetPropertyData",  // id2p
                  "AudioHardwareCreateProcessTap",
                  "AudioObjectGetPropertyData",  // tfmt
                  "AudioHardwareCreateAggregateDevice",
                  "AudioObjectGetPropertyData",  // sfmt outp: the tap's own format was readable
                  "AudioObjectGetPropertyData",  // fsiz
                  "AudioDeviceCreateIOProcIDWithBlock", "AudioDeviceStart"));
  // Taken from the simulation after the start, because the IDs and the tap's UUID are known only
  // once the objects exist.
  const auto tap = hal.taps().at(0);
  const auto aggregate = hal.aggregates().at(0);
  const std::string device = std::to_string(aggregate.id);
  const auto texts = callTexts();
  // Entries 4 and 5 address the aggregate device, not the output device 40. The room is the size
  // of the buffer offered: 40 bytes hold one AudioStreamBasicDescription (a double and eight
  // 32-bit fields), 4 bytes the 32-bit frame count.
  EXPECT_EQ(texts[4],
            "AudioObjectGetPropertyData(" + device + ", sfmt/outp/0, qualifier=0, room=40)");
  EXPECT_EQ(texts[5],
            "AudioObjectGetPropertyData(" + device + ", fsiz/glob/0, qualifier=0, room=4)");
  // Without a dispatch queue the block is called directly on the device's IO thread.
  EXPECT_EQ(texts[6], "AudioDeviceCreateIOProcIDWithBlock(" + device + ", queue=none)");
  EXPECT_EQ(texts[7], "AudioDeviceStart(" + device +
                          ", proc=" + std::to_string(hal.ioProcs().at(0).id) + ")");
  EXPECT_EQ(*aggregate.description.text("master"), kSpeakers);
  // The aggregate refers to the tap by UUID, which is why the tap has to be created first.
  EXPECT_EQ(*aggregate.description.list("taps")->at(0).text("uid"), tap.description.uuid);

  expectRunning(kSpeakers);
  EXPECT_EQ(queue.scheduledCount(), 1u) << "the status report";
}

TEST_F(AudioEngineTest, StopTearsDownBlockThenAggregateThenTap) {
  engine->start(kSpeakers);
  // The IDs are read before the stop, since the simulation's lists are empty after it.
  const auto tapID = std::to_string(hal.taps().at(0).id);
  const auto device = std::to_string(hal.aggregates().at(0).id);
  const auto proc = std::to_string(hal.ioProcs().at(0).id);
  hal.clearCalls();

  engine->stop();

  // The reverse of the order of creation: the callbacks end first, then the aggregate device that
  // lists the tap, and the tap itself last.
  EXPECT_THAT(callTexts(),
              ElementsAre("AudioDeviceStop(" + device + ", proc=" + proc + ")",
                          "AudioDeviceDestroyIOProcID(" + device + ", proc=" + proc + ")",
                          "AudioHardwareDestroyAggregateDevice(" + device + ")",
                          "AudioHardwareDestroyProcessTap(" + tapID + ")"));
  expectStoppedWithNothingLeft();
}

TEST_F(AudioEngineTest, StopOnAStoppedEngineMakesNoCall) {
  // A stop before the first start must not keep the engine from starting. The empty call list
  // below belongs to the last stop, the second in a row.
  engine->stop();
  engine->start(kSpeakers);
  engine->stop();
  hal.clearCalls();
  engine->stop();
  EXPECT_THAT(hal.calls(), IsEmpty());
  expectStoppedWithNothingLeft();
}

TEST_F(AudioEngineTest, StopIgnoresFailingStatuses) {
  engine->start(kSpeakers);
  hal.failNext("AudioDeviceStop", hal::kAudioHardwareNotRunningError);
  hal.failNext("AudioHardwareDestroyProcessTap", hal::kAudioHardwareBadObjectError);
  engine->stop();
  // One failure hits the first step of the teardown, the other the last. That the aggregate device
  // between them is gone shows the engine carried on after the first. The tap is not checked,
  // because its own destroy call was made to fail.
  EXPECT_FALSE(engine->isRunning());
  EXPECT_EQ(engine->renderContext(), nullptr);
  EXPECT_THAT(hal.aggregates(), IsEmpty());
}

TEST_F(AudioEngineTest, StartingARunningEngineReplacesTheWholeRun) {
  addDevice(41, "usb", sim::floatFormat(48000, 2));
  engine->start(kSpeakers);
  const auto firstTap = hal.taps().at(0).description.uuid;
  const auto firstUID = *hal.aggregates().at(0).description.text("uid");
  hal.clearCalls();

  engine->start("usb");

  const auto operations = hal.operations();
  // The slice below needs four entries. The calls of the new start follow them and are not
  // compared here.
  ASSERT_GE(operations.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(operations.begin(), operations.begin() + 4),
              ElementsAre("AudioDeviceStop", "AudioDeviceDestroyIOProcID",
                          "AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"));
  expectRunning("usb");
  // Each run makes a tap and an aggregate device with identifiers of their own, never reusing
  // those of the run before.
  EXPECT_NE(hal.taps().at(0).description.uuid, firstTap);
  EXPECT_NE(*hal.aggregates().at(0).description.text("uid"), firstUID);
}

// Only a switch of output while running carries the run on (the streams the
// user moved elsewhere stay there); a start after a stop is a new run.
TEST_F(AudioEngineTest, OnlyAStartWhileRunningContinuesThePreviousRun) {
  addDevice(41, "usb", sim::floatFormat(48000, 2));
  engine->start(kSpeakers);
  engine->start("usb");
  engine->stop();
  engine->start(kSpeakers);
  // The simulation also remembers the descriptions of taps already destroyed, so the three starts
  // give three entries: the first start, the switch, and the start after a stop.
  std::vector<bool> continues;
  for (const auto& description : hal.createdTapDescriptions())
    continues.push_back(description.continuesPrevious);
  EXPECT_THAT(continues, ElementsAre(false, true, false));
}

TEST_F(AudioEngineTest, DestroyingTheEngineReleasesTheRunWithoutStop) {
  engine->start(kSpeakers);
  hal.clearCalls();
  // The fixture holds the only strong reference, so this runs the destructor at once; the report
  // still queued doesn't count as one.
  engine.reset();
  EXPECT_THAT(hal.operations(),
              ElementsAre("AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"));
  EXPECT_THAT(hal.ioProcs(), IsEmpty()) << "the IO block ends with its aggregate device";
}

// --- failures --------------------------------------------------------------

struct FailureCase {
  const char* operation;
  const char* context;
  std::vector<std::string> releasedAfter;  // the calls that follow the failing one
};

class AudioEngineFailure : public AudioEngineTest,
                           public testing::WithParamInterface<FailureCase> {};

TEST_P(AudioEngineFailure, PassesTheErrorThroughAndReleasesEverythingItMade) {
  const FailureCase& failure = GetParam();
  engine->start(kSpeakers);  // a previous run, which the failing start ends too
  hal.clearCalls();
  const hal::OSStatus status = hal::kAudioHardwareIllegalOperationError;
  // Set after the first start has succeeded, so it strikes the second start.
  hal.failNext(failure.operation, status);

  try {
    engine->start(kSpeakers);
    FAIL() << "expected CA::Error";
  } catch (const CA::Error& error) {
    EXPECT_EQ(error.status, status);
    EXPECT_EQ(error.context, failure.context);
  }

  const auto operations = hal.operations();
  // The calls before the failing one include the teardown of the previous run, so only what
  // follows it counts as cleaning up. When creating the aggregate device fails, the earlier
  // destroy calls are skipped and the slice holds just AudioHardwareDestroyProcessTap.
  const auto failed = std::find(operations.begin(), operations.end(), failure.operation);
  // Without a match, failed + 1 would step past the end of the vector.
  ASSERT_NE(failed, operations.end());
  EXPECT_THAT(std::vector<std::string>(failed + 1, operations.end()),
              ElementsAreArray(failure.releasedAfter));
  expectStoppedWithNothingLeft();

  queue.advance(5s);  // the previous run's report finds the engine stopped
  EXPECT_THAT(lines("status @2s"), IsEmpty());
  // The failing start left no report of its own, and the old job did not schedule itself again.
  EXPECT_EQ(queue.scheduledCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCreationAndStart, AudioEngineFailure,
    testing::Values(
        FailureCase{"AudioHardwareCreateProcessTap", "AudioHardwareCreateProcessTap", {}},
        FailureCase{"AudioHardwareCreateAggregateDevice",
                    "AudioHardwareCreateAggregateDevice",
                    {"AudioHardwareDestroyProcessTap"}},
        FailureCase{"AudioDeviceCreateIOProcIDWithBlock",
                    "AudioDeviceCreateIOProcIDWithBlock",
                    {"AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"}},
        // The registration is not removed on its own: it ends with the aggregate device.
        FailureCase{"AudioDeviceStart",
                    "AudioDeviceStart",
                    {"AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"}}),
    [](const testing::TestParamInfo<FailureCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, which the call
      // names satisfy.
      return std::string(info.param.operation);
    });

// --- formats, rate, sizes -----------------------------------------------------

struct FormatCase {
  const char* name;
  std::optional<AudioStreamBasicDescription> outputFormat;
  std::optional<AudioStreamBasicDescription> tapFormat;
  bool tapFormatUnreadable;  // the engine falls back to the aggregate device's input side
  // The output format's rate comes first, then the tap's, then 48000 when neither exists. An
  // output format of 0 Hz still wins over a tap at 44100 but is not applied, so the chain keeps
  // the 96000 it was prepared with.
  double expectedRateInHz;
  const char* expectedStartLine;
};

class AudioEngineFormats : public AudioEngineTest,
                           public testing::WithParamInterface<FormatCase> {};

TEST_P(AudioEngineFormats, ChoosesTheSampleRateAndLogsBothFormats) {
  const FormatCase& c = GetParam();
  addDevice(50, "device", c.outputFormat);
  hal.setTapFormat(c.tapFormat);
  // The tap does not exist yet and its ID is unknown, so the read is made to fail for any object.
  if (c.tapFormatUnreadable)
    hal.failPropertyRead(sim::SimulatedHal::kAnyObject, hal::kAudioTapPropertyFormat,
                         hal::kAudioObjectPropertyScopeGlobal,
                         hal::kAudioHardwareUnknownPropertyError);
  engine->dsp->prepare(96000);  // so that every choice, 48000 included, is visible

  engine->start("device");

  EXPECT_EQ(engine->dsp->sampleRateInHz(), c.expectedRateInHz);
  EXPECT_THAT(lines("start:"), ElementsAre(c.expectedStartLine));
  expectRunning("device");
}

// In the expected lines an interleaved frame takes 4 bytes per channel: 4 for mono, 8 for stereo.
// The six-channel case is not interleaved, so each buffer carries one channel and a frame is 4
// bytes; the non-interleaved bit, 32, turns flags 9 into 41.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioEngineFormats,
    testing::Values(
        FormatCase{
            "OutputRateWins", sim::floatFormat(44100, 2), sim::floatFormat(48000, 2), false, 44100,
            "start: outputUID=device tapFmt sr=48000.000000 ch=2 flags=9 bytesPerFrame=8 | outFmt "
            "sr=44100.000000 ch=2 flags=9 bytesPerFrame=8"},
        FormatCase{
            "TapRateWithoutOutputFormat", std::nullopt, sim::floatFormat(44100, 2), false, 44100,
            "start: outputUID=device tapFmt sr=44100.000000 ch=2 flags=9 bytesPerFrame=8 | outFmt "
            "sr=0.000000 ch=0 flags=0 bytesPerFrame=0"},
        FormatCase{
            "NeitherFormat", std::nullopt, std::nullopt, false, 48000,
            "start: outputUID=device tapFmt sr=0.000000 ch=0 flags=0 bytesPerFrame=0 | outFmt "
            "sr=0.000000 ch=0 flags=0 bytesPerFrame=0"},
        FormatCase{
            "ZeroHertzOutputKeepsTheRate", sim::floatFormat(0, 2), sim::floatFormat(44100, 2),
            false, 96000,
            "start: outputUID=device tapFmt sr=44100.000000 ch=2 flags=9 bytesPerFrame=8 | outFmt "
            "sr=0.000000 ch=2 flags=9 bytesPerFrame=8"},
        FormatCase{
            "AggregateInputWhenTheTapFormatIsUnreadable", std::nullopt, sim::floatFormat(22050, 1),
            true, 22050,
            "start: outputUID=device tapFmt sr=22050.000000 ch=1 flags=9 bytesPerFrame=4 | outFmt "
            "sr=0.000000 ch=0 flags=0 bytesPerFrame=0"},
        FormatCase{
            "NonInterleavedOutput", sim::floatFormat(96000, 6, false), sim::floatFormat(48000, 2),
            false, 96000,
            "start: outputUID=device tapFmt sr=48000.000000 ch=2 flags=9 bytesPerFrame=8 | outFmt "
            "sr=96000.000000 ch=6 flags=41 bytesPerFrame=4"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(AudioEngineTest, ANewRateRedesignsTheChainAndEveryStartClearsItsMemories) {
  addDevice(41, "cd", sim::floatFormat(44100, 2));
  addDevice(42, "cd-too", sim::floatFormat(44100, 2));
  const std::vector<double> gains{6, -3, 2, 0, 4, -6, 1, 3, -2, 5};
  engine->dsp->setBandGains(gains);
  engine->dsp->eqEnabled = true;
  // A separate chain with the same gains, prepared directly at 44100, serves as the reference for
  // the coefficients.
  audio::DSPChain at44k;
  at44k.setBandGains(gains);
  at44k.prepare(44100);

  engine->start(kSpeakers);
  // A copy, so that it still holds the 48 kHz values after the next start.
  const auto at48k = engine->dsp->coefficients();
  engine->start("cd");
  EXPECT_EQ(engine->dsp->sampleRateInHz(), 44100);
  EXPECT_NE(engine->dsp->coefficients(), at48k);
  EXPECT_EQ(engine->dsp->coefficients(), at44k.coefficients());

  // Leave something in the filter memories, then start on a device of the same rate.
  sim::BufferList input({2}, 256), output({2}, 256);
  // The samples step from -0.3 to 0.3 and start over every seven, so the filters have a changing
  // signal to remember.
  for (std::size_t i = 0; i < input.samples(0).size(); ++i)
    input.samples(0)[i] = (i % 7) * 0.1f - 0.3f;
  hal.runCycles(4, input.get(), output.get());
  // A reference, so the last check reads the live memories after the restart. A copy would still
  // hold the old values.
  const auto& state = engine->dsp->filterState();
  // Without this the final all-zero check would also pass if the memories had never been filled.
  ASSERT_TRUE(std::any_of(state.begin(), state.end(), [](double v) { return v != 0; }));

  engine->start("cd-too");
  EXPECT_EQ(engine->dsp->coefficients(), at44k.coefficients());
  EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](double v) { return v == 0; }));
}

struct CapacityCase {
  std::optional<std::uint32_t> bufferFrameSize;  // none: the read fails
  std::int64_t expectedCapacity;
};

class AudioEngineCapacity : public AudioEngineTest,
                            public testing::WithParamInterface<CapacityCase> {};

TEST_P(AudioEngineCapacity, IsFourBufferFramesButAtLeast8192) {
  addDevice(50, "device", sim::floatFormat(48000, 2), GetParam().bufferFrameSize);
  engine->start("device");
  ASSERT_NE(engine->renderContext(), nullptr);
  EXPECT_EQ(engine->renderContext()->capacityFrames(), GetParam().expectedCapacity);
}

// The capacity is max(4 * frames, 8192): 2048 frames give exactly 8192, 2049 give 8196 and are the
// first to exceed the minimum, and 4096 give 16384. A failed read falls back to the minimum.
INSTANTIATE_TEST_SUITE_P(FrameSizes, AudioEngineCapacity,
                         testing::Values(CapacityCase{512, 8192}, CapacityCase{2048, 8192},
                                         CapacityCase{2049, 8196}, CapacityCase{4096, 16384},
                                         CapacityCase{std::nullopt, 8192}));

struct ChannelCase {
  std::optional<std::uint32_t>
      tapChannels;  // none: neither the tap nor the aggregate input has a format
  std::optional<AudioStreamBasicDescription> outputFormat;
  std::int64_t expectedWorkChannels;
  audio::StreamLayout expectedLayout;
};

class AudioEngineChannels : public AudioEngineTest,
                            public testing::WithParamInterface<ChannelCase> {};

TEST_P(AudioEngineChannels, DerivesWorkChannelsAndOutputLayout) {
  const ChannelCase& c = GetParam();
  addDevice(50, "device", c.outputFormat);
  // The simulated format serves both the tap and the aggregate's input side, so clearing it leaves
  // the engine no input format at all.
  hal.setTapFormat(c.tapChannels ? std::optional(sim::floatFormat(48000, *c.tapChannels))
                                 : std::nullopt);
  engine->start("device");
  ASSERT_NE(engine->renderContext(), nullptr);
  EXPECT_EQ(engine->renderContext()->workChannels(), c.expectedWorkChannels);
  EXPECT_EQ(engine->renderContext()->outLayout(), c.expectedLayout);
}

// One tap channel stays one work channel; 0, 2, 6 or no format at all give two. The layout follows
// the output format alone: four separate channels give {4, false}, and a missing format gives {0,
// true}.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioEngineChannels,
    testing::Values(ChannelCase{1, sim::floatFormat(48000, 2), 1, {2, true}},
                    ChannelCase{2, sim::floatFormat(48000, 2), 2, {2, true}},
                    ChannelCase{std::nullopt, sim::floatFormat(48000, 2), 2, {2, true}},
                    ChannelCase{6, sim::floatFormat(48000, 2), 2, {2, true}},
                    ChannelCase{0, sim::floatFormat(48000, 4, false), 2, {4, false}},
                    ChannelCase{2, std::nullopt, 2, {0, true}}));

// --- the IO block -------------------------------------------------------------

TEST_F(AudioEngineTest, TheBlockRendersEachCycleWithTheDevicesBuffers) {
  engine->start(kSpeakers);
  // One buffer with two interleaved channels of 256 frames, so samples(0) covers both channels.
  sim::BufferList input({2}, 256), output({2}, 256);
  std::fill(input.samples(0).begin(), input.samples(0).end(), 0.25f);
  hal.runCycles(3, input.get(), output.get());
  EXPECT_EQ(engine->renderContext()->callbacks(), 3);
  EXPECT_FLOAT_EQ(output.samples(0).front(), 0.25f);
  EXPECT_FLOAT_EQ(output.samples(0).back(), 0.25f);
}

TEST_F(AudioEngineTest, StoppingWhileTheIOThreadIsInsideACycleWaitsForIt) {
  engine->start(kSpeakers);
  sim::BufferList input({2}, 256), output({2}, 256);
  std::fill(input.samples(0).begin(), input.samples(0).end(), 0.25f);
  // Held weakly, so that the test itself does not keep the context alive and expired() tells
  // whether anyone else does.
  std::weak_ptr<const audio::RTContext> context = engine->renderContext();

  // Armed before the cycle starts, or the cycle could run through before the stop.
  hal.holdNextCycle();
  std::thread io = hal.runCyclesAsync(1, input.get(), output.get());
  hal.waitUntilCycleHeld();
  // stop() blocks this thread, so another one has to let the cycle go. It does so only once the
  // destroy call is waiting, which guarantees that the stop really met a running cycle.
  std::thread release([&] {
    hal.waitUntilDestroyWaitsForCycle();
    hal.releaseHeldCycle();
  });
  engine->stop();  // returns once the cycle is over
  release.join();
  io.join();

  EXPECT_FLOAT_EQ(output.samples(0).back(), 0.25f) << "the cycle ran to its end";
  EXPECT_TRUE(context.expired()) << "nobody holds the context after stop";
  expectStoppedWithNothingLeft();
}

TEST_F(AudioEngineTest, TheBlockKeepsTheContextAliveForACycleThatOutlivesStop) {
  hal.setDestroyWaitsForCycle(false);  // a backend that lets the running cycle finish on its own
  engine->start(kSpeakers);
  sim::BufferList input({2}, 256), output({2}, 256);
  std::fill(input.samples(0).begin(), input.samples(0).end(), 0.25f);
  std::weak_ptr<const audio::RTContext> context = engine->renderContext();

  hal.holdNextCycle();
  std::thread io = hal.runCyclesAsync(1, input.get(), output.get());
  hal.waitUntilCycleHeld();
  engine->stop();
  EXPECT_EQ(engine->renderContext(), nullptr);
  // The engine has dropped its reference, yet the held cycle still needs the context, so the IO
  // block has to own one too.
  EXPECT_FALSE(context.expired()) << "the block's own reference";

  hal.releaseHeldCycle();
  // Joined before the checks: the last reference goes away with the cycle on that thread, and the
  // output is complete only then.
  io.join();
  EXPECT_FLOAT_EQ(output.samples(0).back(), 0.25f);
  EXPECT_TRUE(context.expired()) << "released with the block";
}

// --- the status report ----------------------------------------------------------

TEST_F(AudioEngineTest, ReportsTheRunOnceTwoSecondsAfterStart) {
  engine->dsp->targetGain = 1.5f;
  engine->start(kSpeakers);
  sim::BufferList input({2}, 256), output({2}, 256);
  std::fill(input.samples(0).begin(), input.samples(0).end(), 0.5f);
  hal.runCycles(3, input.get(), output.get());

  // 1999 ms and then 1 ms pin the due time to exactly two seconds. The ten seconds after that show
  // that the report does not repeat.
  queue.advance(1999ms);
  EXPECT_THAT(lines("status"), IsEmpty());
  queue.advance(1ms);
  queue.advance(10s);
  // The peak is that of the input before the gain: 0.5, where 0.5 * 1.5 would give 0.75.
  EXPECT_THAT(lines("status"), ElementsAre("status @2s: running=true callbacks=3 lastInFrames=256 "
                                           "lastOutFrames=256 inputPeak=0.500000 gain=1.500000"));
}

TEST_F(AudioEngineTest, WritesNoReportAfterAStopWithinTwoSeconds) {
  engine->start(kSpeakers);
  queue.advance(1s);
  // The report would be due one second later; it must find the engine stopped and write nothing.
  engine->stop();
  queue.advance(5s);
  EXPECT_THAT(lines("status"), IsEmpty());
}

TEST_F(AudioEngineTest, ARestartWithinTwoSecondsIsReportedByBothJobs) {
  engine->start(kSpeakers);
  // The first job is due at 2 s and the second, from the restart at 1 s, at 3 s. Both look at the
  // engine's current run, not at the one that scheduled them.
  queue.advance(1s);
  engine->start(kSpeakers);
  sim::BufferList input({2}, 128), output({2}, 128);
  hal.runCycles(1, input.get(), output.get());

  queue.advance(1s);  // the first run's job reports the run that is current now
  EXPECT_THAT(lines("status"), ElementsAre("status @2s: running=true callbacks=1 lastInFrames=128 "
                                           "lastOutFrames=128 inputPeak=0.000000 gain=1.000000"));
  // A second cycle between the two reports makes them differ: callbacks goes from 1 to 2. The peak
  // stays 0 because the input buffer is never filled.
  hal.runCycles(1, input.get(), output.get());
  queue.advance(1s);
  EXPECT_EQ(lines("status").size(), 2u);
  EXPECT_EQ(
      lines("status").back(),
      "status @2s: running=true callbacks=2 lastInFrames=128 lastOutFrames=128 inputPeak=0.000000 "
      "gain=1.000000");
}

TEST_F(AudioEngineTest, TheReportDoesNotKeepTheEngineAlive) {
  engine->start(kSpeakers);
  std::weak_ptr<AudioEngine> weak = engine;
  engine.reset();
  // Checked before time moves on, while the job is still queued, so a strong reference inside the
  // job would show here. Running it afterwards must do nothing.
  EXPECT_TRUE(weak.expired());
  queue.advance(3s);
  EXPECT_THAT(lines("status"), IsEmpty());
}

}  // namespace
