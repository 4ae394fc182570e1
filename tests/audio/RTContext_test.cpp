// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/RTContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "audio/RTContextTestBuffers.h"
#include "audio/RealtimeLog.h"
#include "platform/log/Log.h"

namespace {

using audio::RealtimeLog;
using audio::RTContext;
using audio::StreamLayout;
using audio::testing::BufferSpec;
using audio::testing::TestBufferList;

// With gain 1 (target and current), equaliser and limiter off, the chain
// passes every finite sample unchanged, so the output shows the routing alone.
std::shared_ptr<audio::DSPChain> identityChain() {
  auto dsp = std::make_shared<audio::DSPChain>();
  dsp->eqEnabled = false;
  dsp->limiterEnabled = false;
  dsp->targetGain = 1.0f;
  return dsp;
}

class RTContextTest : public ::testing::Test {
 protected:
  void SetUp() override { logging::setSink(capture_); }
  void TearDown() override {
    RealtimeLog::flush();
    logging::setSink(nullptr);
  }

  std::vector<std::string> firstCallbackLines() {
    RealtimeLog::flush();
    std::vector<std::string> lines;
    for (const auto& message : capture_->messages()) {
      if (message.starts_with("IO first callback:")) lines.push_back(message);
    }
    return lines;
  }

  std::shared_ptr<logging::CaptureSink> capture_ = std::make_shared<logging::CaptureSink>();
};

// Output element `outStride`·f + `outOffset` of buffer `outBuffer` carries
// input channel `inChannel` of buffer `inBuffer` for frames 0 to frames − 1.
struct Route {
  std::size_t outBuffer;
  std::int64_t outStride;
  std::int64_t outOffset;
  std::size_t inBuffer;
  std::uint32_t inChannel;
  std::int64_t frames;
};

struct LayoutCase {
  const char* name;
  std::vector<BufferSpec> input;
  std::vector<BufferSpec> output;
  std::int64_t workChannels;
  StreamLayout outLayout;
  std::vector<Route> routes;  // every other output element must be silent
  std::int64_t capacityFrames = 8192;
};

TEST_F(RTContextTest, GatherAndScatterRouteEveryBufferLayout) {
  const auto f = BufferSpec::frames;
  // Columns: name; input buffers; output buffers; work channels; output layout;
  // routes {outBuffer, outStride, outOffset, inBuffer, inChannel, frames}; capacity.
  // clang-format off
  const LayoutCase cases[] = {
      {"tap alone, interleaved stereo out",
       {f(2, 512)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 512}, {0, 2, 1, 0, 1, 512}}},
      {"device input first, then the tap: the tap's channels are the last",
       {f(2, 512), f(2, 512)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 1, 0, 512}, {0, 2, 1, 1, 1, 512}}},
      {"two mono input buffers",
       {f(1, 512), f(1, 512)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 512}, {0, 2, 1, 1, 0, 512}}},
      {"planar stereo in and out, as the graph negotiates, 509 frames",
       {f(1, 509), f(1, 509)}, {f(1, 509), f(1, 509)}, 2, {2, false},
       {{0, 1, 0, 0, 0, 509}, {1, 1, 0, 1, 0, 509}}},
      {"planar stereo, the right output shorter: the left still whole",
       {f(1, 509), f(1, 509)}, {f(1, 509), f(1, 300)}, 2, {2, false},
       {{0, 1, 0, 0, 0, 509}, {1, 1, 0, 1, 0, 300}}},
      {"one input channel with stereo work: work channel 1 is silent",
       {f(1, 512)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 512}}},
      {"mono work with stereo out: both channels carry it",
       {f(1, 512)}, {f(2, 512)}, 1, {2, true},
       {{0, 2, 0, 0, 0, 512}, {0, 2, 1, 0, 0, 512}}},
      {"mono work from a stereo input takes the last channel",
       {f(2, 512)}, {f(2, 512)}, 1, {2, true},
       {{0, 2, 0, 0, 1, 512}, {0, 2, 1, 0, 1, 512}}},
      {"6-channel interleaved out: channels 2 to 5 repeat the right",
       {f(2, 512)}, {f(6, 512)}, 2, {6, true},
       {{0, 6, 0, 0, 0, 512}, {0, 6, 1, 0, 1, 512}, {0, 6, 2, 0, 1, 512},
        {0, 6, 3, 0, 1, 512}, {0, 6, 4, 0, 1, 512}, {0, 6, 5, 0, 1, 512}}},
      {"non-interleaved 4 buffers with 2 output channels: buffers 2 and 3 silent",
       {f(2, 512)}, {f(1, 512), f(1, 512), f(1, 512), f(1, 512)}, 2, {2, false},
       {{0, 1, 0, 0, 0, 512}, {1, 1, 0, 0, 1, 512}}},
      {"non-interleaved with a null buffer: the others are still written",
       {f(2, 512)}, {f(1, 512), BufferSpec::null(1, 512)}, 2, {2, false},
       {{0, 1, 0, 0, 0, 512}}},
      {"0 output channels counts as one: only element f of buffer 0",
       {f(2, 512)}, {f(2, 512)}, 2, {0, true},
       {{0, 1, 0, 0, 0, 512}}},
      {"interleaved out writes buffer 0 only",
       {f(2, 512)}, {f(2, 512), f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 512}, {0, 2, 1, 0, 1, 512}}},
      {"inFrames 256, outFrames 512: the rest is silent",
       {f(2, 256)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 256}, {0, 2, 1, 0, 1, 256}}},
      {"frames beyond the capacity stay silent",
       {f(2, 512)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 100}, {0, 2, 1, 0, 1, 100}}, 100},
      {"empty input list: silence", {}, {f(2, 512)}, 2, {2, true}, {}},
      {"empty output list: nothing to write", {f(2, 512)}, {}, 2, {2, true}, {}},
      {"null input data: silence", {BufferSpec::null(2, 512)}, {f(2, 512)}, 2, {2, true}, {}},
      {"null output data: nothing written",
       {f(2, 512)}, {BufferSpec::null(2, 512)}, 2, {2, true}, {}},
      {"input smaller than one frame: silence", {{2, 7}}, {f(2, 512)}, 2, {2, true}, {}},
      // Layouts that no longer match the buffers: reads and writes stay within
      // each buffer and only whole frames that fit are used.
      {"an input buffer shorter than the last one gathers zeros past its end",
       {f(1, 100), f(1, 512)}, {f(2, 512)}, 2, {2, true},
       {{0, 2, 0, 0, 0, 100}, {0, 2, 1, 1, 0, 512}}},
      {"output format wider than the buffer: only frames that fit whole",
       {f(2, 512)}, {f(2, 512)}, 2, {6, true},  // 1024 floats hold 170 frames of 6
       {{0, 6, 0, 0, 0, 170}, {0, 6, 1, 0, 1, 170}, {0, 6, 2, 0, 1, 170},
        {0, 6, 3, 0, 1, 170}, {0, 6, 4, 0, 1, 170}, {0, 6, 5, 0, 1, 170}}},
      {"a non-interleaved buffer shorter than buffer 0",
       {f(2, 512)}, {f(1, 512), f(1, 100)}, 2, {2, false},
       {{0, 1, 0, 0, 0, 512}, {1, 1, 0, 0, 1, 100}}},
      {"byte sizes that are not whole samples",
       {{2, 256 * 8 + 5}}, {{2, 128 * 8 + 6}}, 2, {2, true},
       {{0, 2, 0, 0, 0, 128}, {0, 2, 1, 0, 1, 128}}},
  };
  // clang-format on

  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestBufferList input(c.input);
    TestBufferList output(c.output);
    input.fillDistinct();
    RTContext context(identityChain(), c.capacityFrames, c.workChannels, c.outLayout);
    context.render(input.list(), output.list());

    for (std::size_t b = 0; b < output.size(); ++b) {
      EXPECT_TRUE(output.canariesIntact(b)) << "written past output buffer " << b;
      if (output.layoutOf(b).nullData) continue;
      std::vector<float> expected(output.elements(b), 0.0f);
      for (const Route& r : c.routes) {
        if (r.outBuffer != b) continue;
        for (std::int64_t frame = 0; frame < r.frames; ++frame) {
          expected[frame * r.outStride + r.outOffset] = input.at(r.inBuffer, frame, r.inChannel);
        }
      }
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (output.data(b)[i] == expected[i]) continue;
        if (mismatches++ == 0) {
          ADD_FAILURE() << "buffer " << b << " element " << i << ": " << output.data(b)[i]
                        << " instead of " << expected[i];
        }
      }
      EXPECT_EQ(mismatches, 0u) << "buffer " << b;
    }
    for (std::size_t b = 0; b < input.size(); ++b) EXPECT_TRUE(input.canariesIntact(b));
  }
}

