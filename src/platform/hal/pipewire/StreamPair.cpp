// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/StreamPair.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/hal/pipewire/GraphRules.h"
#include "platform/hal/pipewire/Liveness.h"

namespace hal::pipewire {

namespace {

constexpr std::uint32_t kBytesPerSample = sizeof(float);

std::uint32_t channelFromName(const std::string& name) {
  for (const spa_type_info* info = spa_type_audio_channel; info->name != nullptr; ++info) {
    const char* shortName = std::strrchr(info->name, ':');
    shortName = shortName != nullptr ? shortName + 1 : info->name;
    if (name == shortName) return info->type;
  }
  return SPA_AUDIO_CHANNEL_UNKNOWN;
}

spa_audio_info_raw rawInfo(std::uint32_t rate, const std::vector<std::string>& positions) {
  spa_audio_info_raw info{};
  // Planar, one buffer per channel: what the graph's DSP ports carry, so
  // neither adapter has to interleave or deinterleave.
  info.format = SPA_AUDIO_FORMAT_F32P;
  info.rate = rate;
  info.channels = std::uint32_t(std::min<std::size_t>(positions.size(), SPA_AUDIO_MAX_CHANNELS));
  for (std::uint32_t i = 0; i < info.channels; ++i)
    info.position[i] = channelFromName(positions[i]);
  return info;
}

AudioStreamBasicDescription describe(const spa_audio_info_raw& info) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = double(info.rate);
  format.mFormatID = kAudioFormatLinearPCM;
  const bool planar = info.format == SPA_AUDIO_FORMAT_F32P;
  format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked |
                        (planar ? kAudioFormatFlagIsNonInterleaved : 0u);
  // Per buffer: a planar frame is one sample of one channel.
  format.mBytesPerFrame = kBytesPerSample * (planar ? 1u : info.channels);
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  format.mChannelsPerFrame = info.channels;
  format.mBitsPerChannel = 8 * kBytesPerSample;
  return format;
}

StreamState stateOf(pw_stream_state state) {
  switch (state) {
    case PW_STREAM_STATE_STREAMING:
      return StreamState::streaming;
    case PW_STREAM_STATE_PAUSED:
      return StreamState::paused;
    case PW_STREAM_STATE_CONNECTING:
      return StreamState::connecting;
    case PW_STREAM_STATE_ERROR:
    case PW_STREAM_STATE_UNCONNECTED:
    default:
      return StreamState::failed;
  }
}

}  // namespace

void detachBlock(IoShared& shared) {
  shared.block.store(nullptr, std::memory_order_seq_cst);
  // A cycle that read the old block before the store is still inside it;
  // cycles that start later see null. Cycles last a quantum at most.
  while (shared.inCycle.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

struct StreamPair::Hooks {
  spa_hook capture{};
  spa_hook playback{};
  std::atomic<spa_io_position*> position{nullptr};
};

struct StreamPair::Callbacks {
  static void captureState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& self = *static_cast<StreamPair*>(data);
    self.captureState_ = stateOf(state);
    if (self.changed_) self.changed_();
  }
  static void playbackState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& self = *static_cast<StreamPair*>(data);
    self.playbackState_ = stateOf(state);
    if (self.changed_) self.changed_();
  }
  static std::optional<AudioStreamBasicDescription> format(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return std::nullopt;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return std::nullopt;
    if (mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return std::nullopt;
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(param, &info) < 0) return std::nullopt;
    return describe(info);
  }
  static void captureParam(void* data, std::uint32_t id, const spa_pod* param) {
    auto& self = *static_cast<StreamPair*>(data);
    if (auto described = format(id, param)) {
      self.inputFormat_ = described;
      if (self.changed_) self.changed_();
    }
  }
  static void playbackParam(void* data, std::uint32_t id, const spa_pod* param) {
    auto& self = *static_cast<StreamPair*>(data);
    if (auto described = format(id, param)) {
      self.outputFormat_ = described;
      if (self.changed_) self.changed_();
    }
  }
  static void captureIo(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    auto& self = *static_cast<StreamPair*>(data);
    if (id == SPA_IO_Position)
      self.hooks_->position.store(
          size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
          std::memory_order_release);
  }
  static void captureProcess(void* data) { static_cast<StreamPair*>(data)->process(); }

  static const pw_stream_events& captureEvents() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &Callbacks::captureState;
      e.param_changed = &Callbacks::captureParam;
      e.io_changed = &Callbacks::captureIo;
      e.process = &Callbacks::captureProcess;
      return e;
    }();
    return events;
  }
  static const pw_stream_events& playbackEvents() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &Callbacks::playbackState;
      e.param_changed = &Callbacks::playbackParam;
      return e;
    }();
    return events;
  }
};

