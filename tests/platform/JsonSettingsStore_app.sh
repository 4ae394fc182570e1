#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program against hostile settings files: for each case thrummer
# starts (offscreen, private config and runtime directories, no sound server)
# and answers a second launch within 2 s, runs with defaults, quits cleanly on
# SIGTERM, and leaves the original intact: a regular file set aside byte for
# byte, anything else untouched.
#
#   JsonSettingsStore_app.sh THRUMMER
set -uo pipefail
# The instance is held on the session bus: a private one when none is given.
[[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || exec dbus-run-session -- "$0" "$@"
thrummer=$1
work=$(mktemp -d)
primary=
cleanup() {
  [[ -n $primary ]] && kill -KILL "$primary" 2>/dev/null && wait "$primary" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen THRUMMER_LOG=stderr
failures=0
fail() {
  echo "JsonSettingsStore_app: $case: $*" >&2
  [[ -f $work/log ]] && sed 's/^/    /' "$work/log" >&2
  failures=$((failures + 1))
}

# {"KEY": [[[…1…]]]} or {"KEY": {"k": {"k": …1…}}}, LEVELS deep.
nested() {
  local key=$1 open=$2 levels=$3 opener closer
  if [[ $open == '[' ]]; then opener='[' closer=']'; else opener='{"k": ' closer='}'; fi
  printf '{"%s": ' "$key"
  printf -- "$opener%.0s" $(seq "$levels")
  printf 1
  printf -- "$closer%.0s" $(seq "$levels")
  printf '}'
}

now() { date +%s%N; }

# Describes what is at a path without following a link: type, inode, device
# numbers, link target, and a checksum of a regular file's bytes.
identity() {
  if [[ -L $1 ]]; then
    echo "link $(readlink "$1") $(stat -c %i "$1") to $(identity "$(readlink -m "$1")")"
  elif [[ -f $1 ]]; then
    echo "file $(stat -c %i "$1") $(sha256sum <"$1")"
  elif [[ -e $1 ]]; then
    stat -c '%F %i %t:%T' "$1"
  else
    echo missing
  fi
}

# run_case NAME EXPECT MAKE…: EXPECT is "aside" (a regular file to be set
# aside) or "untouched"; MAKE builds the file at $file.
run_case() {
  case=$1
  local expect=$2 failuresBefore=$failures
  shift 2
  local home=$work/$case
  mkdir -p "$home/config/thrummer" "$home/runtime"
  chmod 700 "$home/runtime"
  file=$home/config/thrummer/settings.json
  "$@"
  local before
  before=$(identity "$file")
  local checksum=
  [[ $expect == aside ]] && checksum=$(sha256sum <"$file")

  local start
  start=$(now)
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime \
    "$thrummer" 2>"$work/log" &
  primary=$!
  # A second launch hands over to the first, which answers only once it has
  # loaded its settings and runs its main loop. It is started only once the
  # first owns the instance's bus name, so that it cannot become the first.
  local answered=
  while (($(now) - start < 2000000000)); do
    kill -0 "$primary" 2>/dev/null || break
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.thrummer.Thrummer1 2>/dev/null | grep -q true ||
      { sleep 0.02; continue; }
    if HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime THRUMMER_LOG=none \
      timeout 2 "$thrummer" 2>/dev/null; then
      answered=1
      break
    fi
    sleep 0.05
  done
  if [[ -z $answered ]]; then
    if kill -0 "$primary" 2>/dev/null; then fail "did not answer within 2 s"; else fail "it ended"; fi
    kill -KILL "$primary" 2>/dev/null
    wait "$primary" 2>/dev/null
    primary=
    return
  fi
  kill -TERM "$primary"
  wait "$primary"
  local status=$?
  primary=
  ((status == 0)) || fail "exit status $status after SIGTERM"

  case $expect in
    aside)
      local aside=("$home"/config/thrummer/settings.json.corrupt-*)
      [[ -f ${aside[0]} && ${#aside[@]} == 1 ]] || { fail "not set aside"; return; }
      [[ $(sha256sum <"${aside[0]}") == "$checksum" ]] || fail "the set-aside copy differs"
      grep -aqF "; kept it as ${aside[0]} and started with defaults" "$work/log" ||
        fail "no set-aside line"
      # Started with defaults, and nothing is written before a change.
      [[ ! -e $file ]] || fail "a new settings file was written without a change"
      ;;
    untouched)
      [[ $(identity "$file") == "$before" ]] || fail "changed: $before -> $(identity "$file")"
      compgen -G "$home/config/thrummer/settings.json.corrupt-*" >/dev/null && fail "something was set aside"
      grep -q "left it untouched and started with defaults" "$work/log" || fail "no refusal line"
      ;;
  esac
  ((failures == failuresBefore)) || return
  echo "JsonSettingsStore_app: $case ok ($((($(now) - start) / 1000000)) ms)"
}

make_nested() { nested "$1" "$2" "$3" >"$file"; }
make_bytes() { printf "$1" >"$file"; }
make_large() { { printf '{"padding": "'; head -c 2097152 /dev/zero | tr '\0' x; printf '"}'; } >"$file"; }
make_fifo() { mkfifo "$file"; }
make_link() { ln -s "$1" "$file"; }
make_directory() { mkdir "$file" && echo data >"$file/inside"; }
make_device_link() {
  # A node of our own stands in for /dev/null, which the old code replaced.
  mknod "$home/null-device" c 1 3 && ln -s "$home/null-device" "$file"
}

run_case deep-arrays-known-key aside make_nested bandGains '[' 50000
run_case deep-objects-known-key aside make_nested boostPercent '{' 50000
run_case deep-arrays-unknown-key aside make_nested other '[' 50000
run_case deep-objects-unknown-key aside make_nested other '{' 50000
run_case two-megabytes aside make_large
run_case invalid-utf8 aside make_bytes '{"presetName": "\xff\xfe"}'
run_case nul-bytes aside make_bytes '{"presetName": "a\0b"}'
run_case number-overflow aside make_bytes '{"boostPercent": 1e999}'
run_case fifo untouched make_fifo
run_case link-to-dev-zero untouched make_link /dev/zero
if ((EUID == 0)); then
  run_case link-to-device untouched make_device_link
else
  echo "JsonSettingsStore_app: link-to-device skipped (making a device node needs root)"
fi
run_case dangling-link untouched make_link "$work/nowhere/settings.json"
run_case directory untouched make_directory

((failures == 0)) || { echo "JsonSettingsStore_app: $failures case(s) failed" >&2; exit 1; }
echo "JsonSettingsStore_app: all cases ok"
