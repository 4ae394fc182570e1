#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The panel on a Wayland compositor, with input that goes through the
# compositor as a user's does (run inside scripts/desktop-session): a virtual
# pointer clicks the icon where a screenshot shows it, the host makes its own
# call, and the panel must open next to the icon, fully on screen, with the
# keyboard (Tab moves the focus ring, Escape closes it, keys typed through the
# compositor); a click on the empty desktop, on another window, on the bar and
# a second click on the icon each close it. Then the wheel and the middle
# button over the icon.
#
# Input: on sway a virtual pointer (zwlr_virtual_pointer_v1, `vptr`) and
# virtual keys (`wtype`); on KDE Plasma KWin's fake-input protocol
# (`kwin-input`, pointer and keys). Missing tools fail the test; none is replaced by a call to
# our own program.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
label=${DESKTOP_KIND}-${DESKTOP_BAR_EDGE:-top}-${DESKTOP_BAR_COLOUR_NAME:-}x${DESKTOP_SCALE:-1}
desktop_prologue "$label"
stop_at_exit other pointer_pid keyboard_pid

case $DESKTOP_KIND in
  sway) tools=(vptr wtype foot grim) ;;
  plasma-wayland) tools=(kwin-input foot spectacle) ;;
  *) fail "no Wayland input for $DESKTOP_KIND" ;;
esac
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "needs $tool"
done
W=$DESKTOP_WIDTH H=$DESKTOP_HEIGHT

# One virtual pointer for the whole test, as a mouse stays plugged in: a
# compositor tells a surface that appears under it where it is only while the
# device exists.
mkfifo "$work/pointer-in" "$work/pointer-out"
if [[ $DESKTOP_KIND == sway ]]; then
  vptr "$W" "$H" <"$work/pointer-in" >"$work/pointer-out" 2>"$DESKTOP_SESSION_DIR/logs/vptr.log" &
else
  kwin-input <"$work/pointer-in" >"$work/pointer-out" 2>"$DESKTOP_SESSION_DIR/logs/kwin-input.log" &
fi
pointer_pid=$!
exec {pointer_in}>"$work/pointer-in"
exec {pointer_out}<"$work/pointer-out"
pointer() { # commands...
  echo "$*" >&"$pointer_in"
  local reply
  read -r -t 10 reply <&"$pointer_out" || fail "the virtual pointer did not answer \"$*\""
  [[ $reply == ok ]] || fail "virtual pointer: $reply"
}
click() { pointer m "$1" "$2" s 50 c 1; }

# And a keyboard that stays: each wtype run adds its own virtual keyboard for
# a moment, and a client that learns of the seat's first keyboard only then
# (XWayland) would miss the keys typed on it. This one types nothing. KWin's
# fake input types on the seat's own keyboard.
if [[ $DESKTOP_KIND == sway ]]; then
  wtype -s 3600000 2>"$DESKTOP_SESSION_DIR/logs/wtype.log" &
  keyboard_pid=$!
fi
key() { # Tab | Escape
  if [[ $DESKTOP_KIND == sway ]]; then
    wtype -k "$1"
  else
    case $1 in Tab) pointer k 15 ;; Escape) pointer k 1 ;; esac
  fi
}

start_sound

# The bar before the icon comes, to find the icon by what changes (Plasma's
# panel holds more than our icon).
pointer m $((W / 2)) $((H / 2))
sleep 1
shot "$work/before.png"
start_thrummer
wait_until "the item to register" 10 item_registered

# What is new in the bar: the only item on sway's; on Plasma's, which holds
# more, what changed since the shot before the program.
bar_icon() {
  if [[ $DESKTOP_KIND == sway ]]; then
    icon_box "$1"
  else
    new_icon_box "$work/before.png" "$1"
  fi
}
wait_until "the icon in the bar" 10 icon_shown bar_icon
if [[ $DESKTOP_KIND != sway ]]; then
  sleep 1 # the tray's layout animates
  icon_shown bar_icon
fi
read_icon
note "$label: icon drawn at $ix,$iy ${iw}x$ih; clicking $cx,$cy"
check_contrast "$work/bar.png" "$label"