StreamPair::StreamPair(pw_core* core, Config config, IoShared& shared, Changed changed)
    : core_(core),
      config_(std::move(config)),
      shared_(shared),
      changed_(std::move(changed)),
      hooks_(std::make_unique<Hooks>()),
      liveness_(livenessPageIfMade()) {
  inChannels_ = std::uint32_t(std::max<std::size_t>(config_.inPositions.size(), 1));
  outChannels_ = std::uint32_t(std::max<std::size_t>(config_.outPositions.size(), 1));
  silence_.assign(std::size_t(config_.maxFrames), 0.0f);
  auto makeList = [](std::vector<std::uint64_t>& storage, std::uint32_t buffers) {
    const std::size_t bytes = AudioBufferList::byteSizeForBuffers(buffers);
    storage.assign((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = buffers;
    return list;
  };
  inList_ = makeList(inStorage_, inChannels_);
  outList_ = makeList(outStorage_, outChannels_);
}

StreamPair::~StreamPair() {
  // Destroying a stream waits for the data thread to let go of it.
  if (capture_ != nullptr) {
    spa_hook_remove(&hooks_->capture);
    pw_stream_destroy(capture_);
  }
  if (playback_ != nullptr) {
    spa_hook_remove(&hooks_->playback);
    pw_stream_destroy(playback_);
  }
}

AudioStreamBasicDescription StreamPair::offeredInputFormat() const {
  return describe(rawInfo(config_.rate, config_.inPositions));
}

AudioStreamBasicDescription StreamPair::offeredOutputFormat() const {
  return describe(rawInfo(config_.rate, config_.outPositions));
}

bool StreamPair::connect() {
  const std::string latency = config_.latencyFrames > 0 ? std::to_string(config_.latencyFrames) +
                                                              "/" + std::to_string(config_.rate)
                                                        : std::string();
  const std::string maxLatency =
      std::to_string(config_.maxFrames) + "/" + std::to_string(config_.rate);
  auto common = [&](pw_properties* props) {
    pw_properties_set(props, PW_KEY_MEDIA_TYPE, "Audio");
    pw_properties_set(props, PW_KEY_APP_NAME, config_.applicationName.c_str());
    if (!config_.applicationId.empty()) {
      pw_properties_set(props, PW_KEY_APP_ID, config_.applicationId.c_str());
      pw_properties_set(props, PW_KEY_APP_ICON_NAME, config_.applicationId.c_str());
    }
    // Our streams live for one run: the session manager should keep no volume
    // or target of theirs. WirePlumber 0.4 ignores these as node properties
    // (it compares them to a boolean); the rule we install for it
    // (data/60-thrummer.lua) matches the application id above instead. No
    // media.role: WirePlumber would file us under a key shared with others.
    pw_properties_set(props, "state.restore-props", "false");
    pw_properties_set(props, "state.restore-target", "false");
    pw_properties_set(props, PW_KEY_NODE_GROUP, config_.group.c_str());
    // Shared by both: the session manager never links our output into our tap.
    pw_properties_set(props, PW_KEY_NODE_LINK_GROUP, config_.linkGroup.c_str());
    pw_properties_set(props, "thrummer.instance", config_.markerValue.c_str());
    // WirePlumber 0.4.13 crashes when a node is destroyed within its idle
    // timer; ours come and go with every start and stop, so they never suspend.
    pw_properties_set(props, "session.suspend-timeout-seconds", "0");
    if (!latency.empty()) pw_properties_set(props, PW_KEY_NODE_LATENCY, latency.c_str());
    pw_properties_set(props, PW_KEY_NODE_MAX_LATENCY, maxLatency.c_str());
  };

  // The tap: a sink in its own right, so the applications moved to it play
  // straight into our process, as into any other sink, with no node in the
  // daemon in between. An "Audio/Sink" (not "Audio/Sink/Virtual") because
  // that is all that pipewire-pulse lists: with it, mixers show the
  // applications we took on "Thrummer → <output>" instead of on no device.
  // The same class makes it a candidate for the default output, which the
  // lowest priority, a name never used twice and the backend's watch on the
  // configured default keep it from becoming.
  pw_properties* captureProps = pw_properties_new(nullptr, nullptr);
  common(captureProps);
  pw_properties_set(captureProps, PW_KEY_MEDIA_CLASS, "Audio/Sink");
  pw_properties_set(captureProps, PW_KEY_NODE_DESCRIPTION, config_.tapDescription.c_str());
  pw_properties_set(captureProps, PW_KEY_NODE_NAME, config_.tapName.c_str());
  pw_properties_set(captureProps, PW_KEY_NODE_VIRTUAL, "true");
  pw_properties_set(captureProps, PW_KEY_PRIORITY_SESSION,
                    std::to_string(kTapSessionPriority).c_str());
  pw_properties_set(captureProps, "thrummer.tap", "true");
  capture_ = pw_stream_new(core_, config_.tapName.c_str(), captureProps);

  pw_properties* playbackProps = pw_properties_new(nullptr, nullptr);
  common(playbackProps);
  pw_properties_set(playbackProps, PW_KEY_MEDIA_CATEGORY, "Playback");
  pw_properties_set(playbackProps, PW_KEY_NODE_DESCRIPTION,
                    (config_.applicationName + " output").c_str());
  pw_properties_set(playbackProps, PW_KEY_NODE_NAME, config_.playbackName.c_str());
  // What mixers show beside the application's name (else the stream's name).
  pw_properties_set(playbackProps, PW_KEY_MEDIA_NAME, "Processed sound");
  pw_properties_set(playbackProps, PW_KEY_TARGET_OBJECT, config_.deviceNodeName.c_str());
  // A passive link to the device: it never makes the graph run by itself.
  // While no stream plays into the tap the driver goes idle and our process
  // is not woken at all; the first cycle of a stream that starts schedules
  // our nodes with it.
  pw_properties_set(playbackProps, PW_KEY_NODE_PASSIVE, "true");
  playback_ = pw_stream_new(core_, config_.playbackName.c_str(), playbackProps);
  if (capture_ == nullptr || playback_ == nullptr) return false;

  pw_stream_add_listener(capture_, &hooks_->capture, &Callbacks::captureEvents(), this);
  pw_stream_add_listener(playback_, &hooks_->playback, &Callbacks::playbackEvents(), this);

  std::uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof(buffer));
  spa_audio_info_raw outInfo = rawInfo(config_.rate, config_.outPositions);
  const spa_pod* outParams[1] = {
      spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &outInfo)};
  // The playback side first, so it is in place when the first capture cycle triggers it.
  // Active from the start: the format is negotiated only when the links first
  // run. Until an IO block is installed the pair plays silence.
  const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(playback_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(flags | PW_STREAM_FLAG_TRIGGER), outParams, 1) < 0)
    return false;

  spa_pod_builder_init(&builder, buffer, sizeof(buffer));
  spa_audio_info_raw inInfo = rawInfo(config_.rate, config_.inPositions);
  const spa_pod* inParams[1] = {
      spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &inInfo)};
  return pw_stream_connect(capture_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, inParams, 1) >= 0;
}

