#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private X server (Xvfb) with a private session bus, so a
# tray test can register a StatusNotifierItem without touching the user's
# desktop. Everything started here ends with the command.
set -euo pipefail
runtime=$(mktemp -d "${TMPDIR:-/tmp}/thrummer-tray.XXXXXX")
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
# Our own bus configuration: no activatable services, anyone may own names.
cat >"$runtime/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export XDG_RUNTIME_DIR="$runtime"
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session --config-file="$runtime/bus.conf" -- \
  env QT_QPA_PLATFORM=xcb "$@"