# Opens the panel with a real click on the icon and checks where it is.
open_panel() { # shot
  click "$cx" "$cy"
  wait_until "the panel to open on a click on the icon" 10 panel_shown "$1"
  # Where it settles: sway shows a new floating window centred for a frame
  # before the program's move reaches it.
  sleep 0.3
  shot "$1"
  local box gap
  box=$(panel_box "$1")
  [[ -n $box ]] || fail "the panel closed again by itself"
  read -r px py pw ph <<<"$box"
  on_screen $box || fail "the panel ($px,$py ${pw}x$ph) is not fully on screen (${W}x$H)"
  gap=$(distance "$cx" "$cy" $box)
  note "$label: click $cx,$cy -> panel $px,$py ${pw}x$ph, nearest edge $gap px from the click"
  ((gap <= 40)) || fail "the panel is $gap px from the icon"
}
closes_on() { # what x y shot
  click "$2" "$3"
  wait_until "a click $1 ($2,$3) to close the panel" 5 panel_hidden "$4"
  note "$label: closed by a click $1 at $2,$3"
}
# A point of the panel's inside, as a crop geometry, to compare shots by.
panel_crop() { echo "$((pw - 2))x$((ph - 2))+$((px + 1))+$((py + 1))"; }
changed() { # a b: the panel's pixels differ between two shots
  local diff
  diff=$(compare -metric AE -crop "$(panel_crop)" "$1" "$2" null: 2>&1 || true)
  [[ ${diff%% *} =~ ^[0-9.e+]+$ ]] && (($(printf '%.0f' "${diff%% *}") > 20))
}

# --- keyboard: Tab moves the focus ring, Escape closes -------------------------------
open_panel "$work/open.png"
x0=$((px - 24 < 0 ? 0 : px - 24))
if [[ ${DESKTOP_BAR_EDGE:-top} == top ]]; then
  convert "$work/open.png" -crop "$((pw + 48))x$((py + ph + 24))+$x0+0" +repage "$work/crop.png"
else
  y0=$((py - 24 < 0 ? 0 : py - 24))
  convert "$work/open.png" -crop "$((pw + 48))x$((H - y0))+$x0+$y0" +repage "$work/crop.png"
fi
cp "$work/crop.png" "$DESKTOP_SESSION_DIR/out/panel-$label.png"
sleep 0.3
shot "$work/before-tab.png"
key Tab
tab_moved() { shot "$work/after-tab.png" && changed "$work/before-tab.png" "$work/after-tab.png"; }
wait_until "Tab (typed through the compositor) to move the focus ring" 5 tab_moved
key Tab
sleep 0.2
shot "$work/after-tab2.png"
changed "$work/after-tab.png" "$work/after-tab2.png" || fail "a second Tab did not move the focus ring"
note "$label: Tab typed through the compositor moved the focus ring, twice"
key Escape
wait_until "Escape (typed through the compositor) to close the panel" 5 panel_hidden "$work/escaped.png"
note "$label: closed by Escape typed through the compositor"

# --- clicks elsewhere ---------------------------------------------------------------
# Points away from the panel and from the icon: the desktop's middle, the
# bar's far end.
far_x=$((cx > W / 2 ? W / 4 : 3 * W / 4))
if [[ ${DESKTOP_BAR_EDGE:-top} == top ]]; then bar_y=$((DESKTOP_BAR_HEIGHT / 2)); else bar_y=$((H - DESKTOP_BAR_HEIGHT / 2)); fi
open_panel "$work/open2.png"
closes_on "on the empty desktop" "$far_x" $((H / 2)) "$work/desktop.png"
sleep 0.4
open_panel "$work/open3.png"
closes_on "on the bar" "$far_x" "$bar_y" "$work/bar-click.png"
sleep 0.4
# Another application's window: it fills the workspace, under the panel.
foot --app-id=elsewhere sh -c 'sleep 60' >/dev/null 2>&1 &
other=$!
sleep 1
open_panel "$work/open4.png"
closes_on "on another window (foot)" "$far_x" $((H / 2)) "$work/foot.png"
sleep 0.4
open_panel "$work/open5.png"
closes_on "on the icon again" "$cx" "$cy" "$work/icon-again.png"
# The click that closed it must not reopen it.
sleep 0.6
panel_hidden "$work/stays-closed.png" || fail "the second click on the icon reopened the panel"