void StreamPair::deactivate() {
  if (capture_ != nullptr) pw_stream_set_active(capture_, false);
  if (playback_ != nullptr) pw_stream_set_active(playback_, false);
}

std::uint32_t StreamPair::captureNodeId() const {
  return capture_ != nullptr ? pw_stream_get_node_id(capture_) : SPA_ID_INVALID;
}

std::uint32_t StreamPair::playbackNodeId() const {
  return playback_ != nullptr ? pw_stream_get_node_id(playback_) : SPA_ID_INVALID;
}

// The graph clock against the previous cycle's: its position should have
// moved on by exactly that cycle's duration, and its time by about as long.
// A position that jumped (cycles ran without our nodes, or another driver
// took over) or a time far beyond (the driver slept while the graph was
// idle, which leaves the position where it was) counts as missed frames.
std::uint64_t StreamPair::framesMissed(const spa_io_position* position) noexcept {
  if (position == nullptr) return 0;
  const spa_io_clock& clock = position->clock;
  std::uint64_t missed = 0;
  if (haveClock_) {
    const std::uint64_t expected = lastClockPosition_ + lastClockDuration_;
    if (clock.position > expected) missed = clock.position - expected;
    if (clock.position < expected) missed = 1;  // went back: a new clock
    const std::uint64_t rate = clock.rate.denom > 0 ? clock.rate.denom : config_.rate;
    if (clock.nsec > lastClockNsec_) {
      const std::uint64_t elapsed = (clock.nsec - lastClockNsec_) * rate / SPA_NSEC_PER_SEC;
      // Wake-ups jitter; a gap is at least a cycle and 50 ms beyond the cycle.
      const std::uint64_t tolerance = std::max<std::uint64_t>(lastClockDuration_, rate / 20);
      if (elapsed > lastClockDuration_ + tolerance)
        missed = std::max(missed, elapsed - lastClockDuration_);
    }
  }
  haveClock_ = true;
  lastClockNsec_ = clock.nsec;
  lastClockPosition_ = clock.position;
  lastClockDuration_ = clock.duration;
  return missed;
}