TEST_F(RTContextTest, TheChainRunsOnTheGatheredWorkBuffer) {
  auto dsp = identityChain();
  dsp->limiterEnabled = true;
  TestBufferList input({BufferSpec::frames(2, 4)});
  TestBufferList output({BufferSpec::frames(2, 4)});
  const float samples[8] = {0.5f, -0.5f, 2.0f, -2.0f, 0.9f, 0.0f, 0.1f, -0.1f};
  std::memcpy(input.data(0), samples, sizeof samples);
  RTContext(dsp, 8192, 2, {2, true}).render(input.list(), output.list());
  const float* out = output.data(0);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.5f);
  EXPECT_GT(out[2], 0.9f);  // the limiter bent 2.0 towards 1.0
  EXPECT_LE(out[2], 1.0f);
  EXPECT_EQ(out[3], -out[2]);
  EXPECT_EQ(out[4], 0.9f);
}

// The meter's figures after a block of a sine per channel (1 kHz at 48 kHz:
// every 48th sample is a crest) through the real chain, boost settled first.
TEST_F(RTContextTest, TheOutputMeterHoldsEachChannelsPeakAndWhetherTheLimiterWorked) {
  struct Case {
    const char* what;
    float gain;
    bool limiter;
    bool equaliser;
    std::int64_t workChannels;
    float amplitude[2];
    float expectedLow[2], expectedHigh[2];
    bool limiting;
  };
  const Case cases[] = {
      {"quiet stereo",
       1.0f,
       true,
       false,
       2,
       {0.25f, 0.5f},
       {0.2499f, 0.4999f},
       {0.2501f, 0.5001f},
       false},
      {"exactly the threshold",
       1.0f,
       true,
       false,
       2,
       {0.9f, 0.1f},
       {0.8999f, 0.0999f},
       {0.9f, 0.1001f},
       false},
      {"boosted into the limiter",
       2.0f,
       true,
       false,
       2,
       {0.8f, 0.2f},
       {0.9f, 0.3999f},
       {1.0f, 0.4001f},
       true},
      {"above the threshold with the limiter off",
       1.0f,
       false,
       false,
       2,
       {0.95f, 0.0f},
       {0.9499f, 0.0f},
       {0.9501f, 0.0f},
       false},
      {"mono fills both",
       1.0f,
       true,
       false,
       1,
       {0.3f, 0.0f},
       {0.2999f, 0.2999f},
       {0.3001f, 0.3001f},
       false},
      // A band of +12 dB at 1 kHz lifts the tone about fourfold.
      {"the equaliser counts",
       1.0f,
       true,
       true,
       2,
       {0.1f, 0.1f},
       {0.38f, 0.38f},
       {0.41f, 0.41f},
       false},
  };
  constexpr std::uint32_t kFrames = 480;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dsp = std::make_shared<audio::DSPChain>();
    dsp->targetGain = c.gain;
    dsp->limiterEnabled = c.limiter;
    dsp->eqEnabled = c.equaliser;
    std::vector<double> gains(10, 0.0);
    gains[5] = 12.0;
    dsp->setBandGains(gains);
    const auto channels = std::uint32_t(c.workChannels);
    TestBufferList input({BufferSpec::frames(channels, kFrames)});
    TestBufferList output({BufferSpec::frames(2, kFrames)});
    RTContext context(dsp, kFrames, c.workChannels, {2, true});
    for (int block = 0; block < 40; ++block) {
      float* in = input.data(0);
      for (std::uint32_t f = 0; f < kFrames; ++f)
        for (std::uint32_t ch = 0; ch < channels; ++ch)
          in[f * channels + ch] =
              c.amplitude[ch] * float(std::sin(2 * M_PI * 1000.0 * double(f) / 48000.0));
      context.render(input.list(), output.list());
      if (block == 38) dsp->outputMeter.take();  // forget the ramp of the boost
    }
    const audio::OutputMeter::Reading reading = dsp->outputMeter.take();
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_GE(reading.peak[ch], c.expectedLow[ch]) << ch;
      EXPECT_LE(reading.peak[ch], c.expectedHigh[ch]) << ch;
    }
    EXPECT_EQ(reading.limiting, c.limiting);
    // Taking resets: nothing played since.
    const auto after = dsp->outputMeter.take();
    EXPECT_EQ(after.peak[0], 0.0f);
    EXPECT_EQ(after.peak[1], 0.0f);
    EXPECT_FALSE(after.limiting);
  }
}

