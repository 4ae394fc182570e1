#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Thrummer's Quick Settings tile in GNOME Shell 43 (run inside
# `scripts/desktop-session run gnome --data DIR`, DIR holding the extension,
# the interface description and the icons as the package installs them),
# with the AppIndicator extension enabled beside it and real pointer input
# through Mutter's RemoteDesktop. No tile while Thrummer is absent; with it
# running, no window at login and no tray icon beside the tile; a click on
# the tile switches processing; the tile follows the command line; the
# menu's slider moves the boost; "Open panel" opens the panel with the
# keyboard (Tab, Escape typed through Mutter), and a click on the desktop, on
# the top bar or on a focused Wayland window (foot) closes it; not running but startable through the bus, the tile
# stays and a click starts Thrummer; Thrummer gone for good takes the tile
# away, and its menu when open, with no JavaScript error in the shell's log.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue gnome-tile
out=$DESKTOP_SESSION_DIR/out
readonly uuid=thrummer@thrummer.org
# What the shell said of the extension.
on_failure() { grep -h -E "Thrummer|JS ERROR|JS WARNING" "$DESKTOP_SESSION_DIR/logs/gnome-shell.log" | tail -n 10; }
input() { desktop-session input "$@"; }

start_sound
# The command line with what it prints (the shared remote keeps it quiet).
remote() { PIPEWIRE_RUNTIME_DIR=$sound/run "$THRUMMER_PROGRAM" "$@"; }
status_says() { remote --status | grep -qx "$1"; }

# The shell's own account of the extension (what gnome-extensions info
# prints): its state and any error.
extension_info() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Extensions.GetExtensionInfo "$uuid"
}
info=$(extension_info)
[[ $info == *"'state': <1.0>"* ]] || fail "the extension is not enabled: $info"
[[ $info == *"'error': <'')"* || $info == *"'error': <''>"* ]] || fail "the extension reports an error: $info"
note "the shell reports $uuid enabled, no error"

quick_settings_open() { # picture
  sleep 0.6 # clear of a double click
  input "move 1240 16" "click"
  sleep 1
  shot "$1"
}
# Escape closes it; the pointer leaves the top bar (its buttons light up
# under it).
quick_settings_close() { input "key 0xff1b" "move 640 700"; sleep 0.5; }

# --- without Thrummer: nothing ---------------------------------------------------
quick_settings_open "$work/qs-without.png"
quick_settings_close
sleep 0.5
shot "$work/bar-before.png"

start_thrummer
wait_until "Thrummer on the bus" 10 busctl --user status org.thrummer.Thrummer1
wait_until "the item to register" 10 item_registered
# Past the time after which Thrummer opens its window on a desktop without a tray.
sleep 3.5
panel_hidden "$work/login.png" || fail "a window opened at login although the tile shows Thrummer"
# (Read from the item itself: the AppIndicator extension now and then drops
# an item it has just been given, which is not what is checked here.)
item_status=$(busctl --user get-property "org.kde.StatusNotifierItem-$app-1" /StatusNotifierItem \
  org.kde.StatusNotifierItem Status)
[[ $item_status == 's "Passive"' ]] || fail "the tray item is $item_status, not Passive"
# (right of the clock, which moves on)
box=$(tool diffbox "$work/bar-before.png" "$work/login.png" 760 0 520 32)
[[ -z $box ]] || fail "something came into the top bar beside the tile at $box"
note "at login: no window, the tray item passive and not drawn in the top bar"

