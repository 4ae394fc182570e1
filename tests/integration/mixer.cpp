// SPDX-License-Identifier: GPL-3.0-or-later
// thrummer_itest_mixer: a mixer on the Pulse API, as pavucontrol and the
// desktops' sound settings are — one client that stays connected while the
// user moves streams. Reads lines "move SINK-INPUT-INDEX SINK-NAME" on
// standard input and answers each with "ok" or "failed: <why>" once the
// server has confirmed it.
//
// (`pactl move-sink-input` disconnects right after the server's reply; on a
// loaded machine pipewire-pulse 0.3.65 then drops the move with the
// connection — also with nothing else running — so it cannot tell whether
// a move was undone or never made.)

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Mixer {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool done = false;
  bool success = false;
};

void stateChanged(pa_context* context, void* data) {
  auto* mixer = static_cast<Mixer*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      pa_threaded_mainloop_signal(mixer->loop, 0);
      break;
    default:
      break;
  }
}

void moved(pa_context*, int success, void* data) {
  auto* mixer = static_cast<Mixer*>(data);
  mixer->success = success != 0;
  mixer->done = true;
  pa_threaded_mainloop_signal(mixer->loop, 0);
}

}  // namespace

int main() {
  Mixer mixer;
  mixer.loop = pa_threaded_mainloop_new();
  mixer.context = pa_context_new(pa_threaded_mainloop_get_api(mixer.loop), "thrummer-itest-mixer");
  pa_context_set_state_callback(mixer.context, stateChanged, &mixer);
  pa_threaded_mainloop_lock(mixer.loop);
  pa_threaded_mainloop_start(mixer.loop);
  if (pa_context_connect(mixer.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    std::fprintf(stderr, "mixer: cannot connect: %s\n",
                 pa_strerror(pa_context_errno(mixer.context)));
    return 1;
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(mixer.context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      std::fprintf(stderr, "mixer: connection failed\n");
      return 1;
    }
    pa_threaded_mainloop_wait(mixer.loop);
  }
  pa_threaded_mainloop_unlock(mixer.loop);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, sink;
    std::uint32_t index = 0;
    if (!(words >> command >> index >> sink) || command != "move") {
      std::printf("failed: expected move INDEX SINK\n");
      std::fflush(stdout);
      continue;
    }
    pa_threaded_mainloop_lock(mixer.loop);
    mixer.done = false;
    pa_operation* operation =
        pa_context_move_sink_input_by_name(mixer.context, index, sink.c_str(), moved, &mixer);
    // The connection failing signals the loop too: no answer will come then.
    while (operation != nullptr && !mixer.done &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(mixer.context)))
      pa_threaded_mainloop_wait(mixer.loop);
    if (operation != nullptr) pa_operation_unref(operation);
    const bool ok = operation != nullptr && mixer.success;
    const std::string why = ok ? "" : pa_strerror(pa_context_errno(mixer.context));
    pa_threaded_mainloop_unlock(mixer.loop);
    if (ok)
      std::printf("ok\n");
    else
      std::printf("failed: %s\n", why.c_str());
    std::fflush(stdout);
  }
  pa_threaded_mainloop_lock(mixer.loop);
  pa_context_disconnect(mixer.context);
  pa_context_unref(mixer.context);
  pa_threaded_mainloop_unlock(mixer.loop);
  pa_threaded_mainloop_stop(mixer.loop);
  pa_threaded_mainloop_free(mixer.loop);
  return 0;
}