void StreamPair::process() noexcept {
  shared_.inCycle.store(1, std::memory_order_seq_cst);
  const AudioDeviceIOBlock* block = shared_.block.load(std::memory_order_seq_cst);
  sampleTime_ += double(framesMissed(hooks_->position.load(std::memory_order_acquire)));

  pw_buffer* in = pw_stream_dequeue_buffer(capture_);
  pw_buffer* out = pw_stream_dequeue_buffer(playback_);
  std::uint32_t frames = 0;
  if (out != nullptr && out->buffer->n_datas > 0 && out->buffer->datas[0].data != nullptr) {
    // One data per channel; a buffer with fewer gets only the channels it has.
    const std::uint32_t outBuffers = std::min(out->buffer->n_datas, outChannels_);
    const std::uint32_t inDatas = in != nullptr ? in->buffer->n_datas : 0;
    if (inDatas > 0 && in->buffer->datas[0].data != nullptr) {
      const spa_data& source = in->buffer->datas[0];
      const std::uint32_t offset = std::min(source.chunk->offset, source.maxsize);
      frames = std::min(source.chunk->size, source.maxsize - offset) / kBytesPerSample;
    }
    if (frames == 0) {
      // No input this cycle: run the block on silence for the cycle's length.
      const spa_io_position* position = hooks_->position.load(std::memory_order_acquire);
      frames = out->requested > 0    ? std::uint32_t(out->requested)
               : position != nullptr ? std::uint32_t(position->clock.duration)
                                     : 0;
    }
    frames = std::min<std::uint32_t>(frames, config_.maxFrames);
    for (std::uint32_t c = 0; c < outBuffers; ++c)
      frames = std::min(frames, out->buffer->datas[c].maxsize / kBytesPerSample);
    const std::uint32_t bytes = frames * kBytesPerSample;

    // A channel the capture buffer lacks, or holds fewer frames of, reads as silence.
    for (std::uint32_t c = 0; c < inChannels_; ++c) {
      const void* data = silence_.data();
      if (c < inDatas && in->buffer->datas[c].data != nullptr) {
        const spa_data& source = in->buffer->datas[c];
        const std::uint32_t offset = std::min(source.chunk->offset, source.maxsize);
        if (std::min(source.chunk->size, source.maxsize - offset) >= bytes)
          data = static_cast<const std::uint8_t*>(source.data) + offset;
      }
      inList_->mBuffers[c] = AudioBuffer{1, bytes, const_cast<void*>(data)};
    }
    outList_->mNumberBuffers = outBuffers;
    for (std::uint32_t c = 0; c < outBuffers; ++c) {
      spa_data& target = out->buffer->datas[c];
      outList_->mBuffers[c] = AudioBuffer{1, bytes, target.data};
      target.chunk->offset = 0;
      target.chunk->size = bytes;
      target.chunk->stride = std::int32_t(kBytesPerSample);
    }
    if (block != nullptr) {
      AudioTimeStamp now{sampleTime_, 0, kAudioTimeStampSampleTimeValid};
      (*block)(&now, inList_, &now, outList_, &now);
    } else {
      for (std::uint32_t c = 0; c < outBuffers; ++c)
        if (outList_->mBuffers[c].mData != nullptr)
          std::memset(outList_->mBuffers[c].mData, 0, bytes);
    }
    pw_stream_queue_buffer(playback_, out);
    out = nullptr;
  }
  if (out != nullptr) pw_stream_queue_buffer(playback_, out);
  if (in != nullptr) pw_stream_queue_buffer(capture_, in);
  shared_.inCycle.store(0, std::memory_order_seq_cst);

  sampleTime_ += double(frames);
  if (frames > 0) shared_.lastFrames.store(frames, std::memory_order_relaxed);
  shared_.cycles.fetch_add(1, std::memory_order_relaxed);
  livenessDataBeat(liveness_);
  pw_stream_trigger_process(playback_);
}

}  // namespace hal::pipewire
