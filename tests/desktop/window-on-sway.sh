#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Without a tray on a tiling compositor (run inside `scripts/desktop-session
# run sway --no-tray`): the panel opens as a window, which sway must float at
# the window's own size (as sway's tree says), not tile over the output;
# when a tray comes, the hint about the missing tray goes.
set -euo pipefail
source "$(command -v desktop-checks.sh)"
desktop_prologue no-tray-sway
# sway's tree as the test last read it.
on_failure() { cp "$work"/*.json "$failed_dir/" 2>/dev/null || true; }
start_sound
start_thrummer

# The window as sway holds it: its container's kind, the content's size on
# screen, the size the program gave its X window.
view() {
  swaymsg -t get_tree >"$work/tree.json" || return 1
  jq -e -r '[.. | objects | select(.name? == "Thrummer" and .window_rect? != null)] | first // empty
    | "\(.type) \(.window_rect.width) \(.window_rect.height) \(.geometry.width) \(.geometry.height)"' \
    "$work/tree.json"
}
wait_until "the panel to open as a window without a tray" 10 view
sleep 0.5 # mapped and laid out
read -r kind shown_w shown_h own_w own_h <<<"$(view)"
shot "$work/window.png"
cp "$work/window.png" "$DESKTOP_SESSION_DIR/out/no-tray-sway.png"
note "no tray: sway holds the window as $kind, ${shown_w}x$shown_h on screen, its own size ${own_w}x$own_h"
[[ $kind == floating_con ]] || fail "sway tiles the window ($kind) instead of floating it"
((shown_w == own_w && shown_h == own_h)) ||
  fail "the window is ${shown_w}x$shown_h on screen, not its own ${own_w}x$own_h"
((own_w < DESKTOP_WIDTH && own_h < DESKTOP_HEIGHT)) || fail "the window fills the output"
[[ -n $(panel_box "$work/window.png") ]] || fail "no panel drawn in the window"

# A tray now: the item registers and the panel says no more that none is there.
hint_shown() {
  shot "$work/hint.png"
  local box
  box=$(panel_box "$work/hint.png")
  [[ -n $box ]] && echo "$box" >"$work/panel-box"
}
hint_shown || true
read -r px py pw ph <"$work/panel-box"
desktop-session start-tray
wait_until "the late tray to list the item" 10 item_registered
changed() {
  shot "$work/with-tray.png"
  local diff
  diff=$(compare -metric AE -crop "${pw}x$ph+$px+$py" "$work/hint.png" "$work/with-tray.png" null: 2>&1 || true)
  [[ ${diff%% *} =~ ^[0-9.e+]+$ ]] && (($(printf '%.0f' "${diff%% *}") > 200))
}
wait_until "the hint to go once a tray is there" 5 changed
note "a tray came: the item registered and the window changed (the hint went)"
note "all checks passed"