# --- Plasma's tray menu: its submenus open, on screen -------------------------------
if [[ $DESKTOP_KIND == plasma-wayland ]]; then
  tool() { /usr/bin/python3 "$(command -v desktop-tool.py)" "$@"; }
  # Above the panel: the menu opens over the desktop; the panel itself
  # changes under the pointer.
  above=$((H - 44))
  pointer m $((W / 2)) $((H / 2))
  sleep 0.3
  shot "$work/no-menu.png"
  pointer m "$cx" "$cy" s 50 c 3
  menu_shown() {
    shot "$work/menu.png"
    read -r mx my mw mh <<<"$(tool diffbox "$work/no-menu.png" "$work/menu.png" 0 0 "$W" "$above")"
    [[ -n ${mw:-} ]]
  }
  wait_until "a right click to open the tray menu" 5 menu_shown
  sleep 0.5 # the menu fades in
  menu_shown || true
  note "$label: a right click opened the tray menu at $mx,$my ${mw}x$mh"
  # Open panel, Processing, Output: Right opens Output's submenu, beside the
  # menu, on whichever side has room.
  pointer k 108 s 50 k 108 s 50 k 108 s 300 k 106
  submenu_shown() {
    shot "$work/submenu.png"
    local box=
    if ((mx > 0)); then box=$(tool diffbox "$work/menu.png" "$work/submenu.png" 0 0 "$mx" "$above"); fi
    if [[ -z $box ]] && ((mx + mw < W)); then
      box=$(tool diffbox "$work/menu.png" "$work/submenu.png" $((mx + mw)) 0 $((W - mx - mw)) "$above")
    fi
    [[ -n $box ]] && echo "$box" >"$work/submenu-box"
  }
  wait_until "Right on the highlighted Output entry to open its submenu" 5 submenu_shown
  sleep 0.5
  submenu_shown || true
  read -r sx sy sw sh <"$work/submenu-box"
  # Cut by the screen's edge when it reaches it.
  ((sx > 0 && sx + sw < W && sy > 0)) || fail "the Output submenu ($sx,$sy ${sw}x$sh) reaches the screen's edge"
  note "$label: Down, Down, Down, Right opened the Output submenu at $sx,$sy ${sw}x$sh, on screen"
  x0=$((sx < mx ? sx : mx))
  convert "$work/submenu.png" -crop "$((mx + mw - x0 + 48))x$((H - my + 24))+$((x0 - 24 < 0 ? 0 : x0 - 24))+$((my - 24))" \
    +repage "$DESKTOP_SESSION_DIR/out/menu-$label.png"
  pointer k 1 s 100 k 1 s 100
  sleep 0.5
fi

# --- the wheel and the middle button over the icon ----------------------------------
# Real notches: the host turns them into Scroll calls in its own convention.
settings=$XDG_CONFIG_HOME/thrummer/settings.json
# The boost as saved (100 % before anything is).
saved() { sed -n 's/.*"boostPercent": *\([0-9]*\).*/\1/p' "$settings" 2>/dev/null | head -n1; }
boost_above() { (($(saved || echo 100) > $1)); }
boost_below() { local now; now=$(saved); [[ -n $now ]] && ((now < $1)); }
pointer m "$cx" "$cy" s 50 w -1
wait_until "a wheel notch up over the icon to raise the boost" 5 boost_above 100
up=$(saved)
pointer w 2
wait_until "two notches down to lower the boost" 5 boost_below "$up"
note "$label: wheel over the icon: a notch up saved $up %, two down $(saved) %"
pointer c 2
active_icon() { [[ $(item_property IconName) == 's "org.thrummer.Thrummer-active-symbolic"' ]]; }
wait_until "a middle click to switch processing on" 5 active_icon
note "$label: a middle click switched processing on"
note "$label: all checks passed"
