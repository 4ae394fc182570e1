// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/RenderJob.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/defaults/AtomicFile.h"
#include "render/FloatFrames.h"

namespace render {

namespace {

namespace fs = std::filesystem;

// Keeps the sample buffer of very wide files reasonable; the block size does
// not change the output.
constexpr std::int64_t kMaxBufferSamples = std::int64_t(1) << 24;

// The file is read and written in chunks of whole blocks of about this many
// samples (256 KiB of floats): few enough system calls that they cost next to
// nothing, small enough to stay in the core's cache between the read, the
// chain and the write.
constexpr std::int64_t kChunkSamples = std::int64_t(1) << 16;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

RenderFailure usageFailure(std::string message) {
  return RenderFailure{kUsageExitStatus, std::move(message)};
}
RenderFailure ioFailure(std::string message) {
  return RenderFailure{1, std::move(message)};
}

std::string formatName(int format, int command) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, command, &info, sizeof info) != 0 || info.name == nullptr) return "?";
  return info.name;
}

std::string describeFormat(int format) {
  return formatName(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
         formatName(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
}

std::string lowercase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The container that OUT's extension names, if libsndfile knows it.
std::optional<int> containerForExtension(const std::string& path) {
  std::string extension = lowercase(fs::path(path).extension().string());
  if (extension.size() < 2) return std::nullopt;
  extension.erase(0, 1);
  // Common spellings that libsndfile's own table does not list.
  if (extension == "wave") return SF_FORMAT_WAV;
  if (extension == "aif" || extension == "aifc") return SF_FORMAT_AIFF;
  if (extension == "ogg" || extension == "opus") return SF_FORMAT_OGG;
  if (extension == "snd") return SF_FORMAT_AU;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
    if (info.extension != nullptr && extension == info.extension) {
      return info.format & SF_FORMAT_TYPEMASK;
    }
  }
  return std::nullopt;
}

// 32-bit float where the container holds it, else its best other encoding.
std::optional<int> outputFormat(int container, int sampleRate, int channels) {
  const int encodings[] = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS,
                           SF_FORMAT_OPUS};
  for (int encoding : encodings) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = container | encoding;
    if (sf_format_check(&info)) return info.format;
  }
  return std::nullopt;
}

// The temporary file of the render in progress, for the signal handler: a
// fixed buffer and a flag, as only those can be read safely there.
std::array<char, PATH_MAX> gTemporaryPath{};
std::atomic<bool> gTemporaryActive{false};
static_assert(std::atomic<bool>::is_always_lock_free);

const int kInterruptSignals[] = {SIGHUP, SIGINT, SIGTERM};

extern "C" void onInterrupt(int signal) {
  // Async-signal-safe only: unlink, write, _exit.
  if (gTemporaryActive.load()) ::unlink(gTemporaryPath.data());
  static constexpr char kMessage[] = "thrummer-render: interrupted; nothing was written\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(128 + signal);
}