TEST_F(RTContextTest, CountersFollowEveryCallIncludingSilentOnes) {
  RTContext context(identityChain(), 8192, 2, {2, true});
  EXPECT_EQ(context.callbacks(), 0);
  EXPECT_EQ(context.lastInFrames(), 0);
  EXPECT_EQ(context.lastOutFrames(), 0);
  EXPECT_EQ(context.inputPeak(), 0.0f);
  EXPECT_FALSE(context.didLogFirst());

  TestBufferList in256({BufferSpec::frames(2, 256)});
  TestBufferList out512({BufferSpec::frames(2, 512)});
  context.render(in256.list(), out512.list());
  EXPECT_EQ(context.callbacks(), 1);
  EXPECT_EQ(context.lastInFrames(), 256);
  EXPECT_EQ(context.lastOutFrames(), 512);
  EXPECT_TRUE(context.didLogFirst());

  TestBufferList empty({});
  context.render(empty.list(), out512.list());
  context.render(nullptr, nullptr);
  EXPECT_EQ(context.callbacks(), 3);
  EXPECT_EQ(context.lastInFrames(), 0);
  EXPECT_EQ(context.lastOutFrames(), 0);

  // Frame counts: first output buffer, last input buffer, 4 bytes per sample
  // and at least one channel per frame.
  TestBufferList inputs({BufferSpec::frames(2, 64), BufferSpec::frames(1, 32)});
  TestBufferList outputs({BufferSpec::frames(1, 48), BufferSpec::frames(2, 16)});
  EXPECT_EQ(RTContext::inputFrameCount(inputs.list()), 32);
  EXPECT_EQ(RTContext::outputFrameCount(outputs.list()), 48);
  TestBufferList noChannels({{0, 40}});
  EXPECT_EQ(RTContext::inputFrameCount(noChannels.list()), 10);
  EXPECT_EQ(RTContext::inputFrameCount(empty.list()), 0);
}

