// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "audio/EngineLog.h"
#include "coreaudio/CAError.h"
#include "coreaudio/Properties.h"
#include "platform/dispatch/MainQueue.h"

namespace audio {
namespace {

constexpr double kFallbackSampleRateInHz = 48000.0;
constexpr std::int64_t kCapacityFactor = 4;
constexpr std::chrono::seconds kStatusReportDelay{2};

}  // namespace

std::shared_ptr<AudioEngine> AudioEngine::make(hal::AudioHardware& hardware,
                                               dispatch::MainQueue& mainQueue) {
  return std::shared_ptr<AudioEngine>(new AudioEngine(hardware, mainQueue));
}

AudioEngine::AudioEngine(hal::AudioHardware& hardware, dispatch::MainQueue& mainQueue)
    : dsp(std::make_shared<DSPChain>()), hardware_(hardware), mainQueue_(mainQueue) {}

// Releases the members without stop(): the aggregate device's end takes its IO
// block with it, and the tap goes last.
AudioEngine::~AudioEngine() = default;

void AudioEngine::start(const std::string& outputUID) {
  // A start while running is a switch of output, not a new start by the
  // user: the new tap leaves alone what the user moved away from the old one.
  const bool switching = isRunning_;
  stop();

  // Until the commit below, everything lives in locals: a throw releases what
  // this call made (the owners' destructors remove their platform objects) and
  // leaves the engine stopped.
  auto tap = std::make_unique<coreaudio::ProcessTap>(hardware_);
  tap->setApplications(applications_, applicationsExclusive_);
  tap->setContinuesPrevious(switching);
  tap->create();
  auto aggregate = std::make_unique<coreaudio::AggregateDevice>(hardware_);
  aggregate->create(outputUID, tap->uuid().text());

  const std::optional<hal::AudioStreamBasicDescription> tapFormat =
      tap->format() ? tap->format() : aggregate->inputStreamFormat();
  const std::optional<hal::AudioStreamBasicDescription> outFormat = aggregate->outputStreamFormat();

  const std::int64_t tapChannels = tapFormat ? tapFormat->mChannelsPerFrame : 0;
  StreamLayout outLayout;
  outLayout.channels = outFormat ? outFormat->mChannelsPerFrame : 0;
  outLayout.interleaved =
      !outFormat || (outFormat->mFormatFlags & hal::kAudioFormatFlagIsNonInterleaved) == 0;

  const hal::AudioStreamBasicDescription none{};
  const auto& t = tapFormat ? *tapFormat : none;
  const auto& o = outFormat ? *outFormat : none;
  engineLog().info(
      "start: outputUID=%{public}s tapFmt sr=%f ch=%u flags=%u bytesPerFrame=%u | outFmt sr=%f "
      "ch=%u flags=%u "
      "bytesPerFrame=%u",
      outputUID.c_str(), t.mSampleRate, t.mChannelsPerFrame, t.mFormatFlags, t.mBytesPerFrame,
      o.mSampleRate, o.mChannelsPerFrame, o.mFormatFlags, o.mBytesPerFrame);

  // prepare() ignores a rate that is not positive, so an output format of 0 Hz
  // keeps the chain's previous design; the memories are cleared in any case.
  const double sampleRate = outFormat   ? outFormat->mSampleRate
                            : tapFormat ? tapFormat->mSampleRate
                                        : kFallbackSampleRateInHz;
  dsp->prepare(sampleRate);

  const std::int64_t frameSize = CA::readBufferFrameSize(hardware_, aggregate->deviceID());
  const std::int64_t capacity =
      std::max(AudioEngine::kMinimumCapacityFrames, kCapacityFactor * frameSize);
  const std::int64_t workChannels = tapChannels == 1 ? 1 : 2;
  auto rt = std::make_shared<RTContext>(dsp, capacity, workChannels, outLayout);

  // The block keeps its own reference, so the context outlives any cycle the
  // platform may still be running when the engine lets go of it.
  hal::AudioDeviceIOProcID procID = 0;
  hal::OSStatus status = hardware_.createIOProcIDWithBlock(
      procID, aggregate->deviceID(), nullptr,
      [rt](const hal::AudioTimeStamp*, const hal::AudioBufferList* input,
           const hal::AudioTimeStamp* inputTime, hal::AudioBufferList* output,
           const hal::AudioTimeStamp*) { rt->render(input, output, inputTime); });
  if (status != hal::kAudioHardwareNoError)
    throw CA::Error(status, "AudioDeviceCreateIOProcIDWithBlock");

  // On failure the registration is not removed on its own: it ends with the
  // aggregate device, which the unwinding destroys.
  status = hardware_.deviceStart(aggregate->deviceID(), procID);
  if (status != hal::kAudioHardwareNoError) throw CA::Error(status, "AudioDeviceStart");

  tap_ = std::move(tap);
  aggregate_ = std::move(aggregate);
  procID_ = procID;
  rt_ = std::move(rt);
  currentOutputUID_ = outputUID;
  isRunning_ = true;

  scheduleStatusReport();
}

void AudioEngine::stop() noexcept {
  if (aggregate_) {
    if (procID_) {
      hardware_.deviceStop(aggregate_->deviceID(), *procID_);
      hardware_.destroyIOProcID(aggregate_->deviceID(), *procID_);
      procID_.reset();
    }
    aggregate_->destroy();
  } else {
    procID_.reset();
  }
  aggregate_.reset();
  if (tap_) tap_->destroy();
  tap_.reset();
  // The block, already destroyed, has let go of its reference too.
  rt_.reset();
  isRunning_ = false;
  currentOutputUID_.reset();
}

bool AudioEngine::isRunning() const {
  return isRunning_;
}

const std::optional<std::string>& AudioEngine::currentOutputUID() const {
  return currentOutputUID_;
}

std::shared_ptr<const RTContext> AudioEngine::renderContext() const {
  return rt_;
}

void AudioEngine::scheduleStatusReport() {
  // One shot; the handle is not kept, and the job holds the engine weakly.
  mainQueue_.postAfter(kStatusReportDelay, [weak = weak_from_this()] {
    if (auto engine = weak.lock()) engine->reportStatus();
  });
}

void AudioEngine::setApplications(std::vector<std::string> applications, bool exclusive) {
  applications_ = applications;
  applicationsExclusive_ = exclusive;
  if (tap_) tap_->setApplications(std::move(applications), exclusive);
}

void AudioEngine::reportStatus() const {
  // Whatever run is current now: a restart within the delay reports the new one.
  if (!rt_) return;
  engineLog().info(
      "status @2s: running=%{bool}d callbacks=%ld lastInFrames=%ld lastOutFrames=%ld inputPeak=%f "
      "gain=%f",
      isRunning_, long(rt_->callbacks()), long(rt_->lastInFrames()), long(rt_->lastOutFrames()),
      double(rt_->inputPeak()), double(dsp->targetGain.load()));
}

}  // namespace audio
