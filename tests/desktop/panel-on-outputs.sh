#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The panel on sway with two outputs side by side, a bar on each (run inside
# scripts/desktop-session sway): a real click on the icon in either bar opens
# the panel on that output, next to the icon and wholly on it, and a click on
# the other output closes it. The compositor's focused output does not follow
# a click on a bar, so this is where an overlay on one output only goes wrong.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue sway-two-outputs
stop_at_exit pointer_pid
for tool in vptr grim swaymsg; do command -v "$tool" >/dev/null || fail "needs $tool"; done
W=$DESKTOP_WIDTH H=$DESKTOP_HEIGHT

# A second output to the right of the first; waybar puts a bar on each.
swaymsg -q create_output
second=$(swaymsg -t get_outputs -r | python3 -c \
  'import json,sys; print([o["name"] for o in json.load(sys.stdin) if o["name"] != "HEADLESS-1"][0])')
swaymsg -q output "$second" resolution "${W}x$H" position "$W" 0
LW=$((2 * W))

mkfifo "$work/pointer-in" "$work/pointer-out"
vptr "$LW" "$H" <"$work/pointer-in" >"$work/pointer-out" 2>"$DESKTOP_SESSION_DIR/logs/vptr.log" &
pointer_pid=$!
exec {pointer_in}>"$work/pointer-in"
exec {pointer_out}<"$work/pointer-out"
pointer() {
  echo "$*" >&"$pointer_in"
  local reply
  read -r -t 10 reply <&"$pointer_out" || fail "the virtual pointer did not answer \"$*\""
  [[ $reply == ok ]] || fail "virtual pointer: $reply"
}
click() { pointer m "$1" "$2" s 50 c 1; }
pointer m $((W / 2)) $((H / 2))

start_sound
start_thrummer
wait_until "the item to register" 10 item_registered

# The icon in the bar of output 0 (left) or 1 (right), in layout coordinates.
half() { # shot index out
  convert "$1" -crop "${W}x$H+$(($2 * W))+0" +repage "$3"
}
icon_on() { # index
  shot "$work/all.png" && half "$work/all.png" "$1" "$work/half.png" && icon_box "$work/half.png"
}
panel_on() { # shot index: the panel's box on that output, in its coordinates
  half "$1" "$2" "$work/panel-half.png" && panel_box "$work/panel-half.png"
}
shown_on() { shot "$work/open.png" && [[ -n $(panel_on "$work/open.png" "$1") ]]; }
hidden() { shot "$work/closed.png" && [[ -z $(panel_box "$work/closed.png") ]]; }

for output in 1 0; do
  other=$((1 - output))
  wait_until "the icon in bar $output" 10 icon_on "$output"
  read -r ix iy iw ih < <(icon_on "$output")
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
  click $((output * W + cx)) "$cy"
  wait_until "the panel to open on output $output" 10 shown_on "$output"
  sleep 0.3
  shot "$work/open.png"
  box=$(panel_on "$work/open.png" "$output")
  [[ -n $box ]] || fail "the panel is not on output $output after a click on its icon"
  [[ -z $(panel_on "$work/open.png" "$other") ]] || fail "the panel is on output $other too"
  read -r px py pw ph <<<"$box"
  on_screen $box || fail "the panel ($px,$py ${pw}x$ph) is not wholly on output $output"
  gap=$(distance "$cx" "$cy" $box)
  note "output $output: click $((output * W + cx)),$cy -> panel $((output * W + px)),$py ${pw}x$ph, $gap px from the click"
  ((gap <= 40)) || fail "the panel is $gap px from the icon"
  cp "$work/open.png" "$DESKTOP_SESSION_DIR/out/two-outputs-$output.png"
  # The empty desktop of the other output.
  click $((other * W + W / 2)) $((H / 2))
  wait_until "a click on output $other to close the panel" 5 hidden
  note "output $output: closed by a click on output $other"
  sleep 0.5
done
note "two outputs: panel by the icon on each, closed from the other"