TEST_F(RTContextTest, InputPeakIsMeasuredOnlyDuringTheFirst999Calls) {
  RTContext context(identityChain(), 8192, 2, {2, true});
  TestBufferList output({BufferSpec::frames(2, 8)});
  TestBufferList input({BufferSpec::frames(2, 8)});
  TestBufferList empty({});
  auto renderWith = [&](std::initializer_list<float> values) {
    std::fill_n(input.data(0), 16, 0.0f);
    std::copy(values.begin(), values.end(), input.data(0));
    context.render(input.list(), output.list());
  };

  renderWith({0.1f, -0.5f, 0.25f});
  EXPECT_EQ(context.inputPeak(), 0.5f);
  renderWith({0.25f});  // the latest measured call, not the largest ever
  EXPECT_EQ(context.inputPeak(), 0.25f);
  context.render(empty.list(), output.list());  // 0 frames: not measured
  EXPECT_EQ(context.inputPeak(), 0.25f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  renderWith({nan, -0.3f, nan});
  EXPECT_EQ(context.inputPeak(), 0.3f);

  while (context.callbacks() < 998) renderWith({0.0625f});
  EXPECT_EQ(context.inputPeak(), 0.0625f);
  renderWith({-0.125f});  // call 999, the last measured
  EXPECT_EQ(context.callbacks(), 999);
  EXPECT_EQ(context.inputPeak(), 0.125f);
  renderWith({0.75f});
  renderWith({0.0f});
  EXPECT_EQ(context.inputPeak(), 0.125f);
}

TEST_F(RTContextTest, FirstCallbackLineIsWrittenOncePerContextWithTheFirstCallsValues) {
  {
    RTContext context(identityChain(), 8192, 2, {6, false});
    TestBufferList input({BufferSpec::frames(2, 256), BufferSpec::frames(2, 256)});
    TestBufferList output(
        {BufferSpec::frames(1, 512), BufferSpec::frames(1, 512), BufferSpec::frames(1, 512)});
    context.render(input.list(), output.list());
    TestBufferList other({BufferSpec::frames(2, 128)});
    context.render(other.list(), output.list());
    context.render(other.list(), output.list());
  }
  {
    // A first call with nothing to process still logs, and a single input
    // channel gives no tap skip.
    RTContext context(identityChain(), 8192, 1, {0, true});
    TestBufferList mono({BufferSpec::frames(1, 64)});
    TestBufferList empty({});
    context.render(mono.list(), empty.list());
  }
  EXPECT_EQ(firstCallbackLines(),
            (std::vector<std::string>{
                "IO first callback: inFrames=256 outFrames=512 inBuffers=2 totalInCh=4 "
                "outBuffers=3 outCh=6 outInterleaved=false work=2 tapSkip=2",
                "IO first callback: inFrames=64 outFrames=0 inBuffers=1 totalInCh=1 "
                "outBuffers=0 outCh=0 outInterleaved=true work=1 tapSkip=0",
            }));
  const auto records = capture_->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].subsystem, "org.thrummer.Thrummer");
  EXPECT_EQ(records[0].category, "engine");
}

