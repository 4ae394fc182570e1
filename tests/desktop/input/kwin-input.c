// SPDX-License-Identifier: GPL-3.0-or-later
// kwin-input: real pointer and key input through KWin, by its fake-input
// protocol (org_kde_kwin_fake_input), for tests on a headless Plasma session.
// KWin offers the protocol only to programs named in a desktop file with
// X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input.
//
//   kwin-input cmd...     run the commands
//   kwin-input            read command lines from stdin, "ok" after each
//
// Commands: m X Y (absolute move, logical pixels), c B (click: 1 left,
// 2 middle, 3 right), d B / u B (press / release), k CODE (a key press and
// release, Linux key code: 15 Tab, 1 Escape), w N (N wheel notches, + down),
// s MS (wait).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* input;
static uint32_t input_version;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || input) return;
  input_version = version < 4 ? version : 4;
  input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, input_version);
}
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t button_code(int button) {
  switch (button) {
    case 1: return 0x110; // BTN_LEFT
    case 2: return 0x112; // BTN_MIDDLE
    case 3: return 0x111; // BTN_RIGHT
    default: return (uint32_t)button;
  }
}

static int run(struct wl_display* display, int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    const char* cmd = argv[i];
    const int has_arg = i + 1 < argc;
    if (!strcmp(cmd, "m") && i + 2 < argc) {
      if (input_version < 3) return fprintf(stderr, "kwin-input: no absolute motion\n"), 1;
      org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(atoi(argv[i + 1])),
                                                      wl_fixed_from_int(atoi(argv[i + 2])));
      i += 2;
    } else if (!strcmp(cmd, "c") && has_arg) {
      const uint32_t code = button_code(atoi(argv[++i]));
      org_kde_kwin_fake_input_button(input, code, WL_POINTER_BUTTON_STATE_PRESSED);
      wl_display_roundtrip(display);
      usleep(60000);
      org_kde_kwin_fake_input_button(input, code, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if ((!strcmp(cmd, "d") || !strcmp(cmd, "u")) && has_arg) {
      org_kde_kwin_fake_input_button(input, button_code(atoi(argv[++i])),
                                     cmd[0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED
                                                   : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (!strcmp(cmd, "k") && has_arg) {
      if (input_version < 4) return fprintf(stderr, "kwin-input: no keyboard\n"), 1;
      const uint32_t code = (uint32_t)atoi(argv[++i]);
      org_kde_kwin_fake_input_keyboard_key(input, code, WL_KEYBOARD_KEY_STATE_PRESSED);
      wl_display_roundtrip(display);
      usleep(30000);
      org_kde_kwin_fake_input_keyboard_key(input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    } else if (!strcmp(cmd, "w") && has_arg) {
      const int notches = atoi(argv[++i]);
      const int sign = notches < 0 ? -1 : 1;
      for (int k = 0; k < abs(notches); k++) {
        org_kde_kwin_fake_input_axis(input, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                     wl_fixed_from_int(15 * sign));
        wl_display_roundtrip(display);
        usleep(80000);
      }
    } else if (!strcmp(cmd, "s") && has_arg) {
      wl_display_roundtrip(display);
      usleep((useconds_t)atoi(argv[++i]) * 1000);
    } else {
      fprintf(stderr, "kwin-input: unknown command %s\n", cmd);
      return 1;
    }
    if (wl_display_roundtrip(display) < 0) return fprintf(stderr, "kwin-input: KWin went\n"), 1;
    usleep(30000);
  }
  return 0;
}

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) return fprintf(stderr, "kwin-input: no Wayland display\n"), 1;
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!input) {
    fprintf(stderr, "kwin-input: KWin offers no fake input to this program (desktop file?)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "kwin-input", "desktop tests");
  wl_display_roundtrip(display);
  int status = 0;
  if (argc > 1) {
    status = run(display, argc - 1, argv + 1);
  } else {
    char line[512];
    while (!status && fgets(line, sizeof line, stdin)) {
      char* words[64];
      int count = 0;
      for (char* word = strtok(line, " \t\n"); word && count < 64; word = strtok(NULL, " \t\n"))
        words[count++] = word;
      status = run(display, count, words);
      printf(status ? "failed\n" : "ok\n");
      fflush(stdout);
    }
  }
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return status;
}
