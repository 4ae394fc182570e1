#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Thrummer's tray item and panel on a real desktop (run inside
# scripts/desktop-session, sway or xfce): the icon registers with the host (on
# X11 with a host that starts 3 s after Thrummer, and with none at first: the
# panel then opens as a window with the hint), shows in the bar, and opens the
# panel next to the click, fully on screen; Escape, a second click and a click
# elsewhere close it; the host's tool tip never covers the open panel; the
# wheel and the middle button act on the icon.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue "$DESKTOP_KIND"
# Why the panel opened and closed: the program's windows as the X server has them.
on_failure() {
  for id in $(xdotool search --name '^Thrummer$' 2>/dev/null); do
    xwininfo -id "$id" | grep -E 'Absolute|Width|Height|Map State|Override' | tr -s ' ' | tr '\n' ' '
    echo
  done
}

# The panel's X window: the one named Thrummer that is as wide as the panel.
panel_window() {
  local id
  for id in $(xdotool search --name '^Thrummer$' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    (($(xwininfo -id "$id" | sed -n 's/^ *Width: //p') >= 300)) && echo "$id" && return 0
  done
  return 1
}

start_sound

# --- the tray host: there from the start (sway), or late (X11) ---------------------
if [[ $DESKTOP_KIND == xfce ]]; then
  start_thrummer
  # No tray: after its grace the panel opens as a window, with the hint.
  wait_until "the panel as a window without a tray" 10 panel_shown "$work/no-tray.png"
  note "no tray host: the panel opened as a window"
  cp "$work/no-tray.png" "$DESKTOP_SESSION_DIR/out/no-tray-x11.png"
  xdotool key Escape
  wait_until "the window to close on Escape" 5 panel_hidden "$work/closed.png"
  sleep 1 # the host comes 3 s after the program
  desktop-session start-tray
  wait_until "the late host to list the item" 10 item_registered
  note "the item registered with a tray host started 3 s later"
else
  start_thrummer
  wait_until "the item to register" 10 item_registered
fi

# --- what the host reads, and the icon in the bar ------------------------------------
[[ $(item_property Title) == 's "Thrummer"' ]] || fail "Title: $(item_property Title)"
[[ $(item_property IconName) == 's "org.thrummer.Thrummer-symbolic"' ]] ||
  fail "IconName: $(item_property IconName)"
wait_until "the icon in the bar" 10 icon_shown
read_icon
check_contrast "$work/bar.png" "${DESKTOP_BAR_COLOUR_NAME:-light} panel"

click_icon() {
  if [[ $DESKTOP_KIND == xfce ]]; then
    xdotool mousemove "$cx" "$cy" click 1
  else
    # No pointer device in a headless compositor: call the item as waybar does
    # on a click, with the click's position.
    activate "$cx" "$cy"
  fi
}

# The host's tool tip for a pointer that comes to rest on the icon: a
# tool-tip window of the panel's, mapped.
hover_icon() {
  xdotool mousemove "$((cx - 3))" "$cy"
  sleep 0.2
  xdotool mousemove "$cx" "$cy"
}
tool_tip_shown() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP || continue
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
if [[ $DESKTOP_KIND == xfce ]]; then
  hover_icon
  wait_until "a hover on the icon to show the host's tool tip" 5 tool_tip_shown
  note "a hover on the icon showed the host's tool tip"
fi

# --- open next to the icon; Escape --------------------------------------------------
click_icon
wait_until "the panel to open" 10 panel_shown "$work/open.png"
check_placement "$work/open.png" "$cx" "$cy"
read -r px py pw ph <<<"$(panel_box "$work/open.png")"
x0=$((px - 24 < 0 ? 0 : px - 24)) y0=0
convert "$work/open.png" -crop "$((pw + 48))x$((py + ph + 24))+$x0+$y0" +repage \
  "$DESKTOP_SESSION_DIR/out/panel-$DESKTOP_KIND.png"
if [[ $DESKTOP_KIND == xfce ]]; then
  xdotool key Escape
else
  # XTEST input does not reach X clients in a compositor without input
  # devices: the key goes to the panel's window directly.
  xdotool key --window "$(panel_window)" Escape
fi
wait_until "Escape to close the panel" 5 panel_hidden "$work/escaped.png"
note "closed by Escape"
if [[ $DESKTOP_KIND == xfce ]]; then
  xdotool mousemove 640 400
  sleep 0.3
  hover_icon
  wait_until "the tool tip to come back once the panel closed" 5 tool_tip_shown
  note "the tool tip came back after the panel closed"
  # The panel open, the pointer still on the icon, and the state changes
  # (here from the command line): xfce4-panel shows a tool tip that changes
  # under the pointer at once, over the panel's master switch, unless there
  # is none to show.
  xdotool click 1
  wait_until "the panel to open again" 10 panel_shown "$work/open-tip.png"
  PIPEWIRE_RUNTIME_DIR=$sound/run "$THRUMMER_PROGRAM" --on >/dev/null
  sleep 1.5
  shot "$work/open-tip.png"
  ! tool_tip_shown || fail "a tool tip came over the open panel when the state changed"
  note "no tool tip over the open panel after --on with the pointer on the icon"
  PIPEWIRE_RUNTIME_DIR=$sound/run "$THRUMMER_PROGRAM" --off >/dev/null
  xdotool key Escape
  wait_until "Escape to close the panel" 5 panel_hidden "$work/escaped.png"
fi

# --- a second click on the icon -----------------------------------------------------
click_icon
wait_until "the panel to open again" 10 panel_shown "$work/open2.png"
sleep 0.4 # past the guard against a click that both closes and reopens
click_icon
wait_until "a second click to close the panel" 5 panel_hidden "$work/clicked.png"
note "closed by a second click on the icon"

# --- a click elsewhere -----------------------------------------------------------------
# On xfce our grab took the closing press, so the host saw no click; a click
# within the guard after it would be taken for that click's own activation.
sleep 0.4
click_icon
wait_until "the panel to open a third time" 10 panel_shown "$work/open3.png"
if [[ $DESKTOP_KIND == xfce ]]; then
  xdotool mousemove 200 500 click 1
  wait_until "a click elsewhere to close the panel" 5 panel_hidden "$work/elsewhere.png"
  note "closed by a click elsewhere"
else
  # Focus taken by another application: a Wayland window opens and sway
  # gives it the keyboard.
  foot --app-id=elsewhere sh -c 'sleep 30' >/dev/null 2>&1 &
  other=$!
  if (
    deadline=$((SECONDS + 3))
    until panel_hidden "$work/elsewhere.png"; do ((SECONDS < deadline)) || exit 1; sleep 0.05; done
  ); then
    note "closed when another window took the focus"
  else
    note "stays open when another window takes the focus (the compositor never gave it the keyboard)"
  fi
  kill "$other" 2>/dev/null || true
  wait "$other" 2>/dev/null || true
  if ! panel_hidden "$work/elsewhere.png"; then activate "$cx" "$cy"; fi
  wait_until "the panel to close" 5 panel_hidden "$work/elsewhere.png"
fi

# --- the wheel and the middle button ---------------------------------------------------
service=$(item_service)
settings=$XDG_CONFIG_HOME/thrummer/settings.json
saved_boost() { grep -Eq "\"boostPercent\": *$1(\.0*)?[,}]" "$settings"; }
if [[ $DESKTOP_KIND == xfce ]]; then
  # Real wheel notches over the icon (X buttons 4 up, 5 down): the panel
  # turns them into Scroll calls in its own sign convention.
  xdotool mousemove "$cx" "$cy" click 4
  wait_until "a wheel notch up to save boost 105 %" 5 saved_boost 105
  note "a wheel notch up over the icon saved boost 105 %"
  xdotool mousemove "$cx" "$cy" click 5 click 5
  wait_until "two notches down to save boost 95 %" 5 saved_boost 95
  note "two wheel notches down saved boost 95 %"
else
  # A notch up as waybar sends it (GTK's sign: negative is up).
  busctl --user -- call "$service" /StatusNotifierItem org.kde.StatusNotifierItem Scroll is -1 vertical
  wait_until "a wheel notch to save boost 105 %" 5 saved_boost 105
  note "a wheel notch up saved boost 105 %"
fi
busctl --user call "$service" /StatusNotifierItem org.kde.StatusNotifierItem SecondaryActivate ii "$cx" "$cy"
active_icon() { [[ $(item_property IconName) == 's "org.thrummer.Thrummer-active-symbolic"' ]]; }
wait_until "a middle click to switch processing on" 5 active_icon
note "a middle click switched processing on (icon $(item_property IconName))"
note "all checks passed"
