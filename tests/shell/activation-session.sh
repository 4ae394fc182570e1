#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Bus activation, inside a private sound-server session (ctest runs this
# through `scripts/pw-session run --`): on a private session bus of its own,
# whose configuration names a service directory holding the service file as
# an install writes it (packaging/service-file.cmake, with this build's
# program directory as the install's), a call to org.thrummer.Thrummer1
# starts Thrummer and is answered by it; the command line does not start it
# (it says none runs and exits 1).
set -uo pipefail
source "$(dirname "$0")/session-prologue.sh"
thrummer=$1 generator=$2
session_prologue activation-session
# (the activated instance is the bus's child: it is stopped, not reaped)
stop_at_exit activated daemon

[[ $(basename "$thrummer") == thrummer ]] || fail "the program must be called thrummer: $thrummer"
cmake -DCMAKE_INSTALL_PREFIX="$work" -DTHRUMMER_SERVICE_BINDIR="$(dirname "$thrummer")" \
  -DTHRUMMER_SERVICE_DATADIR="$work" -DTHRUMMER_SERVICE_WORKDIR="$work" -P "$generator" >/dev/null ||
  fail "could not write the service file"
mv "$work/dbus-1/services" "$work/services"
grep -qx 'Name=org.thrummer.Thrummer1' "$work/services/org.thrummer.Thrummer1.service" ||
  fail "the service file does not name org.thrummer.Thrummer1"
grep -qx "Exec=$thrummer" "$work/services/org.thrummer.Thrummer1.service" ||
  fail "the service file does not start $thrummer"
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# What the bus starts inherits the bus's environment.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus QT_QPA_PLATFORM=offscreen THRUMMER_LOG=none
dbus-daemon --nofork --nopidfile --config-file="$work/bus.conf" &
daemon=$!
for _ in $(seq 100); do [[ -S $work/bus ]] && break; sleep 0.05; done
[[ -S $work/bus ]] || fail "the private bus did not start"

owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.thrummer.Thrummer1 2>/dev/null |
    awk '{print $2}'
}
call() { # member [args...]: a call that may start the service
  dbus-send --session --print-reply=literal --reply-timeout=20000 --dest=org.thrummer.Thrummer1 \
    /org/thrummer/Thrummer1 "$@"
}

# The command line only asks: nothing starts.
"$thrummer" --status >/dev/null 2>"$work/err"
(($? == 1)) || fail "--status without an instance did not exit 1: $(cat "$work/err")"
[[ -z $(owner_pid) ]] || fail "--status started Thrummer"

for round in method property; do
  if [[ $round == method ]]; then
    out=$(call org.thrummer.Thrummer1.ListPresets) || fail "the activating call failed"
    grep -q 'Bass Boost' <<<"$out" || fail "ListPresets through activation said: $out"
  else
    call org.freedesktop.DBus.Properties.Set string:org.thrummer.Thrummer1 string:Enabled \
      variant:boolean:true >/dev/null || fail "Set Enabled through activation failed"
  fi
  activated=$(owner_pid)
  [[ -n $activated ]] || fail "$round: nobody owns the name after the call"
  [[ $(readlink "/proc/$activated/exe") == "$(readlink -f "$thrummer")" ]] ||
    fail "$round: the name's owner is $(readlink "/proc/$activated/exe")"
  "$thrummer" --status >"$work/status" 2>"$work/err" || fail "$round: --status: $(cat "$work/err")"
  if [[ $round == property ]]; then
    grep -qx 'enabled: true' "$work/status" || fail "the activating write was lost: $(cat "$work/status")"
    grep -qx 'running: true' "$work/status" || fail "processing did not start: $(cat "$work/status")"
  fi
  kill -TERM "$activated"
  for _ in $(seq 200); do [[ -z $(owner_pid) ]] && break; sleep 0.05; done
  [[ -z $(owner_pid) ]] || fail "$round: the activated instance did not quit"
  activated=
done
echo "activation-session: ok"
