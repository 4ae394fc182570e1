// SPDX-License-Identifier: GPL-3.0-or-later
// Another application's playback: a stereo sine on a PipeWire stream, in a
// process of its own so that the backend under test routes it into its tap.
// Unlike pw-play it can be corked and uncorked the way media players pause:
// SIGUSR1 deactivates the stream, SIGUSR2 activates it again; SIGHUP
// changes its media.name, as a player's title does at the next track;
// SIGTERM or SIGINT ends it.
//
//   thrummer_itest_player NODE_NAME FREQUENCY AMPLITUDE

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Fills stereo float buffers with a sine in process(), which PipeWire calls on its data thread,
// while main() runs the loop that dispatches the signals. Both sides share one Player: process()
// alone advances phase, the signal handler alone changes track, and step and amplitude are set
// before the stream connects. The Player lives on main()'s stack, so in the normal shutdown the
// stream and then the loop are destroyed before it goes.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;

struct Player {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  double phase = 0;
  double step = 0;
  float amplitude = 0;
  int track = 1;
};

void process(void* data) {
  auto& self = *static_cast<Player*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(self.stream);
  if (buffer == nullptr) return;
  spa_data& out = buffer->buffer->datas[0];
  // A dequeued buffer goes back to the stream even when it has no memory mapped; keeping it would
  // leave the stream one buffer short.
  if (out.data == nullptr) {
    pw_stream_queue_buffer(self.stream, buffer);
    return;
  }
  const std::uint32_t stride = sizeof(float) * kChannels;
  std::uint32_t frames = out.maxsize / stride;
  // requested is the frame count the graph suggests, 0 when it gives none. The buffer's capacity
  // caps it: 32768 bytes at stride 8 hold 4096 frames, so a request of 1024 gives 1024.
  if (buffer->requested > 0) frames = std::min<std::uint32_t>(frames, buffer->requested);
  auto* samples = static_cast<float*>(out.data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float value = self.amplitude * float(std::sin(self.phase));
    // Wrapping at 2π keeps the phase small, so its precision does not decline during long playback
    // and the sine runs on smoothly across buffers.
    self.phase = std::fmod(self.phase + self.step, 2 * M_PI);
    for (std::uint32_t c = 0; c < kChannels; ++c) samples[i * kChannels + c] = value;
  }
  out.chunk->offset = 0;
  out.chunk->stride = std::int32_t(stride);
  out.chunk->size = frames * stride;
  pw_stream_queue_buffer(self.stream, buffer);
}

// The loop dispatches this as an ordinary callback rather than in signal context, which is why it
// may format text and call PipeWire.
void onSignal(void* data, int signal) {
  auto& self = *static_cast<Player*>(data);
  if (signal == SIGUSR1 || signal == SIGUSR2) {
    pw_stream_set_active(self.stream, signal == SIGUSR2);
  } else if (signal == SIGHUP) {
    char title[32];
    // track starts at 1 and is incremented first, so the first SIGHUP announces "track 2".
    std::snprintf(title, sizeof title, "track %d", ++self.track);
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_NAME, title)};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(self.stream, &dict);
  } else {
    pw_main_loop_quit(self.loop);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s NODE_NAME FREQUENCY AMPLITUDE\n", argv[0]);
    return 2;
  }
  pw_init(&argc, &argv);
  Player player;
  // Radians per frame: 440 Hz gives 2π · 440 / 48000, about 0.0576.
  player.step = 2 * M_PI * std::strtod(argv[2], nullptr) / kRate;
  player.amplitude = std::strtof(argv[3], nullptr);
  player.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(player.loop);
  for (int signal : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT})
    pw_loop_add_signal(loop, signal, &onSignal, &player);

  // Static because the stream keeps a pointer to the table rather than a copy.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = &process;
    return e;
  }();
  player.stream = pw_stream_new_simple(
      loop, argv[1],
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                        PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, argv[1], PW_KEY_NODE_NAME,
                        argv[1], nullptr),
      &events, &player);
  std::uint8_t bytes[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = kRate;
  info.channels = kChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  if (pw_stream_connect(player.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                        PW_STREAM_FLAG_RT_PROCESS),
                        params, 1) < 0) {
    std::fprintf(stderr, "player: could not connect\n");
    return 1;
  }
  pw_main_loop_run(player.loop);
  pw_stream_destroy(player.stream);
  pw_main_loop_destroy(player.loop);
  pw_deinit();
  return 0;
}
