#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Both GNOME Shell tests in one session (run inside `scripts/desktop-session
# run gnome --data DIR`): Thrummer's own Quick Settings tile beside the
# AppIndicator extension (tile-on-gnome.sh), then, with Thrummer's extension
# disabled as a user would, the tray item as the AppIndicator extension alone
# shows it (tray-on-gnome.sh).
set -euo pipefail
source "$(command -v desktop-checks.sh)"
tile-on-gnome.sh
gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
# Disabled, the extension lets go of the name that tells Thrummer it is there.
tile_gone() { ! busctl --user status org.thrummer.Thrummer1.QuickSettings; }
wait_until "the tile's bus name to go" 5 tile_gone
sleep 1
! grep -E "thrummer@thrummer.org|Thrummer: " "$DESKTOP_SESSION_DIR/logs/gnome-shell.log" ||
  fail "the shell's log has lines from the extension after it was disabled"
note "Thrummer's extension disabled, nothing from it in the shell's log"
# The tray half starts from Thrummer's defaults, as a new user would.
rm -rf "$XDG_CONFIG_HOME/thrummer"
tray-on-gnome.sh