# --- the tile ---------------------------------------------------------------------
quick_settings_open "$work/qs-with.png"
read -r tx ty tw th <<<"$(tool diffbox "$work/qs-without.png" "$work/qs-with.png" 640 32 640 400)"
[[ -n ${th:-} ]] || fail "no tile in Quick Settings"
note "the tile at $tx,$ty ${tw}x$th"
tile_colour() { # picture: the tile's background left of its icon
  convert "$1" -format '%[hex:p{'$((tx + 6))','$((ty + th / 2))'}]' info:
}
off_colour=$(tile_colour "$work/qs-with.png")
# (then away from it: a tile under the pointer is drawn lighter)
input "move $((tx + tw / 3)) $((ty + th / 2))" "click" "move 640 700"
wait_until "a click on the tile to switch processing on" 5 status_says "enabled: true"
sleep 0.5
shot "$work/tile-on.png"
on_colour=$(tile_colour "$work/tile-on.png")
[[ $on_colour != "$off_colour" ]] || fail "the tile looks the same on as off ($on_colour)"
note "a click on the tile switched processing on (tile $off_colour -> $on_colour)"
convert "$work/tile-on.png" -crop 440x180+840+0 +repage "$out/tile-gnome.png"

# The tile follows the command line, with Quick Settings open.
remote --off >/dev/null
wait_until "the tile to follow --off" 5 sh -c "desktop-session shot '$work/tile-off.png' &&
  [ \"\$(convert '$work/tile-off.png' -format '%[hex:p{$((tx + 6)),$((ty + th / 2))}]' info:)\" = '$off_colour' ]"
remote --on >/dev/null
wait_until "the tile to follow --on" 5 sh -c "desktop-session shot '$work/tile-on2.png' &&
  [ \"\$(convert '$work/tile-on2.png' -format '%[hex:p{$((tx + 6)),$((ty + th / 2))}]' info:)\" = '$on_colour' ]"
note "the tile followed thrummer --off and --on"

# --- its menu: the boost slider ------------------------------------------------------
input "move $((tx + tw - 18)) $((ty + th / 2))" "click"
sleep 1
shot "$work/menu.png"
read -r mx my mw mh <<<"$(tool diffbox "$work/tile-on2.png" "$work/menu.png" 640 $((ty + th)) 640 400)"
[[ -n ${mh:-} ]] || fail "the tile's arrow opened no menu"
note "the tile's menu at $mx,$my ${mw}x$mh"
convert "$work/menu.png" -crop 440x$((my + mh + 24 > 800 ? 800 : my + mh + 24))+840+0 +repage "$out/tile-menu-gnome.png"
# GNOME 43's menu rows, from the menu's top left: the slider's track, the
# equaliser's switch, the preset row, "Open panel".
track_x=$((mx + 84)) track_w=147 slider_y=$((my + 95))
saved_boost() { remote --status | sed -n 's/^boostPercent: //p'; }
input "move $((track_x + track_w * 3 / 4)) $slider_y" "click" "move $((mx + 20)) $((my + 20))"
wait_until "a click on the slider to move the boost" 5 sh -c "[ \"\$('$THRUMMER_PROGRAM' --status | sed -n 's/^boostPercent: //p')\" != 100 ]"
sleep 0.3
clicked=$(PIPEWIRE_RUNTIME_DIR=$sound/run saved_boost)
((clicked >= 200 && clicked <= 260)) || fail "a click at three quarters of the slider gave boost $clicked %"
input "move $((track_x + track_w / 2)) $slider_y" "wheel 0 -1"
wait_until "a wheel notch up on the slider to raise the boost" 5 sh -c "[ \"\$('$THRUMMER_PROGRAM' --status | sed -n 's/^boostPercent: //p')\" -gt $clicked ]"
raised=$(PIPEWIRE_RUNTIME_DIR=$sound/run saved_boost)
note "the slider: a click at 3/4 of its track set the boost to $clicked %, a wheel notch up to $raised %"
shot "$work/menu-boost.png"

# The equaliser's switch (a switch closes the shell's menus, as GNOME's
# own do), then the presets: the list opens under its row, and a click on
# the second, Bass Boost, applies it.
input "move $((mx + 337)) $((my + 136))" "click"
wait_until "the equaliser's switch" 5 status_says "eqEnabled: true"
note "the equaliser switched on from the menu"
open_menu() { # picture
  quick_settings_close
  quick_settings_open "$work/qs-again.png"
  input "move $((tx + tw - 18)) $((ty + th / 2))" "click"
  sleep 1
  shot "$1"
}
open_menu "$work/menu-eq.png"
input "move $((mx + 100)) $((my + 176))" "click"
sleep 1
shot "$work/presets.png"
read -r lx ly lw lh <<<"$(tool diffbox "$work/menu-eq.png" "$work/presets.png" 640 $((my + 190)) 640 $((800 - my - 190)))"
[[ -n ${lh:-} ]] || fail "the preset row opened no list"
rows=$(remote --list-presets | wc -l)
row=$((lh / rows))
note "the preset list at $lx,$ly ${lw}x$lh: $rows presets, $row px each"
convert "$work/presets.png" -crop 440x$((ly + lh + 40 > 800 ? 800 : ly + lh + 40))+840+0 +repage "$out/tile-presets-gnome.png"
input "move $((mx + 120)) $((ly + row * 3 / 2))" "click"
wait_until "a click on Bass Boost to apply it" 5 status_says "presetName: Bass Boost"
note "a click on the list's second entry applied Bass Boost"

# --- Open panel, and a click on the desktop closes it -------------------------------
panel_open() { [[ $(busctl --user get-property org.thrummer.Thrummer1 /org/thrummer/Thrummer1 \
  org.thrummer.Thrummer1 PanelOpen) == "b true" ]]; }
open_menu "$work/menu-again.png"
input "move $((mx + 60)) $((my + 224))" "click"
wait_until "Open panel to open the panel" 10 panel_shown "$work/panel.png"
panel_open || fail "the panel shows, but PanelOpen is not true"
read -r px py pw ph <<<"$(panel_box "$work/panel.png")"
note "Open panel opened the panel at $px,$py ${pw}x$ph"
# The keyboard is the panel's at once: keys typed through Mutter.
panel_changed() { # a b
  [[ -n $(tool diffbox "$1" "$2" "$px" "$py" "$pw" "$ph") ]]
}
sleep 0.3
shot "$work/before-tab.png"
input "key 0xff09"
tab_moved() { shot "$work/after-tab.png" && panel_changed "$work/before-tab.png" "$work/after-tab.png"; }
wait_until "Tab (typed through Mutter) to move the focus ring" 5 tab_moved
input "key 0xff09"
sleep 0.3
shot "$work/after-tab2.png"
panel_changed "$work/after-tab.png" "$work/after-tab2.png" || fail "a second Tab did not move the focus ring"
note "Tab typed through Mutter moved the focus ring, twice"
input "key 0xff1b"
wait_until "Escape (typed through Mutter) to close the panel" 5 panel_hidden "$work/escaped.png"
panel_open && fail "Escape closed the panel, but PanelOpen is still true"
note "Escape typed through Mutter closed the panel"
open_menu "$work/menu-again.png"
input "move $((mx + 60)) $((my + 224))" "click"
wait_until "Open panel to open the panel again" 10 panel_shown "$work/panel.png"
input "move 400 500" "click"
wait_until "a click on the desktop to close the panel" 5 panel_hidden "$work/closed.png"
panel_open && fail "the panel closed, but PanelOpen is still true"
note "a click on the desktop closed the panel"
# The same for a click on the top bar (the shell's own chrome), the panel
# reopened from the tile.
open_menu "$work/menu-again.png"
input "move $((mx + 60)) $((my + 224))" "click"
wait_until "Open panel to open the panel again" 10 panel_shown "$work/panel.png"
input "move 300 16" "click"
wait_until "a click on the top bar to close the panel" 5 panel_hidden "$work/closed.png"
note "a click on the top bar closed the panel"
# A Wayland window that has the focus when the panel opens: a click on it
# takes the focus back from the panel, which closes.
shot "$work/no-foot.png"
stop_at_exit other
foot --app-id=elsewhere sh -c 'sleep 120' >/dev/null 2>&1 &
other=$!
foot_box() { tool diffbox "$work/no-foot.png" "$work/foot.png" 0 32 1280 768; }
foot_shown() { shot "$work/foot.png" && [[ -n $(foot_box) ]]; }
wait_until "foot to show its window" 10 foot_shown
sleep 1 # (the window's opening animation)
shot "$work/foot.png"
read -r fx fy fw fh <<<"$(foot_box)"
# (left of where the panel opens)
click_x=$((fx + 40 < 900 ? fx + 40 : 400)) click_y=$((fy + fh / 2))
input "move $click_x $click_y" "click"
sleep 0.5
open_menu "$work/menu-again.png"
input "move $((mx + 60)) $((my + 224))" "click"
wait_until "Open panel to open the panel over foot" 10 panel_shown "$work/panel.png"
input "move $click_x $click_y" "click"
wait_until "a click on the focused foot window to close the panel" 5 panel_hidden "$work/closed.png"
note "a click on foot (at $fx,$fy ${fw}x$fh), which had the focus, closed the panel"
kill "$other" && wait "$other" 2>/dev/null || true
other=

# --- not running but startable through the bus: the tile stays, a click starts it --
remote --off >/dev/null
services=$DESKTOP_SESSION_DIR/dbus-services
printf '[D-BUS Service]\nName=org.thrummer.Thrummer1\nExec=/usr/bin/env PIPEWIRE_RUNTIME_DIR=%s THRUMMER_LOG=none %s\n' \
  "$sound/run" "$THRUMMER_PROGRAM" >"$services/org.thrummer.Thrummer1.service"
reload_bus() { busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus ReloadConfig; }
reload_bus
running() { busctl --user status org.thrummer.Thrummer1 >/dev/null 2>&1; }
stop_thrummer() {
  kill "$app"
  wait "$app" 2>/dev/null || true
  wait_until "Thrummer to leave the bus" 10 sh -c '! busctl --user status org.thrummer.Thrummer1'
  app=
}
stop_thrummer
sleep 1
quick_settings_open "$work/qs-startable.png"
[[ -n $(tool diffbox "$work/qs-without.png" "$work/qs-startable.png" 640 32 640 400) ]] ||
  fail "no tile while the bus can start Thrummer"
input "move $((tx + tw / 3)) $((ty + th / 2))" "click" "move 640 700"
wait_until "a click on the tile to start Thrummer" 10 running
app=$(busctl --user status org.thrummer.Thrummer1 | sed -n 's/^PID=//p')
wait_until "processing on in the Thrummer the click started" 10 status_says "enabled: true"
quick_settings_close
note "with Thrummer not running but startable the tile stayed; a click started it with processing on"

# --- Thrummer quits and cannot be started: the tile goes, its open menu with it,
# nothing went wrong -----------------------------------------------------------------
rm "$services/org.thrummer.Thrummer1.service"
reload_bus
# (with the tile's menu open: it goes with the tile)
open_menu "$work/menu-before-quit.png"
stop_thrummer
sleep 1
shot "$work/qs-after.png"
quick_settings_close
box=$(tool diffbox "$work/qs-without.png" "$work/qs-after.png" 640 32 640 400)
[[ -z $box ]] || fail "Quick Settings still differ at $box after Thrummer quit with the tile's menu open"
note "Thrummer quit with the tile's menu open: the tile and its menu went"
errors=$(grep -c -E "thrummer@thrummer.org|Thrummer: " "$DESKTOP_SESSION_DIR/logs/gnome-shell.log" || true)
((errors == 0)) || fail "the shell's log has $errors lines from the extension: $(grep -E "thrummer@thrummer.org|Thrummer: " "$DESKTOP_SESSION_DIR/logs/gnome-shell.log" | head -n 5)"
note "no line from the extension in the shell's log"
note "all checks passed"