// Holds SIGHUP, SIGINT and SIGTERM back for its scope, so the handler never
// sees a temporary file half registered, or one already renamed into place.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kInterruptSignals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The output is written next to OUT under a temporary name and renamed over it
// only once complete, so a failed or interrupted render never destroys an
// existing file and leaves nothing behind.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const std::string& finalPath) : finalPath_(finalPath) {
    const fs::path target(finalPath);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    if (pattern.size() >= gTemporaryPath.size()) {
      errno = ENAMETOOLONG;
      return;
    }
    InterruptsHeld held;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      path_ = pattern;
      std::memcpy(gTemporaryPath.data(), pattern.c_str(), pattern.size() + 1);
      gTemporaryActive.store(true);
      // mkstemp makes the file private; give it the permissions a new file gets.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd_, 0666 & ~mask);
    }
  }
  ~TemporaryOutput() {
    if (path_.empty() || committed_) return;
    InterruptsHeld held;
    ::unlink(path_.c_str());
    gTemporaryActive.store(false);
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  int fd() const { return fd_; }
  // libsndfile closes the descriptor with the file.
  void handOverDescriptor() { fd_ = -1; }
  bool commit() {
    InterruptsHeld held;
    committed_ = ::rename(path_.c_str(), finalPath_.c_str()) == 0;
    if (committed_) gTemporaryActive.store(false);
    return committed_;
  }

 private:
  std::string finalPath_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens IN when it is a regular file. A FIFO would wait for a writer and a
// device may never end, so anything else is refused before it is opened; the
// open itself neither waits nor takes a terminal, and the check is repeated
// on what was opened.
std::optional<RenderFailure> openInput(const std::string& path, Descriptor& input) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return usageFailure("cannot read " + path + ": no such file");
    return usageFailure("cannot read " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return usageFailure("cannot read " + path + ": it is a directory");
    return usageFailure("cannot read " + path + ": it is " + defaults::fileKind(info.st_mode) +
                        "; only regular files are read");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return usageFailure("cannot read " + path + ": " + std::strerror(errno));
  input.reset(fd);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return usageFailure("cannot read " + path + ": it is not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::nullopt;
}

// Refuses an OUT that exists and is not a regular file: renaming over a
// device node or a FIFO would replace it (as root, /dev/null itself).
std::optional<RenderFailure> checkOutput(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return usageFailure("cannot write " + path + ": it is a directory");
  return usageFailure("cannot write " + path + ": it is " + defaults::fileKind(info.st_mode) +
                      "; only a regular file is replaced");
}

std::uint32_t little32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint32_t big32(const unsigned char* p) {
  return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
         std::uint32_t(p[0]) << 24;
}
std::uint16_t little16(const unsigned char* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
std::uint16_t big16(const unsigned char* p) {
  return std::uint16_t(p[1] | p[0] << 8);
}

// The frames that a WAV or AIFF header promises, read from the header itself
// (libsndfile trims its own count to what the file holds, so a truncated file
// would pass unnoticed). 0 when the header does not say, or for encodings
// whose frames the header does not count directly.
std::int64_t headerFrames(int fd, int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      break;
    default:
      return 0;
  }
  std::array<unsigned char, 65536> header{};
  const ssize_t read = ::pread(fd, header.data(), header.size(), 0);
  if (read < 12) return 0;
  const auto size = std::size_t(read);
  const unsigned char* h = header.data();
  const bool riff = std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RIFX", 4) == 0;
  const bool form = std::memcmp(h, "FORM", 4) == 0;
  if (riff && std::memcmp(h + 8, "WAVE", 4) == 0) {
    const bool big = h[3] == 'X';
    std::uint32_t blockAlign = 0;
    for (std::size_t at = 12; at + 8 <= size;) {
      const std::uint32_t length = big ? big32(h + at + 4) : little32(h + at + 4);
      if (std::memcmp(h + at, "fmt ", 4) == 0 && length >= 14 && at + 8 + 14 <= size)
        blockAlign = big ? big16(h + at + 8 + 12) : little16(h + at + 8 + 12);
      if (std::memcmp(h + at, "data", 4) == 0) {
        // 0 and 0xFFFFFFFF: written by a recorder that never learnt the length.
        if (blockAlign == 0 || length == 0 || length == 0xFFFFFFFFu) return 0;
        return std::int64_t(length / blockAlign);
      }
      at += 8 + std::size_t(length) + (length & 1);
    }
    return 0;
  }
  if (form && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
    for (std::size_t at = 12; at + 8 <= size;) {
      const std::uint32_t length = big32(h + at + 4);
      if (std::memcmp(h + at, "COMM", 4) == 0 && length >= 6 && at + 8 + 6 <= size)
        return std::int64_t(big32(h + at + 8 + 2));
      at += 8 + std::size_t(length) + (length & 1);
    }
  }
  return 0;
}

}  // namespace

void removeTemporaryOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kInterruptSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kInterruptSignals) ::sigaction(signal, &action, nullptr);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  const fs::path canonicalA = fs::weakly_canonical(a, error);
  const bool canonicalAOk = !error;
  const fs::path canonicalB = fs::weakly_canonical(b, error);
  if (canonicalAOk && !error && canonicalA == canonicalB) return true;
  struct stat statA {
  }, statB{};
  if (::stat(a.c_str(), &statA) != 0 || ::stat(b.c_str(), &statB) != 0) return false;
  return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

void settleGain(audio::DSPChain& chain, double sampleRateInHz) {
  constexpr std::int64_t kFrames = 256;
  constexpr int kMaxBlocks = 400;  // far more than the ~6000 frames a 1000 % boost needs
  float silence[kFrames * 2];
  for (int block = 0; block < kMaxBlocks; ++block) {
    const float before = chain.currentGain();
    std::fill(std::begin(silence), std::end(silence), 0.0f);
    chain.process(silence, kFrames, 2);
    if (chain.currentGain() == before) break;
  }
  chain.prepare(sampleRateInHz);  // the same rate: only clears the memories
}

