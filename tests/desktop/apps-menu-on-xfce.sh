#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tray menu's "Applications" submenu as xfce4-panel draws it (run inside
# scripts/desktop-session xfce): two real players in a private sound server,
# processing on; a right click on the icon and the keyboard through the X
# server open the submenu (the host asks for it with AboutToShow, so the
# players are in it), Return on "voicecall" unchecks it: it is listed in the
# settings file and plays on its own sink at once. The submenu is shot again,
# with the mark gone, as docs/screenshots/tray-applications-xfce.png.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue xfce-applications
stop_at_exit players
start_sound
export PIPEWIRE_RUNTIME_DIR=$sound/run

/usr/bin/python3 -c 'import math, struct, sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * i / 48000)))
                       for i in range(48000 * 60)))' "$work/tone.wav"
for name in voicecall mpv; do
  pw-play -P "{ application.process.binary=$name node.name=$name-stream }" "$work/tone.wav" &
  players+=($!)
done

# linked_to NODE PREFIX: NODE's output is linked to a node named PREFIX*.
linked_to() {
  pw-link -l 2>/dev/null | awk -v node="$1:" -v peer="$2" '
    /^[^ ]/ { inside = index($0, node) == 1; next }
    inside && /\|->/ { sub(/.*\|-> */, ""); if (index($0, peer) == 1) found = 1 }
    END { exit !found }'
}
wait_until "the players to play" 10 linked_to mpv-stream speakers

start_thrummer
wait_until "the item to register" 10 item_registered
wait_until "the icon in the bar" 10 icon_shown
read_icon
check_contrast "$work/bar.png" "${DESKTOP_BAR_COLOUR_NAME:-light} panel, off"
"$THRUMMER_PROGRAM" --on
wait_until "processing to take the players" 10 linked_to voicecall-stream thrummer.tap
sleep 0.5 # the icon follows the switch
shot "$work/bar-on.png"
check_contrast "$work/bar-on.png" "${DESKTOP_BAR_COLOUR_NAME:-light} panel, on"

# The menu opens on a right click with the keyboard in it: Up wraps to
# "Quit Thrummer", the next Up is "Applications" (the separator is skipped),
# Right opens its submenu on its first entry.
open_applications() {
  shot "$work/before-menu.png"
  xdotool mousemove "$cx" "$cy" click 3
  sleep 1
  xdotool key Up Up Right
  sleep 1
}
# drawn FILE: the menus, cut out of FILE where it differs from the bar alone.
drawn() {
  shot "$work/menu-full.png"
  local box
  box=$(convert "$work/before-menu.png" "$work/menu-full.png" -compose difference -composite \
    -threshold 2% -format '%@' info:)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
  local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
  ((w > 100 && h > 60)) || return 1
  x=$((x - 16 < 0 ? 0 : x - 16))
  convert "$work/menu-full.png" -crop "$((w + 32))x$((h + 16))+$x+0" +repage "$1"
}

open_applications
drawn "$work/first.png" || fail "no menu drawn after the right click"
# mode, mode, (separator), mpv, voicecall: sorted by name.
xdotool key Down Down Down Return
for _ in $(seq 100); do
  grep -q '"voicecall"' "$XDG_CONFIG_HOME/thrummer/settings.json" 2>/dev/null && break
  sleep 0.05
done
/usr/bin/python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(0 if s.get("appList") == ["voicecall"] else "appList: %r" % s.get("appList"))' \
  "$XDG_CONFIG_HOME/thrummer/settings.json" || fail "the click did not list voicecall"
wait_until "voicecall back on its own sink" 5 linked_to voicecall-stream speakers
linked_to mpv-stream thrummer.tap || fail "mpv left the tap too"
note "Return on voicecall listed it; it plays on its own sink, mpv stays processed"

open_applications
drawn "$DESKTOP_SESSION_DIR/out/tray-applications-xfce.png" || fail "no menu drawn the second time"
xdotool key Escape Escape
note "the submenu as drawn: tray-applications-xfce.png"
