# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# The start the session scripts here share (sourced, after `set -uo pipefail`;
# ctest runs each through `scripts/pw-session run --`):
#
#   source "$(dirname "$0")/session-prologue.sh"
#   session_prologue NAME    refuses to run outside a private session; makes
#                            $work, removed at exit
#   stop_at_exit VAR...      at exit the processes whose PIDs these variables
#                            hold, when set, are stopped and reaped in that
#                            order (the variables start empty; clear one once
#                            its process is waited for)
#   fail_log=FILE            fail then shows FILE (when it exists) under
#   fail_log_title=TEXT      "--- TEXT:"
#   fail TEXT                "NAME: TEXT" on stderr, exit status 1
#   bus_name_owned           someone owns org.thrummer.Thrummer1
#   wait_bus_name PID LOG    until the instance PID owns it; fails with LOG
#                            when the instance ends first or never does

session_name=session
work=
fail_log=
fail_log_title=
stopped_at_exit=()

session_prologue() { # name
  session_name=$1
  [[ -n ${PW_SESSION_DIR:-} ]] ||
    { echo "$session_name: run me inside scripts/pw-session run --" >&2; exit 2; }
  work=$(mktemp -d)
  trap session_cleanup EXIT
}

stop_at_exit() { # variable...
  local name
  for name; do
    printf -v "$name" ''
    stopped_at_exit+=("$name")
  done
}

session_cleanup() {
  local name pid
  for name in "${stopped_at_exit[@]}"; do
    pid=${!name}
    [[ -n $pid ]] && { { kill "$pid" && wait "$pid"; } 2>/dev/null || true; }
  done
  [[ -n $work ]] && rm -rf "$work"
  return 0
}

fail() {
  echo "$session_name: $*" >&2
  if [[ -n $fail_log && -f $fail_log ]]; then
    echo "--- ${fail_log_title:-$fail_log}:" >&2
    cat "$fail_log" >&2
  fi
  exit 1
}

bus_name_owned() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.thrummer.Thrummer1 2>/dev/null | grep -q true
}

wait_bus_name() { # pid log
  for _ in $(seq 200); do
    bus_name_owned && return 0
    kill -0 "$1" 2>/dev/null || fail "an instance ended early: $(cat "$2")"
    sleep 0.05
  done
  fail "an instance never took the bus name"
}