TEST_F(RTContextTest, TheRelayThreadWritesTheLineWithoutBeingFlushed) {
  RTContext context(identityChain(), 8192, 2, {2, true});
  TestBufferList buffers({BufferSpec::frames(2, 32)});
  context.render(buffers.list(), buffers.list());
  // Not a timing assertion: a generous deadline for a relay that polls every
  // few milliseconds, only so that a broken relay fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (capture_->messages().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(capture_->messages().size(), 1u);
  EXPECT_TRUE(capture_->messages()[0].starts_with("IO first callback: inFrames=32 "));
}

// A writer that holds the relay thread until released, so the mailbox can be
// filled deterministically.
std::promise<void>* gRelayEntered = nullptr;
std::shared_future<void>* gRelayRelease = nullptr;
std::atomic<int> gFillerWrites{0};
void blockingWriter(const RealtimeLog::Payload&) {
  if (gRelayEntered != nullptr) std::exchange(gRelayEntered, nullptr)->set_value();
  if (gRelayRelease != nullptr) gRelayRelease->wait();
  ++gFillerWrites;
}

TEST_F(RTContextTest, AFullMailboxDelaysTheFirstLineButKeepsTheFirstCallsValues) {
  gFillerWrites = 0;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gRelayEntered = &entered;
  gRelayRelease = &released;

  RTContext context(identityChain(), 8192, 2, {2, true});  // keeps the relay thread polling
  ASSERT_TRUE(RealtimeLog::post(&blockingWriter, {}));
  entered.get_future().wait();  // the relay thread is now stuck in the writer
  int posted = 1;
  while (RealtimeLog::post(&blockingWriter, {})) ++posted;

  TestBufferList first({BufferSpec::frames(2, 16)});
  TestBufferList later({BufferSpec::frames(2, 48)});
  context.render(first.list(), first.list());  // the mailbox is full: the line waits
  context.render(later.list(), later.list());
  release.set_value();
  RealtimeLog::flush();
  EXPECT_EQ(gFillerWrites.load(), posted);
  EXPECT_TRUE(firstCallbackLines().empty());

  context.render(later.list(), later.list());  // now it gets through
  const auto lines = firstCallbackLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("IO first callback: inFrames=16 outFrames=16 ")) << lines[0];
  context.render(later.list(), later.list());
  EXPECT_EQ(firstCallbackLines().size(), 1u);
  gRelayRelease = nullptr;
}