std::variant<RenderReport, RenderFailure> renderFile(const RenderOptions& options,
                                                     const ProgressCallback& progress) {
  if (sameFile(options.inputPath, options.outputPath)) {
    return usageFailure("the output " + options.outputPath + " is the input file itself; " +
                        "choose another output path");
  }
  if (auto refusal = checkOutput(options.outputPath)) return *refusal;
  Descriptor inputFile;
  if (auto refusal = openInput(options.inputPath, inputFile)) return *refusal;

  SF_INFO inInfo{};
  SndfilePtr input(sf_open_fd(inputFile.get(), SFM_READ, &inInfo, SF_FALSE));
  if (!input) {
    return usageFailure("cannot read " + options.inputPath + ": " + sf_strerror(nullptr));
  }
  if (inInfo.channels < 1 || inInfo.samplerate < 1) {
    return usageFailure("cannot read " + options.inputPath + ": no channels or no sample rate");
  }
  if (inInfo.frames == 0) return usageFailure("no audio frames in " + options.inputPath);
  // What the file says it holds: its header's own count where it has one,
  // else libsndfile's (for FLAC the stream's total; unknown for a stream).
  const std::int64_t counted = inInfo.frames == SF_COUNT_MAX ? 0 : inInfo.frames;
  const std::int64_t promised =
      std::max<std::int64_t>(headerFrames(inputFile.get(), inInfo.format), counted);

  const int container =
      containerForExtension(options.outputPath).value_or(inInfo.format & SF_FORMAT_TYPEMASK);
  const auto format = outputFormat(container, inInfo.samplerate, inInfo.channels);
  if (!format) {
    return usageFailure("cannot write " + formatName(container, SFC_GET_FORMAT_INFO) + " with " +
                        std::to_string(inInfo.channels) + " channels at " +
                        std::to_string(inInfo.samplerate) + " Hz; choose another extension " +
                        "for " + options.outputPath + " (e.g. .wav)");
  }

  TemporaryOutput temporary(options.outputPath);
  if (temporary.fd() < 0) {
    return usageFailure("cannot write " + options.outputPath + ": " + std::strerror(errno));
  }
  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = inInfo.channels;
  outInfo.format = *format;
  SndfilePtr output(sf_open_fd(temporary.fd(), SFM_WRITE, &outInfo, SF_TRUE));
  temporary.handOverDescriptor();
  if (!output) {
    return usageFailure("cannot write " + options.outputPath + ": " + sf_strerror(nullptr));
  }
  // Integer encodings: clip at full scale instead of wrapping around.
  sf_command(output.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  const double sampleRate = inInfo.samplerate;
  audio::DSPChain chain;
  chain.prepare(sampleRate);
  chain.setBandGains(options.gainsDB);
  chain.eqEnabled = options.eqEnabled;
  chain.limiterEnabled = true;
  chain.targetGain = float(options.boostPercent / 100.0);
  settleGain(chain, sampleRate);

  RenderReport report;
  report.sampleRateInHz = inInfo.samplerate;
  report.channels = inInfo.channels;
  report.inputFormat = describeFormat(inInfo.format);
  report.outputFormat = describeFormat(*format);
  report.blockFrames =
      std::clamp<std::int64_t>(kMaxBufferSamples / inInfo.channels, 1, options.blockFrames);
  const std::int64_t total = promised;
  report.promisedFrames = promised;

  // The chain runs block by block as the engine would run it; only the file
  // I/O goes in bigger chunks. Each block is metered before and after the
  // chain while it is still in the cache.
  const std::int64_t channels = inInfo.channels;
  const std::int64_t block = report.blockFrames;
  const std::int64_t chunkFrames =
      block * std::max<std::int64_t>(1, kChunkSamples / (block * channels));
  std::vector<float> buffer(std::size_t(chunkFrames * channels));
  FloatFrames reader(input.get(), inInfo.channels);
  FloatFrames writer(output.get(), outInfo.channels);
  while (true) {
    const sf_count_t frames = reader.read(buffer.data(), chunkFrames);
    if (frames <= 0) break;
    for (std::int64_t done = 0; done < frames; done += block) {
      float* samples = buffer.data() + done * channels;
      const std::int64_t n = std::min<std::int64_t>(block, frames - done);
      report.input.add(samples, n * channels);
      chain.process(samples, n, channels);
      report.output.add(samples, n * channels);
    }
    if (writer.write(buffer.data(), frames) != frames) {
      return ioFailure("writing " + options.outputPath + " failed: " + sf_strerror(output.get()));
    }
    report.frames += frames;
    if (progress) progress(report.frames, total);
  }
  // Faults of the input exit 2, like every other unusable input.
  if (sf_error(input.get()) != SF_ERR_NO_ERROR) {
    return usageFailure("cannot read " + options.inputPath + ": it is damaged after " +
                        std::to_string(report.frames) + " frames (" + sf_strerror(input.get()) +
                        ")");
  }
  if (report.frames == 0) return usageFailure("no audio frames in " + options.inputPath);
  if (report.frames < promised && !options.allowShort) {
    return RenderFailure{1, options.inputPath + " ends after " + std::to_string(report.frames) +
                                " of the " + std::to_string(promised) +
                                " frames its header promises; nothing was written " +
                                "(--allow-short keeps what there is)"};
  }

  sf_write_sync(output.get());
  if (sf_close(output.release()) != 0) {
    return ioFailure("writing " + options.outputPath + " failed while closing it");
  }
  // Checked again: OUT may have been made a device or a FIFO meanwhile.
  if (auto refusal = checkOutput(options.outputPath)) return *refusal;
  if (!temporary.commit()) {
    return ioFailure("cannot replace " + options.outputPath + ": " + std::strerror(errno));
  }
  return report;
}

}  // namespace render
