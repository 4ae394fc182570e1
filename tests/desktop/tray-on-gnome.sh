#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Thrummer's tray item on GNOME Shell 43 with the AppIndicator extension (run
# inside `scripts/desktop-session run gnome`), with real pointer input
# through Mutter's RemoteDesktop: the extension opens the tray menu on a
# click and activates the item on a double click. A double click opens the
# panel by the icon; the menu's first entry opens it too; the menu's check
# marks and greyed entries follow the command line, as the extension reads
# them (GetLayout after the signals) and as it draws them; the wheel moves
# the boost. Keys and a click on the desktop are tried and reported: they
# cannot reach an X11 window's grab through the shell on Wayland.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue gnome
on_failure() {
  # The extension drops an item whose bus name it sees lose its owner.
  echo "gnome: Thrummer $(kill -0 "$app" 2>/dev/null && echo running || echo gone)," \
    "watcher lists: $(busctl --user get-property org.kde.StatusNotifierWatcher \
      /StatusNotifierWatcher org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>&1)"
  grep -h -i -E "appindicator|StatusNotifier" "$DESKTOP_SESSION_DIR/logs/gnome-shell.log" | tail -n 5 || true
}
input() { desktop-session input "$@"; }

start_sound

# The bar before the icon, to find the icon by what changes.
input "move 640 700"
sleep 1 # the start-up notification's banner leaves the bar
shot "$work/before.png"
start_thrummer
wait_until "the item to register" 10 item_registered
service=$(item_service)
# What changed in the top bar's right half.
top_bar_icon() { tool diffbox "$work/before.png" "$1" 640 0 640 32; }
wait_until "the icon in the top bar" 10 icon_shown top_bar_icon
read_icon
note "icon drawn at $ix,$iy ${iw}x$ih; $(tool contrast "$work/bar.png" "$ix" "$iy" "$iw" "$ih")"
input "move $cx $cy"

# --- the menu: a click opens it; its first entry opens the panel ---------------
sleep 0.5
shot "$work/no-menu.png"
menu_shown() {
  shot "$work/menu.png"
  local box
  box=$(tool diffbox "$work/no-menu.png" "$work/menu.png" 0 32 1280 768)
  [[ -n $box ]] && echo "$box" >"$work/menu-box"
}
menu_within() { # seconds
  local deadline=$((SECONDS + $1))
  until menu_shown; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}
open_menu() { # picture [button]
  # Clear of the last click's double-click time, or this one would be its
  # second half.
  sleep 1
  input "move $cx $cy" "click ${2:-1}"
  if ! menu_within 3; then
    note "a click on the icon showed no menu at first; clicking again"
    sleep 1
    input "click ${2:-1}"
    menu_within 3 || fail "a click on the icon opened no tray menu"
  fi
  cp "$work/menu.png" "$1"
}
open_menu "$work/menu-first.png"
read -r mx my mw mh <"$work/menu-box"
note "a click opened the tray menu at $mx,$my ${mw}x$mh"
panel_shown "$work/menu-first.png" && fail "a single click opened the panel, not the menu"
# The first entry, "Open panel", in the menu's first row.
input "move $((mx + mw / 2)) $((my + 22))" "click"
wait_until "the menu's first entry to open the panel" 10 panel_shown "$work/open-from-menu.png"
check_placement "$work/open-from-menu.png" "$cx" "$cy"
note "the menu's first entry opened the panel"
input "move $cx $cy" "double"
wait_until "a double click to close the panel" 5 panel_hidden "$work/closed.png"
note "a double click on the icon closed the panel"


# --- a double click opens the panel by the icon ------------------------------
input "double"
wait_until "a double click to open the panel" 10 panel_shown "$work/open.png"
check_placement "$work/open.png" "$cx" "$cy"
read -r px py pw ph <<<"$(panel_box "$work/open.png")"
x0=$((px - 24 < 0 ? 0 : px - 24))
convert "$work/open.png" -crop "$((1280 - x0))x$((py + ph + 24))+$x0+0" +repage \
  "$DESKTOP_SESSION_DIR/out/panel-gnome.png"

# --- what closes it --------------------------------------------------------------
closed_within() { # seconds
  local deadline=$((SECONDS + $1))
  until panel_hidden "$work/closed.png"; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}
input "key 0xff1b"
if closed_within 2; then note "Escape through RemoteDesktop closed the panel"; else
  note "Escape through RemoteDesktop did not reach the panel"
fi
if panel_hidden "$work/closed.png"; then
  input "move $cx $cy" "double"
  wait_until "a double click to open the panel again" 10 panel_shown "$work/open.png"
fi
input "move 400 500" "click"
if closed_within 2; then note "a click on the desktop closed the panel"; else
  note "a click on the desktop did not close the panel (a Wayland surface: the X11 grab does not see it)"
  input "move $cx $cy" "double"
  wait_until "a second double click on the icon to close the panel" 5 panel_hidden "$work/closed.png"
  note "a second double click on the icon closed the panel"
fi

# --- the menu follows the command line, as the extension reads it -------------
entry() { tool menu "$service" "$1" "$2"; }
[[ $(entry Processing toggle-state) == 0 && $(entry Preset enabled) == false ]] ||
  fail "menu at start: Processing $(entry Processing toggle-state), Preset enabled $(entry Preset enabled)"
remote --on
wait_until "Processing to be checked after --on" 5 test "$(entry Processing toggle-state)" = 1
remote --eq on --preset Rock --boost 150
wait_until "Preset to be enabled after --eq on" 5 test "$(entry Preset enabled)" = true
wait_until "Rock to be checked" 5 test "$(entry Rock toggle-state)" = 1
wait_until "150% to be checked" 5 test "$(entry 150% toggle-state)" = 1
note "GetLayout after --on, --eq on --preset Rock --boost 150: Processing, Rock and 150% checked, Preset enabled"
shot "$work/no-menu.png"
# The right button toggles the menu without the primary button's wait for
# a second click (whose count the extension keeps across earlier clicks).
open_menu "$DESKTOP_SESSION_DIR/out/menu-gnome.png" 3
input "key 0xff1b"
# The extension's own copy: a check mark is drawn by "Processing" now; the
# picture shows it (menu-gnome.png), and the menu differs from the first one.
read -r mx2 my2 mw2 mh2 <"$work/menu-box"
convert "$work/menu-first.png" "$DESKTOP_SESSION_DIR/out/menu-gnome.png" -crop "${mw2}x${mh2}+$mx2+$my2" \
  +repage -compose difference -composite -format '%[fx:maxima]' info: >"$work/menu-change"
[[ $(cat "$work/menu-change") != 0 ]] || fail "the drawn menu did not change after the state changed"
convert "$DESKTOP_SESSION_DIR/out/menu-gnome.png" -crop "$((mw2 + 48))x$((my2 + mh2 + 24))+$((mx2 - 24))+0" \
  +repage "$DESKTOP_SESSION_DIR/out/menu-gnome.png"

# --- the wheel over the icon -------------------------------------------------------
settings=$XDG_CONFIG_HOME/thrummer/settings.json
saved_boost() { grep -Eq "\"boostPercent\": *$1(\.0*)?[,}]" "$settings"; }
input "move $cx $cy" "wheel 0 -1"
wait_until "a wheel notch up to save boost 155 %" 5 saved_boost 155
input "wheel 0 1" "wheel 0 1"
wait_until "two notches down to save boost 145 %" 5 saved_boost 145
note "the wheel over the icon: a notch up 150 -> 155 %, two down -> 145 %"
note "all checks passed"