// The relay polls only while some context's first line is still to come, so
// every way a context ends must settle its share, or the relay never sleeps.
TEST_F(RTContextTest, EveryContextStopsKeepingTheRelayAwakeOnceItsLineIsSettled) {
  RealtimeLog::flush();
  const int before = RealtimeLog::awaitedLines();
  TestBufferList buffers({BufferSpec::frames(2, 32)});
  {
    RTContext rendered(identityChain(), 8192, 2, {2, true});
    RTContext neverRendered(identityChain(), 8192, 2, {2, true});
    EXPECT_EQ(RealtimeLog::awaitedLines(), before + 2);
    rendered.render(buffers.list(), buffers.list());
    RealtimeLog::flush();  // the rendered one's line is written
    EXPECT_EQ(RealtimeLog::awaitedLines(), before + 1);
  }
  EXPECT_EQ(RealtimeLog::awaitedLines(), before);

  // Posted but not yet written when the context goes: the line still counts
  // until it is written.
  {
    RTContext context(identityChain(), 8192, 2, {2, true});
    context.render(buffers.list(), buffers.list());
  }
  RealtimeLog::flush();
  EXPECT_EQ(RealtimeLog::awaitedLines(), before);

  // The mailbox was full for the whole run (the relay held in a writer): the
  // line is withdrawn at the end.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gRelayEntered = &entered;
  gRelayRelease = &released;
  {
    RTContext context(identityChain(), 8192, 2, {2, true});
    ASSERT_TRUE(RealtimeLog::post(&blockingWriter, {}));
    entered.get_future().wait();
    while (RealtimeLog::post(&blockingWriter, {})) {
    }
    context.render(buffers.list(), buffers.list());
    EXPECT_TRUE(context.didLogFirst());
  }
  EXPECT_EQ(RealtimeLog::awaitedLines(), before);
  release.set_value();
  RealtimeLog::flush();
  gRelayRelease = nullptr;
  EXPECT_EQ(firstCallbackLines().size(), 2u);
}

// The sample times the backend hands over tell a gap from a cycle that
// follows on. Four blocks of a loud signal through the equaliser with the
// gain still gliding; only a valid sample time that is not the previous one
// plus its frames starts the chain afresh, as processing the silence of the
// gap would have left it: memories clear, gain at its target.
TEST_F(RTContextTest, AGapInTheSampleTimeStartsTheChainAfreshAndAnythingElsePlaysOn) {
  constexpr std::int64_t kFrames = 256;
  constexpr int kBlocks = 4;
  const auto configure = [](audio::DSPChain& chain) {
    chain.eqEnabled = true;
    chain.targetGain = 2.0f;
    chain.setBandGains(std::array<double, 10>{12, -12, 12, -12, 12, -12, 12, -12, 12, -12});
  };
  std::vector<float> signal(2 * kFrames * kBlocks);
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.4f * float(std::sin(0.013 * double(i))) * (i % 2 == 0 ? 1.0f : -1.0f);

  struct Case {
    const char* name;
    std::uint32_t flags;
    double times[kBlocks];
    int freshFrom;  // the block the chain starts afresh at, or -1
  };
  constexpr std::uint32_t valid = hal::kAudioTimeStampSampleTimeValid;
  const Case cases[] = {
      {"following on", valid, {1000, 1256, 1512, 1768}, -1},
      {"a gap before the third block", valid, {1000, 1256, 96000, 96256}, 2},
      {"the clock went back", valid, {5000, 5256, 100, 356}, 2},
      {"sample times not valid", 0, {0, 1, 2, 3}, -1},
  };
  for (const Case& c : cases) {
    auto dsp = std::make_shared<audio::DSPChain>();
    configure(*dsp);
    RTContext rt(dsp, 8192, 2, {2, true});
    std::vector<float> rendered;
    for (int b = 0; b < kBlocks; ++b) {
      TestBufferList input({BufferSpec::frames(2, kFrames)});
      TestBufferList output({BufferSpec::frames(2, kFrames)});
      std::copy_n(signal.begin() + 2 * kFrames * b, 2 * kFrames, input.data(0));
      hal::AudioTimeStamp time{c.times[b], 0, c.flags};
      rt.render(input.list(), output.list(), &time);
      rendered.insert(rendered.end(), output.data(0), output.data(0) + 2 * kFrames);
    }

    // The same signal rendered offline in one piece, and from the fresh
    // start on by a chain that starts there.
    audio::DSPChain offline;
    configure(offline);
    std::vector<float> expected = signal;
    const std::int64_t split = c.freshFrom < 0 ? kFrames * kBlocks : kFrames * c.freshFrom;
    offline.process(expected.data(), split, 2);
    if (c.freshFrom >= 0) {
      audio::DSPChain fresh;
      configure(fresh);
      fresh.resumeAfterGap();
      EXPECT_EQ(fresh.currentGain(), 2.0f);
      fresh.process(expected.data() + 2 * split, kFrames * kBlocks - split, 2);
    }
    ASSERT_EQ(rendered.size(), expected.size());
    EXPECT_EQ(std::memcmp(rendered.data(), expected.data(), rendered.size() * sizeof(float)), 0)
        << c.name;
  }
}

}  // namespace
