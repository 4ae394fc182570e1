// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real thrummer-render binary on files made here with libsndfile and
// checks its output against the DSP chain run in-process on the same samples.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/DSPChain.h"
#include "render/RenderJob.h"
#include "state/EQPreset.h"
#include "state/UserPresets.h"
#include "support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;

// The tests build audio files in a temporary directory, run the renderer as a child process on
// them, and judge it by exit status, captured output and the files it leaves. For the sample
// checks, the input is read back from disk and put through an in-process DSPChain, whose result
// must match the rendered file exactly. The refusal and interruption tests compare directory
// listings and file contents from before and after a run. Each started process has to be finished
// before the next one starts, because all runs share the same two log files.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Audio {
  int sampleRateInHz = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved
  // Needs a non-zero channel count, which a default Audio does not have. For example, 9600 samples
  // in 2 channels are 4800 frames.
  std::int64_t frames() const { return std::int64_t(samples.size()) / channels; }
};

class RenderFileTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_ / name; }

  RunResult run(const std::vector<std::string>& args) { return finish(start(args)); }

  // The renderer started with its output going to files outside dir_.
  pid_t start(const std::vector<std::string>& args) {
    // The names are fixed and O_TRUNC empties them at each start, so a result has to be collected
    // with finish() before the next start().
    const fs::path outPath = logs_.path() / "stdout";
    const fs::path errPath = logs_.path() / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      // The pointers refer to the strings in args, which stay alive in the child until execv
      // replaces it. The list must end in a null pointer. If execv returns at all it has failed,
      // and the child leaves with 127 through _exit, without running the test program's exit
      // handlers.
      std::vector<char*> argv{const_cast<char*>(THRUMMER_RENDER_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Waits for the process before reading the logs, so both texts are complete. This also reaps the
  // child, so it can be called once for each pid.
  RunResult finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    // A process killed by a signal gives -1, not 128 + the signal. A test that expects 130
    // therefore needs the renderer to catch SIGINT and exit with that code itself.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(logs_.path() / "stdout");
    result.err = readText(logs_.path() / "stderr");
    return result;
  }

  // Names in dir_, for checks that nothing was left behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A failed ASSERT here only leaves this function, and the calling test carries on with a missing
  // or incomplete file. ASSERT also requires the void return type, which is why read() uses EXPECT
  // and an explicit return instead.
  static void write(const fs::path& file, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sampleRateInHz;
    info.channels = audio.channels;
    info.format = audio.format;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(handle, audio.samples.data(), audio.frames()), audio.frames());
    sf_close(handle);
  }

  static Audio read(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(handle, nullptr) << file << ": " << sf_strerror(nullptr);
    Audio audio;
    // The caller gets an Audio with zero channels and no samples, on which frames() must not be
    // called.
    if (handle == nullptr) return audio;
    audio.sampleRateInHz = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    // Sized from the frame count libsndfile reports; the next check makes sure that many frames
    // can really be read.
    audio.samples.resize(std::size_t(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(handle, audio.samples.data(), info.frames), info.frames);
    sf_close(handle);
    return audio;
  }

  // A tone per channel plus a little noise, loud enough for the limiter to work.
  static Audio signal(int channels, int sampleRateInHz, std::int64_t frames, int format) {
    Audio audio{sampleRateInHz, channels, format, {}};
    audio.samples.resize(std::size_t(frames * channels));
    // A fixed start value makes every run produce the same samples. The unsigned arithmetic wraps
    // at 32 bits by definition.
    std::uint32_t noise = 12345;
    for (std::int64_t f = 0; f < frames; ++f) {
      for (int c = 0; c < channels; ++c) {
        // The upper 24 bits are scaled to 0..1 and centred, which adds at most 0.025 either way.
        // With the 0.6 tone, no sample goes beyond 0.625.
        noise = noise * 1664525u + 1013904223u;
        const double t = double(f) / sampleRateInHz;
        const double tone = 0.6 * std::sin(2 * M_PI * (220.0 * (c + 1)) * t);
        audio.samples[std::size_t(f * channels + c)] =
            float(tone + 0.05 * (double(noise >> 8) / double(1 << 24) - 0.5));
      }
    }
    return audio;
  }

  // What the renderer must produce: the chain set up the same way, run over
  // the whole file in one call.
  static std::vector<float> reference(const Audio& input, double boostPercent, bool eqEnabled,
                                      const std::vector<double>& gains) {
    audio::DSPChain chain;
    chain.prepare(input.sampleRateInHz);
    chain.setBandGains(gains);
    chain.eqEnabled = eqEnabled;
    // A percentage becomes a factor, so 150 gives 1.5. The target has to be set before settleGain
    // is called, and both come before the first sample is processed.
    chain.targetGain = float(boostPercent / 100.0);
    render::settleGain(chain, input.sampleRateInHz);
    // process() works in place, so it gets a copy and the caller's input stays available for
    // comparison.
    std::vector<float> samples = input.samples;
    chain.process(samples.data(), input.frames(), input.channels);
    return samples;
  }

  // GoogleTest builds a new fixture for each test, so both directories start empty every time.
  // Logs are kept apart so that they never show up in entries().
  testsupport::TempDirectory dir_;
  testsupport::TempDirectory logs_;
};

TEST_F(RenderFileTest, OutputEqualsTheChainRunInProcess) {
  struct Case {
    const char* name;
    int channels;
    int sampleRateInHz;
    int format;  // of the input
    std::vector<std::string> options;
    double boostPercent;
    bool eqEnabled;
    std::vector<double> gains;
  };
  const auto rock = state::EQPreset::rock.gains;
  const std::vector<double> desk{2, 1.5, 0, -1, -2.5, 0, 1, 3, -4, 5};
  {
    // The stream is a temporary that closes at the end of the statement, so the preset is fully on
    // disk before a renderer opens it.
    std::ofstream(path("Desk.thrummer-preset.json"))
        << state::presetFileText(state::EQPreset{"Desk", desk});
  }
  // A link to a regular file has to be accepted as a preset, unlike the FIFO, device and directory
  // that a later test expects to be refused.
  fs::create_symlink(path("Desk.thrummer-preset.json"), path("linked-preset.json"));
  const Case cases[] = {
      {"stereo float, a preset file through a symbolic link",
       2,
       48000,
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {"--preset-file", path("linked-preset.json")},
       100,
       true,
       desk},
      {"stereo float, a preset file",
       2,
       48000,
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {"--preset-file", path("Desk.thrummer-preset.json")},
       100,
       true,
       desk},
      {"stereo float, Rock, 150 %",
       2,
       48000,
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {"--preset", "Rock", "--boost", "150"},
       150,
       true,
       rock},
      {"mono 16-bit, custom gains, odd block",
       1,
       44100,
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       {"--gains", "3,-2,1,0,4,-4,2,0,6,-1", "--boost", "80", "--block", "77"},
       80,
       true,
       {3, -2, 1, 0, 4, -4, 2, 0, 6, -1}},
      {"4 channels, Loudness, equaliser off, 300 %",
       4,
       48000,
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {"--preset", "Loudness", "--eq", "off", "--boost", "300", "--block", "4096"},
       300,
       false,
       state::EQPreset::loudness.gains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Audio input = signal(c.channels, c.sampleRateInHz, 30000, c.format);
    write(path("in.wav"), input);
    // Storing as 16-bit rounds the samples, so the reference must start from the values in the
    // file and not from the generated ones.
    const Audio stored = read(path("in.wav"));  // as the renderer will read it

    std::vector<std::string> args{path("in.wav").string(), path("out.wav").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;

    const Audio output = read(path("out.wav"));
    EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(output.sampleRateInHz, c.sampleRateInHz);
    ASSERT_EQ(output.channels, c.channels);
    // These assertions stop the test on a different shape; the loops below index output with
    // positions taken from expected and stored.
    ASSERT_EQ(output.frames(), stored.frames());
    const auto expected = reference(stored, c.boostPercent, c.eqEnabled, c.gains);
    std::size_t mismatches = 0;
    // Compares for exact equality, because splitting the file into blocks must not change a single
    // sample against the reference's one call. Counting gives one failure message instead of
    // thousands.
    for (std::size_t i = 0; i < expected.size(); ++i)
      mismatches += output.samples[i] != expected[i];
    EXPECT_EQ(mismatches, 0u);
    // Channels from the third on pass through untouched.
    for (std::int64_t f = 0; c.channels > 2 && f < output.frames(); ++f) {
      for (int ch = 2; ch < c.channels; ++ch) {
        ASSERT_EQ(output.samples[std::size_t(f * c.channels + ch)],
                  stored.samples[std::size_t(f * c.channels + ch)]);
      }
    }
    // The boost and the limiter really acted: louder, never past full scale.
    float peak = 0;
    // Only the first two channels are measured, since the others were just shown to be unchanged.
    // The input stays within 0.625, so a peak above 0.7 can't come from an unboosted copy.
    for (int ch = 0; ch < std::min(c.channels, 2); ++ch) {
      for (std::int64_t f = 0; f < output.frames(); ++f) {
        peak = std::max(peak, std::fabs(output.samples[std::size_t(f * c.channels + ch)]));
      }
    }
    EXPECT_LE(peak, 1.0f);
    if (c.boostPercent > 100) {
      EXPECT_GT(peak, 0.7f);
    }
    EXPECT_NE(result.out.find("levels:"), std::string::npos);
  }
}

TEST_F(RenderFileTest, ReportsInputAndOutputLevels) {
  // All samples but two are silent, so the expected levels can be worked out by hand. 4800 frames
  // at 48000 Hz last 0.100 s.
  Audio input{48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(4800, 0.0f)};
  input.samples[100] = 0.5f;
  input.samples[200] = -0.25f;
  write(path("in.wav"), input);
  const RunResult result = run({path("in.wav"), path("out.wav"), "--boost", "200"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("48000 Hz, 1 channel, 4800 frames (0.100 s)"), std::string::npos)
      << result.out;
  // No preset or gains were passed, and the report must then show the equaliser as off.
  EXPECT_NE(result.out.find("boost 200 %, equaliser off, limiter on"), std::string::npos);
  // input peak 0.5 = -6.02 dBFS; RMS = sqrt((0.25 + 0.0625) / 4800)
  EXPECT_NE(result.out.find("input  0.5000 (-6.02 dBFS)"), std::string::npos) << result.out;
  // 0.3125 / 4800 is about 0.0000651; its root is 0.0081, and 20 log10 of that is -41.86 dB.
  EXPECT_NE(result.out.find("0.0081 (-41.86 dBFS)"), std::string::npos) << result.out;
  // 2 x 0.5 = 1.0 goes through the limiter: 0.9 + 0.1 tanh(1) = 0.9762
  EXPECT_NE(result.out.find("output 0.9762 (-0.21 dBFS)"), std::string::npos) << result.out;
}

TEST_F(RenderFileTest, FlacOutputFallsBackTo24BitAndAnUnknownExtensionKeepsTheInputsContainer) {
  // FLAC holds integer samples only, so the float format used for WAV output is not possible
  // there. The 16-bit input shows that the 24 bits are not copied from it.
  write(path("in.flac"), signal(2, 44100, 4410, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  ASSERT_EQ(run({path("in.flac"), path("out.flac")}).status, 0);
  EXPECT_EQ(read(path("out.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  ASSERT_EQ(run({path("in.flac"), path("out.wav")}).status, 0);
  EXPECT_EQ(read(path("out.wav")).format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // The mask leaves just the container type, so this check accepts any sample format inside the
  // FLAC file.
  ASSERT_EQ(run({path("in.flac"), path("out.data")}).status, 0);
  EXPECT_EQ(read(path("out.data")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

TEST_F(RenderFileTest, RefusesUnusableInputWithStatus2AndKeepsExistingFiles) {
  write(path("in.wav"), signal(2, 48000, 4800, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  { std::ofstream(path("garbage.wav")) << "this is not audio"; }
  { std::ofstream(path("keep.wav")) << "precious"; }
  // A hard link is the same file under an unrelated name. Comparing path texts would miss it, as
  // it would the "sub/.." spelling below, and the render would then overwrite its own input.
  fs::create_hard_link(path("in.wav"), path("link.wav"));
  fs::create_directory(path("sub"));
  // Placed inside sub because the count at the end looks at the top level only and would otherwise
  // be one higher.
  ASSERT_EQ(::mkfifo((dir_ / "sub" / "fifo").c_str(), 0600), 0);
  const std::string before = readText(path("in.wav"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The garbage input is paired with an existing output, so a failed read must leave keep.wav
  // alone. "rock" is refused although "Rock" works in the test above: preset names are
  // case-sensitive.
  const Case cases[] = {
      {{path("missing.wav"), path("out.wav")}, "cannot read " + path("missing.wav").string()},
      {{path("garbage.wav"), path("keep.wav")}, "cannot read " + path("garbage.wav").string()},
      {{path("sub"), path("out.wav")}, "it is a directory"},
      {{path("in.wav"), path("in.wav")}, "is the input file itself"},
      {{path("in.wav"), (dir_ / "sub" / ".." / "in.wav").string()}, "is the input file itself"},
      {{path("in.wav"), path("link.wav")}, "is the input file itself"},
      {{path("in.wav"), path("out.wav"), "--preset", "rock"}, "valid presets: Flat, Bass Boost"},
      {{path("in.wav"), path("out.wav"), "--gains", "1,2,3"}, "exactly 10"},
      {{path("in.wav"), path("out.wav"), "--boost", "loud"}, "--boost takes a percentage"},
      {{path("in.wav"), path("out.wav"), "--preset-file", path("none.json")},
       path("none.json").string() + ": cannot open the preset file"},
      {{path("in.wav"), path("out.wav"), "--preset-file", path("garbage.wav")},
       path("garbage.wav").string() + ": not a preset file"},
      // Refused without being opened: a FIFO would wait for a writer, a
      // device never ends.
      {{path("in.wav"), path("out.wav"), "--preset-file", (dir_ / "sub" / "fifo").string()},
       "fifo: not a preset file (it is a FIFO; only regular files are read)"},
      {{path("in.wav"), path("out.wav"), "--preset-file", "/dev/zero"},
       "/dev/zero: not a preset file (it is a character device"},
      {{path("in.wav"), path("out.wav"), "--preset-file", path("sub")},
       "sub: not a preset file (it is a directory"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_TRUE(result.err.starts_with("thrummer-render: ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Errors belong on stderr alone, so a refused run prints nothing to stdout.
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(readText(path("in.wav")), before);
  EXPECT_EQ(readText(path("keep.wav")), "precious");
  EXPECT_FALSE(fs::exists(path("out.wav")));
  // No temporary file left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 5u);  // in, garbage, keep, link, sub

  const RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: thrummer-render IN OUT"), std::string::npos);
}

// A WAV file cut after `keepBytes` bytes: its header still promises all of
// its frames.
void truncate(const fs::path& file, std::uintmax_t keepBytes) {
  fs::resize_file(file, keepBytes);
}

// Inputs and outputs that are not what they seem: each exits with its status,
// says why, keeps what was there and leaves no temporary file.
TEST_F(RenderFileTest, HostileInputsAndOutputsExitWithTheirStatusAndLeaveNothingBehind) {
  write(path("in.wav"), signal(1, 48000, 4800, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  write(path("short.wav"), signal(1, 48000, 4800, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  // A mono 16-bit frame takes two bytes, so 44 header bytes and 4800 data bytes remain, 4844 in
  // all.
  truncate(path("short.wav"), 44 + 2400 * 2);  // 2400 of 4800 frames
  write(path("short.aiff"), signal(2, 44100, 4410, SF_FORMAT_AIFF | SF_FORMAT_PCM_24));
  // A stereo 24-bit frame takes six bytes, so 3000 bytes are worth 500 frames.
  truncate(path("short.aiff"), fs::file_size(path("short.aiff")) - 3000);
  write(path("header-only.wav"), signal(1, 48000, 4800, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  truncate(path("header-only.wav"), 44);
  {
    // A FLAC stream whose frames are noise after the first bytes.
    write(path("damaged.flac"), signal(1, 48000, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    // Opening for both reading and writing keeps the existing contents. Single bytes are then
    // overwritten in place, 97 apart from offset 200, so the file keeps its size and its
    // beginning.
    std::fstream file(path("damaged.flac"), std::ios::in | std::ios::out | std::ios::binary);
    std::uint32_t noise = 7;
    for (std::streamoff at = 200; at < std::streamoff(fs::file_size(path("damaged.flac")));
         at += 97) {
      noise = noise * 1664525u + 1013904223u;
      file.seekp(at);
      file.put(char(noise >> 24));
    }
  }
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", path("null-link.wav"));
  // Creating a device node needs privileges, so that node and its table row exist only when the
  // test runs as root.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(path("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  }
  // Taken after the last input is created, so any later difference comes from the renderer.
  const auto before = entries();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
    bool keepsOutput = false;
  };
  // A vector, because the device row is added only for root. Status 2 marks refused or unreadable
  // files; status 1 marks an input that ends early, even when --allow-short keeps the shortened
  // output.
  std::vector<Case> cases = {
      {"FIFO output", {path("in.wav"), path("fifo")}, 2, "it is a FIFO; only a regular file"},
      {"link to /dev/null as output",
       {path("in.wav"), path("null-link.wav")},
       2,
       "it is a character device; only a regular file"},
      {"FIFO input (no writer: must not wait)",
       {path("fifo"), path("out.wav")},
       2,
       "it is a FIFO; only regular files are read"},
      {"device input", {"/dev/zero", path("out.wav")}, 2, "it is a character device"},
      {"header only", {path("header-only.wav"), path("out.wav")}, 2, "no audio frames in"},
      {"damaged FLAC", {path("damaged.flac"), path("out.wav")}, 2, "cannot read"},
      {"short WAV",
       {path("short.wav"), path("out.wav")},
       1,
       "ends after 2400 of the 4800 frames its header promises; nothing was written"},
      {"short AIFF", {path("short.aiff"), path("out.wav")}, 1, "frames its header promises"},
      {"short WAV kept",
       {path("short.wav"), path("out.wav"), "--allow-short"},
       1,
       "warning: " + path("short.wav").string() + " ends after 2400 of the 4800 frames",
       true},
  };
  if (root) {
    cases.push_back({"device output (as root this replaced the node)",
                     {path("in.wav"), path("device")},
                     2,
                     "it is a character device; only a regular file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The listing may differ from the earlier one by out.wav at most, and only in the row that
    // keeps it. It is sorted again to match the order entries() returns.
    std::vector<std::string> expected = before;
    if (c.keepsOutput) {
      expected.push_back("out.wav");
      std::sort(expected.begin(), expected.end());
      EXPECT_TRUE(fs::exists(path("out.wav")));
      // EXPECT_TRUE does not stop the test, so existence is checked again. Without it, read()
      // would return an empty Audio and frames() would divide by zero.
      if (fs::exists(path("out.wav"))) {
        EXPECT_EQ(read(path("out.wav")).frames(), 2400);
      }
    }
    EXPECT_EQ(entries(), expected);
    // Clears the kept output so that the next row starts from the same listing; removing a missing
    // file is not an error.
    fs::remove(path("out.wav"));
  }
  // The listings compare names only, and a FIFO replaced by a regular file would keep its name.
  // lstat looks at the node itself without following links.
  struct stat node {};
  ASSERT_EQ(::lstat(path("fifo").c_str(), &node), 0);
  EXPECT_TRUE(S_ISFIFO(node.st_mode));
  if (root) {
    ASSERT_EQ(::lstat(path("device").c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
  }
  EXPECT_EQ(fs::read_symlink(path("null-link.wav")), "/dev/null");
}

// SIGHUP, SIGINT and SIGTERM in the middle of a render: the temporary file
// goes, an existing OUT stays as it was, and the status is 128 + the signal.
TEST_F(RenderFileTest, AnInterruptedRenderRemovesItsTemporaryFile) {
  // Long enough that the render is still running when its temporary file is
  // seen (a few hundred milliseconds in a release build).
  write(path("in.wav"), signal(2, 48000, 48000 * 120, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  { std::ofstream(path("out.wav")) << "previous render"; }
  // Includes out.wav, so one more entry during a render means that the temporary file has
  // appeared.
  const auto before = entries();
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    bool interrupted = false;
    // A fast render may finish before the signal reaches it, which proves nothing, so each signal
    // gets up to five tries.
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      const pid_t pid = start({path("in.wav"), path("out.wav"), "--preset", "Rock"});
      // Signalled once its temporary file exists, i.e. while it writes.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The deadline ends the wait if no temporary file ever appears, for instance when the
      // renderer fails at once. Signalling is still valid then: the pid stays reserved until
      // finish() reaps the child.
      while (entries().size() == before.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      ::kill(pid, signal);
      const RunResult result = finish(pid);
      // A completed render has replaced out.wav, so the old text is put back for the next try and
      // for the final comparison.
      if (result.status == 0) {  // it finished first; try again
        { std::ofstream(path("out.wav")) << "previous render"; }
        continue;
      }
      interrupted = true;
      // For SIGHUP, SIGINT and SIGTERM this means 129, 130 and 143.
      EXPECT_EQ(result.status, 128 + signal) << result.err;
      EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
    }
    // Fails when all five tries completed normally, so the test can't pass without one real
    // interruption for each signal.
    EXPECT_TRUE(interrupted) << "every render ended before the signal";
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(readText(path("out.wav")), "previous render");
  }
}

}  // namespace
