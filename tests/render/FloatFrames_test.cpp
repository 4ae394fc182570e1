// SPDX-License-Identifier: GPL-3.0-or-later
// Float frames through libsndfile, raw where the file holds host-order floats
// and converted elsewhere: the same samples either way, on real files.

#include "render/FloatFrames.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/TempDirectory.h"

namespace {

// A three-channel test signal goes through one FloatFrames into a real file, and a second
// FloatFrames reads it back after libsndfile has reopened that file. The round trip is repeated
// for each format in a table, which also says whether the raw path is expected. Float formats must
// return identical bits, the 24-bit one only close values.
constexpr int kChannels = 3;
constexpr sf_count_t kFrames = 5000;

std::vector<float> testSignal() {
  std::vector<float> v(kFrames * kChannels);
  // The offset makes the first sample 1e-7 instead of zero. It is smaller than one 24-bit step
  // (about 1.19e-7).
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.8f * std::sin(0.01f * float(i)) + 1e-7f;
  return v;
}

TEST(FloatFramesTest, WritesAndReadsTheSameSamplesRawOrConverted) {
  struct Case {
    const char* name;
    int format;
    bool raw;  // on a little-endian host
  };
  const Case cases[] = {
      {"float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
      {"float AIFF, big-endian", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, false},
      {"float W64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, true},
      {"24-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
  };
  const testsupport::TempDirectory dir;
  const std::vector<float> signal = testSignal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "file").string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = kChannels;
    info.format = c.format;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    render::FloatFrames writer(out, kChannels);
    if constexpr (std::endian::native == std::endian::little) {
      EXPECT_EQ(writer.raw(), c.raw);
    }
    // In odd pieces, as a render's last chunk is.
    EXPECT_EQ(writer.write(signal.data(), 1234), 1234);
    // The pointer moves in floats, the count in frames: 1234 * 3 = 3702 floats are skipped and
    // 3766 frames remain.
    EXPECT_EQ(writer.write(signal.data() + 1234 * kChannels, kFrames - 1234), kFrames - 1234);
    ASSERT_EQ(sf_close(out), 0);

    SF_INFO readInfo{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(readInfo.frames, kFrames);
    // A PEAK chunk, where there is one, holds the real peaks, never zeros.
    std::vector<double> peaks(kChannels);
    // The command returns false for a file without peak data, and the check is then skipped. The
    // signal peaks near 0.8.
    if (sf_command(in, SFC_GET_MAX_ALL_CHANNELS, peaks.data(), sizeof(double) * kChannels)) {
      for (double p : peaks) EXPECT_GT(p, 0.5);
    }
    render::FloatFrames reader(in, kChannels);
    // One spare frame gives the request for 5001 frames room, so the reader itself must stop at
    // 5000.
    std::vector<float> back(signal.size() + kChannels, -5.0f);
    EXPECT_EQ(reader.read(back.data(), kFrames + 1), kFrames);
    float past[kChannels];
    EXPECT_EQ(reader.read(past, 1), 0);
    sf_close(in);
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
      EXPECT_EQ(std::memcmp(back.data(), signal.data(), signal.size() * sizeof(float)), 0);
    } else {
      for (std::size_t i = 0; i < signal.size(); ++i) ASSERT_NEAR(back[i], signal[i], 1e-6f) << i;
    }
  }
}

}  // namespace
