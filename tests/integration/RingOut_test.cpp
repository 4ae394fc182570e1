// SPDX-License-Identifier: GPL-3.0-or-later
// A stream cut off in the middle of a loud signal (its player frozen, then
// killed) leaves the graph asleep with the equaliser's memories full. When
// the next stream starts, the chain must start from where processing the
// silence in between would have left it: a passive recorder on the output
// device hears nothing before the new stream's own sound.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <thread>

#include "audio/AudioEngine.h"
#include "integration/support/HalView.h"
#include "integration/support/Session.h"
#include "integration/support/SessionTest.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;

std::vector<float> readStereo(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 2) return {};
  std::vector<float> samples(std::size_t(info.frames) * 2);
  samples.resize(std::size_t(sf_readf_float(file, samples.data(), info.frames)) * 2);
  sf_close(file);
  return samples;
}

// The first 10 ms window of channel 0 that sounds like the new stream's
// 1 kHz tone (about 20 zero crossings) rather than the low ring-out of the
// old one; the number of frames, or -1.
std::int64_t toneOnset(const std::vector<float>& stereo) {
  constexpr std::int64_t kWindow = kRate / 100;
  const auto frames = std::int64_t(stereo.size() / 2);
  for (std::int64_t start = 0; start + kWindow <= frames; start += kWindow / 4) {
    int crossings = 0;
    double energy = 0;
    for (std::int64_t f = start; f < start + kWindow; ++f) {
      const float x = stereo[2 * f];
      energy += double(x) * x;
      if (f > start && (x >= 0) != (stereo[2 * (f - 1)] >= 0)) ++crossings;
    }
    if (crossings >= 12 && std::sqrt(energy / kWindow) > 0.05) return start;
  }
  return -1;
}

class PipeWireRingOut : public itest::SessionTest {};

TEST_F(PipeWireRingOut, AStreamCutOffMidSignalLeavesNoRingOutForTheNextStream) {
  auto engine = audio::AudioEngine::make(*hardware, mainQueue);
  // The low bands raised: their memories ring for thousands of frames.
  engine->dsp->setBandGains(std::array<double, 10>{12, 12, 12, 6, 0, 0, 0, 0, 0, 0});
  engine->dsp->eqEnabled = true;
  engine->start("headphones");
  ASSERT_TRUE(engine->isRunning());

  auto first =
      itest::playTone(itest::writeTone(dir.path(), 50, 0.2, 30), "first", "node.name=first");
  ASSERT_TRUE(itest::waitFor([] { return itest::recordMonitor("headphones", 0.6).rms > 0.1; }, 8s))
      << "the first stream is not heard";
  // Frozen in mid-signal, then gone: the graph stops with the memories full.
  first.kill(SIGSTOP);
  std::this_thread::sleep_for(300ms);
  first.kill(SIGKILL);
  first.wait();
  std::this_thread::sleep_for(3s);

  const std::string recording = dir.path() + "/after.wav";
  itest::Child recorder(
      {"pw-record", "--target", "headphones", "--format", "f32", "--rate", std::to_string(kRate),
       "--channels", "2", "-P",
       "{ stream.capture.sink=true node.passive=true node.name=ringout-recorder }", recording});
  // Listening before the next stream starts, however slow the machine.
  const auto recorderLinked = [] {
    const auto peers = itest::linkedNodeNames("ringout-recorder");
    return std::find(peers.begin(), peers.end(), "headphones") != peers.end();
  };
  ASSERT_TRUE(itest::waitFor(recorderLinked, 10s)) << "the recorder was never linked";
  std::this_thread::sleep_for(200ms);
  auto second = itest::playTone(itest::writeTone(dir.path(), 1000, 0.25, 1.5, 0.5), "second",
                                "node.name=second");
  ASSERT_TRUE(itest::waitFor([] { return itest::nodeId("node.name", "second").has_value(); }, 10s));
  std::this_thread::sleep_for(2500ms);
  recorder.kill(SIGINT);
  recorder.wait();

  const std::vector<float> heard = readStereo(recording);
  const std::int64_t onset = toneOnset(heard);
  ASSERT_GE(onset, 0) << "the second stream's tone was not recorded (" << heard.size() / 2
                      << " frames)";
  // The second stream's leading silence was recorded, and nothing in it.
  EXPECT_GE(onset, kRate * 3 / 10) << "the recording starts too late to judge";
  float peak = 0;
  std::int64_t loudest = 0;
  for (std::int64_t i = 0; i < 2 * onset; ++i) {
    if (std::fabs(heard[std::size_t(i)]) > peak) {
      peak = std::fabs(heard[std::size_t(i)]);
      loudest = i / 2;
    }
  }
  EXPECT_LT(peak, 1e-3) << "frame " << loudest << " of " << onset << " before the new sound";
  engine->stop();
}

}  // namespace
