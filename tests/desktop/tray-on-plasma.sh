#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Thrummer's tray item in KDE Plasma 5.27's system tray on X11 (run inside
# `scripts/desktop-session run plasma`), with real input from xdotool: a
# click opens the panel by the icon; Tab moves the focus ring and Escape, a
# second click and a click on the desktop close it; the context menu's
# submenus open on screen; the icon stands out from the default Breeze panel; the wheel
# moves the boost; the menu follows the command line as Plasma reads it.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue plasma
start_sound

xdotool mousemove 640 300
sleep 1 # the panel settles
shot "$work/before.png"
start_thrummer
wait_until "the item to register" 10 item_registered
service=$(item_service)
# The default panel runs along the bottom, 44 px high.
tray_icon() { tool diffbox "$work/before.png" "$1" 640 756 640 44 --first; }
wait_until "the icon in the system tray" 10 icon_shown tray_icon
sleep 1 # the tray's layout animates
icon_shown tray_icon
read_icon
check_contrast "$work/bar.png" "Breeze panel"
convert "$work/bar.png" -crop "240x44+$((ix - 120 + iw / 2))+756" +repage \
  "$DESKTOP_SESSION_DIR/out/icon-plasma.png"

# --- a click opens the panel by the icon; the keyboard --------------------------
xdotool mousemove "$cx" "$cy" click 1
wait_until "a click to open the panel" 10 panel_shown "$work/open.png"
check_placement "$work/open.png" "$cx" "$cy"
read -r px py pw ph <<<"$(panel_box "$work/open.png")"
x0=$((px - 24 < 0 ? 0 : px - 24))
convert "$work/open.png" -crop "$((pw + 48))x$((800 - py + 24))+$x0+$((py - 24))" +repage \
  "$DESKTOP_SESSION_DIR/out/panel-plasma.png"
sleep 0.3
shot "$work/before-tab.png"
xdotool key Tab
sleep 0.3
shot "$work/after-tab.png"
[[ -n $(tool diffbox "$work/before-tab.png" "$work/after-tab.png" "$px" "$py" "$pw" "$ph") ]] ||
  fail "Tab changed nothing in the panel"
note "Tab moved the focus ring"
xdotool key Escape
wait_until "Escape to close the panel" 5 panel_hidden "$work/closed.png"
note "closed by Escape"

# --- a second click; a click on the desktop ----------------------------------------
xdotool mousemove "$cx" "$cy" click 1
wait_until "the panel to open again" 10 panel_shown "$work/open.png"
sleep 0.4 # past the guard against a click that both closes and reopens
xdotool click 1
wait_until "a second click to close the panel" 5 panel_hidden "$work/closed.png"
note "closed by a second click on the icon"
xdotool mousemove "$cx" "$cy" click 1
wait_until "the panel to open a third time" 10 panel_shown "$work/open.png"
xdotool mousemove 300 300 click 1
wait_until "a click on the desktop to close the panel" 5 panel_hidden "$work/closed.png"
note "closed by a click on the desktop"

# --- the context menu and a submenu, by the keyboard ----------------------------------
shot "$work/no-menu.png"
xdotool mousemove "$cx" "$cy" click 3
menu_shown() {
  shot "$work/menu.png"
  local box
  box=$(tool diffbox "$work/no-menu.png" "$work/menu.png" 0 0 1280 756)
  [[ -n $box ]] && echo "$box" >"$work/menu-box"
}
wait_until "a right click to open the tray menu" 5 menu_shown
read -r mx my mw mh <"$work/menu-box"
note "a right click opened the tray menu at $mx,$my ${mw}x$mh"
# Open panel, Processing, Output: then Right opens Output's submenu.
xdotool key Down Down Down
sleep 0.3
xdotool key Right
submenu_shown() {
  shot "$work/submenu.png"
  local box
  box=$(tool diffbox "$work/no-menu.png" "$work/submenu.png" 0 0 1280 756)
  read -r sx sy sw sh <<<"$box"
  ((sx < mx || sx + sw > mx + mw))
}
wait_until "Right on the highlighted Output entry to open its submenu" 3 submenu_shown
read -r sx sy sw sh <<<"$(tool diffbox "$work/no-menu.png" "$work/submenu.png" 0 0 1280 756)"
# The screenshot cannot show what lies off the screen: Plasma's menu windows
# themselves must be wholly on it (a submenu by the right edge opens to the
# left of the menu).
for id in $(xdotool search --onlyvisible --class plasmashell 2>/dev/null); do
  read -r wx wy ww wh <<<"$(xwininfo -id "$id" | sed -n 's/^ *\(Absolute upper-left [XY]\|Width\|Height\): *//p' | tr '\n' ' ')"
  on_screen "$wx" "$wy" "$ww" "$wh" || fail "a Plasma window at $wx,$wy ${ww}x$wh reaches off the screen"
done
note "Down, Down, Down, Right opened the Output submenu; menu and submenu at $sx,$sy ${sw}x$sh, on screen"
convert "$work/submenu.png" -crop "$((sw + 48))x$((800 - sy + 24))+$((sx - 24))+$((sy - 24))" +repage \
  "$DESKTOP_SESSION_DIR/out/menu-plasma.png"
xdotool key Escape Escape Escape
sleep 0.5

# --- the wheel ---------------------------------------------------------------------------
settings=$XDG_CONFIG_HOME/thrummer/settings.json
saved_boost() { grep -Eq "\"boostPercent\": *$1(\.0*)?[,}]" "$settings"; }
xdotool mousemove "$cx" "$cy" click 4
wait_until "a wheel notch up to save boost 105 %" 5 saved_boost 105
xdotool click 5 click 5
wait_until "two notches down to save boost 95 %" 5 saved_boost 95
note "the wheel over the icon: a notch up 100 -> 105 %, two down -> 95 %"

# --- the menu follows the command line, as Plasma reads it ------------------------------
entry() { tool menu "$service" "$1" "$2"; }
remote --on
wait_until "Processing to be checked after --on" 5 test "$(entry Processing toggle-state)" = 1
remote --eq on --preset Rock --boost 150
wait_until "Preset to be enabled after --eq on" 5 test "$(entry Preset enabled)" = true
wait_until "Rock to be checked" 5 test "$(entry Rock toggle-state)" = 1
note "GetLayout after --on, --eq on --preset Rock --boost 150: Processing and Rock checked, Preset enabled"
note "all checks passed"
