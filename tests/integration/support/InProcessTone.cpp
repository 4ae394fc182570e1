// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/support/InProcessTone.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cmath>

namespace itest {

// Plays a stereo sine from within the test process over a PipeWire thread loop of its own. The
// constructor starts the loop and connects the stream under the loop lock; from then on process()
// fills buffers on the data thread, with step and amplitude already fixed and phase private to it.
// The destructor removes the stream before it stops the loop.
struct InProcessTone::Impl {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook hook{};
  double phase = 0;
  double step = 0;
  float amplitude = 0;

  static void process(void* data) {
    auto& self = *static_cast<Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self.stream);
    if (buffer == nullptr) return;
    spa_data& d = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(d.data);
    if (samples == nullptr) return;
    // A frame is two 4-byte floats, hence 8 bytes: a 4096-byte buffer holds 512 frames. A smaller
    // request from the graph lowers the count.
    std::uint32_t frames = d.maxsize / 8;
    if (buffer->requested > 0 && buffer->requested < frames)
      frames = std::uint32_t(buffer->requested);
    for (std::uint32_t i = 0; i < frames; ++i) {
      samples[2 * i] = samples[2 * i + 1] = self.amplitude * float(std::sin(self.phase));
      self.phase += self.step;
    }
    d.chunk->offset = 0;
    d.chunk->stride = 8;
    d.chunk->size = frames * 8;
    pw_stream_queue_buffer(self.stream, buffer);
  }
};

InProcessTone::InProcessTone(const std::string& nodeName, double frequencyInHz, float amplitude)
    : impl_(std::make_unique<Impl>()) {
  // The divisor must equal the rate offered below, or the pitch shifts. At 1000 Hz a step is 2π /
  // 48, about 0.131 radians.
  impl_->step = 2 * M_PI * frequencyInHz / 48000;
  impl_->amplitude = amplitude;
  pw_init(nullptr, nullptr);
  impl_->loop = pw_thread_loop_new("tone", nullptr);
  pw_thread_loop_start(impl_->loop);
  // The loop thread is already running, so the stream is created and connected under its lock.
  pw_thread_loop_lock(impl_->loop);
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = &Impl::process;
    return e;
  }();
  impl_->stream = pw_stream_new_simple(
      pw_thread_loop_get_loop(impl_->loop), nodeName.c_str(),
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                        PW_KEY_NODE_NAME, nodeName.c_str(), nullptr),
      &events, impl_.get());
  std::uint8_t buffer[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof(buffer));
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = 48000;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  // The format is built inside the local buffer, which therefore has to last until the connect
  // call below.
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  pw_stream_connect(impl_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                    PW_STREAM_FLAG_RT_PROCESS),
                    params, 1);
  pw_thread_loop_unlock(impl_->loop);
}

InProcessTone::~InProcessTone() {
  pw_thread_loop_lock(impl_->loop);
  pw_stream_destroy(impl_->stream);
  // Stopping joins the loop thread, which needs this lock to finish, so the lock is released
  // first.
  pw_thread_loop_unlock(impl_->loop);
  pw_thread_loop_stop(impl_->loop);
  pw_thread_loop_destroy(impl_->loop);
}

}  // namespace itest
