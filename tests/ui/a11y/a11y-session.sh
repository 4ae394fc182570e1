#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the accessibility reader against the real panel as a screen reader
# meets it: a private X server (Xvfb), a private session bus, the AT-SPI
# accessibility bus and its registry, and the panel host on xcb with Qt's
# accessibility switched on. The processes started here are recorded and
# stopped by their PIDs; xvfb-run and dbus-run-session end with the script.
#
#   a11y-session.sh READER.py ARGUMENTS...
set -uo pipefail
reader=$1
if [[ -z ${THRUMMER_A11Y_SESSION:-} ]]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/thrummer-a11y.XXXXXX")
  chmod 700 "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  export XDG_RUNTIME_DIR=$runtime THRUMMER_A11Y_SESSION=1 HOME=$runtime
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" dbus-run-session -- "$0" "$@"
  exit $?
fi

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# The accessibility bus: the launcher owns org.a11y.Bus on the session bus
# and starts the bus itself; then the registry that tools ask for the desktop.
/usr/libexec/at-spi-bus-launcher &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.05
done
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null || { echo "a11y-session: the accessibility bus did not start" >&2; exit 1; }
/usr/libexec/at-spi2-registryd &
pids+=($!)

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export NO_AT_BRIDGE=0 LANG=C.UTF-8 LC_ALL= LANGUAGE= THRUMMER_LOG=none
/usr/bin/python3 "$reader" "${@:2}"
