#include "render/RenderJob.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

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

// The output is written next to OUT under a temporary name and renamed over it
// only once complete, so a failed render never destroys an existing file.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const std::string& finalPath) : finalPath_(finalPath) {
    const fs::path target(finalPath);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ >= 0) {
      path_ = pattern;
      // mkstemp makes the file private; give it the permissions a new file gets.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd_, 0666 & ~mask);
    }
  }
  ~TemporaryOutput() {
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  int fd() const { return fd_; }
  // libsndfile closes the descriptor with the file.
  void handOverDescriptor() { fd_ = -1; }
  bool commit() {
    committed_ = ::rename(path_.c_str(), finalPath_.c_str()) == 0;
    return committed_;
  }

 private:
  std::string finalPath_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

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
  std::error_code error;
  if (fs::is_directory(options.inputPath, error)) {
    return usageFailure("cannot read " + options.inputPath + ": it is a directory");
  }
  if (fs::is_directory(options.outputPath, error)) {
    return usageFailure("cannot write " + options.outputPath + ": it is a directory");
  }

  if (!fs::exists(options.inputPath, error)) {
    return usageFailure("cannot read " + options.inputPath + ": no such file");
  }

  SF_INFO inInfo{};
  SndfilePtr input(sf_open(options.inputPath.c_str(), SFM_READ, &inInfo));
  if (!input) {
    return usageFailure("cannot read " + options.inputPath + ": " + sf_strerror(nullptr));
  }
  if (inInfo.channels < 1 || inInfo.samplerate < 1) {
    return usageFailure("cannot read " + options.inputPath + ": no channels or no sample rate");
  }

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
  const std::int64_t total = std::max<sf_count_t>(inInfo.frames, 0);

  // The chain runs block by block as the engine would run it; only the file
  // I/O goes in bigger chunks. Each block is metered before and after the
  // chain while it is still in the cache.
  const std::int64_t channels = inInfo.channels;
  const std::int64_t block = report.blockFrames;
  const std::int64_t chunkFrames =
      block * std::max<std::int64_t>(1, kChunkSamples / (block * channels));
  std::vector<float> buffer(std::size_t(chunkFrames * channels));
  while (true) {
    const sf_count_t frames = sf_readf_float(input.get(), buffer.data(), chunkFrames);
    if (frames <= 0) break;
    for (std::int64_t done = 0; done < frames; done += block) {
      float* samples = buffer.data() + done * channels;
      const std::int64_t n = std::min<std::int64_t>(block, frames - done);
      report.input.add(samples, n * channels);
      chain.process(samples, n, channels);
      report.output.add(samples, n * channels);
    }
    if (sf_writef_float(output.get(), buffer.data(), frames) != frames) {
      return ioFailure("writing " + options.outputPath + " failed: " + sf_strerror(output.get()));
    }
    report.frames += frames;
    if (progress) progress(report.frames, total);
  }
  if (sf_error(input.get()) != SF_ERR_NO_ERROR) {
    return ioFailure("reading " + options.inputPath + " failed after " +
                     std::to_string(report.frames) + " frames: " + sf_strerror(input.get()));
  }

  sf_write_sync(output.get());
  if (sf_close(output.release()) != 0) {
    return ioFailure("writing " + options.outputPath + " failed while closing it");
  }
  if (!temporary.commit()) {
    return ioFailure("cannot replace " + options.outputPath + ": " + std::strerror(errno));
  }
  return report;
}

}  // namespace render
