#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The options that control a running Thrummer (--on, --off, --toggle, --boost,
# --preset, --eq, --device, --status, --list-devices, --list-presets, the
# application list's --app-list-add, --app-list-remove, --app-list-mode and
# --list-applications) over the session bus, against the real program inside a
# private sound-server session (ctest runs this through
# `scripts/pw-session run --`): each changes the state, shows in --status and
# reaches the settings file; without an instance they exit 1, bad values
# exit 2 naming what is valid.
set -uo pipefail
source "$(dirname "$0")/session-prologue.sh"
thrummer=$1
session_prologue remote-session
stop_at_exit player primary
fail_log=$work/primary.log fail_log_title="the instance's log"
export QT_QPA_PLATFORM=offscreen THRUMMER_LOG=none
settings=$XDG_CONFIG_HOME/thrummer/settings.json

# status KEY: the value --status prints for KEY.
status_of() {
  "$thrummer" --status 2>>"$work/errors" | sed -n "s/^$1: //p"
}
# stored KEY: the settings file's value for KEY, as JSON.
stored() {
  /usr/bin/python3 -c 'import json,sys
try: print(json.dumps(json.load(open(sys.argv[1])).get(sys.argv[2])))
except Exception: print("<unreadable>")' "$settings" "$1"
}
# expect_stored KEY JSON: the file says so within five seconds (it is written
# from the instance's main loop).
expect_stored() {
  for _ in $(seq 100); do
    [[ $(stored "$1") == "$2" ]] && return 0
    sleep 0.05
  done
  fail "settings: $1 is $(stored "$1"), expected $2"
}
# expect_refusal STATUS TEXT ARGS...: exits with STATUS and says TEXT.
expect_refusal() {
  local want=$1 text=$2
  shift 2
  "$thrummer" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  ((got == want)) || fail "thrummer $* exited with $got, expected $want: $(cat "$work/err")"
  grep -qF -- "$text" "$work/err" || fail "thrummer $* said: $(cat "$work/err"); expected: $text"
}

# No instance yet: the options say so; bad values are refused all the same.
expect_refusal 1 "not running" --status
expect_refusal 1 "not running" --on
expect_refusal 2 "from 25 to 300" --boost 301
expect_refusal 2 "on or off" --eq maybe
expect_refusal 2 "unknown option --bogus" --bogus
expect_refusal 2 "takes an application's name" --app-list-add ""
expect_refusal 2 "without control characters" --app-list-add $'bell\a'
expect_refusal 2 "at most 256 bytes" --app-list-remove "$(printf 'x%.0s' $(seq 257))"
expect_refusal 2 "exclude or only" --app-list-mode everything

"$thrummer" 2>"$work/primary.log" &
primary=$!
wait_bus_name "$primary" "$work/primary.log"

# option(s) | --status key | shown value | settings key | stored JSON
while IFS='|' read -r options key shown store json; do
  read -r -a args <<<"$options"
  "$thrummer" "${args[@]//_/ }" 2>"$work/err" || fail "thrummer $options: $(cat "$work/err")"
  [[ $(status_of "$key") == "$shown" ]] || fail "after $options: $key is '$(status_of "$key")', expected '$shown'"
  expect_stored "$store" "$json"
done <<'TABLE'
--on|enabled|true|enabled|true
--on|running|true|enabled|true
--boost 150|boostPercent|150|boostPercent|150.0
--boost 87.5%|boostPercent|87.5|boostPercent|87.5
--eq on|eqEnabled|true|eqEnabled|true
--preset Bass_Boost|presetName|Bass Boost|presetName|"Bass Boost"
--preset rOCK|presetName|Rock|presetName|"Rock"
--device headphones|device|headphones|deviceMode|"pinned"
--device headphones|output|headphones (Headphones)|pinnedDeviceUID|"headphones"
--device default|device|default|deviceMode|"followDefault"
--device default|output|speakers (Speakers)|pinnedDeviceUID|"headphones"
--toggle|enabled|false|enabled|false
--toggle|enabled|true|enabled|true
--eq off|eqEnabled|false|eqEnabled|false
--off|running|false|enabled|false
TABLE

# Several at once act in order; --status comes last wherever it stands.
"$thrummer" --status --on --boost 120 --boost 90 >"$work/out" 2>"$work/err" || fail "combined: $(cat "$work/err")"
grep -qx 'enabled: true' "$work/out" || fail "combined: $(cat "$work/out")"
grep -qx 'boostPercent: 90' "$work/out" || fail "combined: $(cat "$work/out")"
[[ $(grep -c ': ' "$work/out") -ge 9 ]] || fail "--status printed: $(cat "$work/out")"

# The lists: presets in the panel's order, devices with the one playing marked.
"$thrummer" --list-presets >"$work/out" 2>"$work/err" || fail "--list-presets: $(cat "$work/err")"
[[ $(head -3 "$work/out" | tr '\n' ,) == "Flat,Bass Boost,Treble Boost," ]] || fail "--list-presets: $(cat "$work/out")"
"$thrummer" --list-devices >"$work/out" 2>"$work/err" || fail "--list-devices: $(cat "$work/err")"
grep -qxP '\* speakers\tSpeakers' "$work/out" || fail "--list-devices: $(cat "$work/out")"
grep -qxP '  headphones\tHeadphones' "$work/out" || fail "--list-devices: $(cat "$work/out")"
"$thrummer" --device headphones --list-devices >"$work/out" 2>"$work/err"
grep -qxP '\* headphones\tHeadphones' "$work/out" || fail "--list-devices after a pin: $(cat "$work/out")"
"$thrummer" --device default

# Whatever the locale, numbers are written with a point.
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "$thrummer" --boost 87.5 --status >"$work/out" 2>"$work/err" ||
  fail "--boost 87.5 in German: $(cat "$work/err")"
grep -qx 'boostPercent: 87.5' "$work/out" || fail "--status in German: $(cat "$work/out")"

# Names only the instance knows: refused with the valid ones, nothing changed.
before=$("$thrummer" --status)
expect_refusal 2 'presets: Flat, Bass Boost, Treble Boost' --preset "No Such Preset"
expect_refusal 2 'devices: ' --device no-such-sink
expect_refusal 2 'headphones (Headphones)' --device no-such-sink
expect_refusal 2 "from 25 to 300" --boost 10
[[ $("$thrummer" --status) == "$before" ]] || fail "a refused request changed the state"
# An error stops what follows it.
expect_refusal 2 "unknown preset" --preset Nope --off
[[ $(status_of enabled) == true ]] || fail "a request after a refused one ran"

# The application list, with a real player of "voicecall" (known by its
# program's name, as the Pulse bridge's streams carry it): while processing it
# is on the tap; listed, it plays on its own sink again at once.
# linked_to NODE PREFIX: NODE's output is linked to a node named PREFIX*.
linked_to() {
  pw-link -l 2>/dev/null | awk -v node="$1:" -v peer="$2" '
    /^[^ ]/ { inside = index($0, node) == 1; next }
    inside && /\|->/ { sub(/.*\|-> */, ""); if (index($0, peer) == 1) found = 1 }
    END { exit !found }'
}
# await WHAT COMMAND...: COMMAND succeeds within five seconds.
await() {
  local what=$1
  shift
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.05
  done
  fail "$what: $(pw-link -l 2>/dev/null | tr '\n' ' ')"
}
/usr/bin/python3 -c 'import math, struct, sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * i / 48000)))
                       for i in range(48000 * 30)))' "$work/tone.wav"
"$thrummer" --off
pw-play -P '{ application.process.binary=voicecall node.name=voicecall-stream }' "$work/tone.wav" &
player=$!
await "the player never played" linked_to voicecall-stream speakers
"$thrummer" --list-applications >"$work/out" 2>"$work/err" || fail "--list-applications: $(cat "$work/err")"
grep -qx voicecall "$work/out" || fail "--list-applications: $(cat "$work/out")"
"$thrummer" --on
await "processing did not take the player" linked_to voicecall-stream thrummer.tap
# option(s) | where the player plays | stored appList | stored appListMode
while IFS='|' read -r options where list mode; do
  read -r -a args <<<"$options"
  "$thrummer" "${args[@]}" 2>"$work/err" || fail "thrummer $options: $(cat "$work/err")"
  await "after $options the player is not on $where" linked_to voicecall-stream "$where"
  expect_stored appList "$list"
  expect_stored appListMode "$mode"
done <<'TABLE'
--app-list-add voicecall|speakers|["voicecall"]|null
--app-list-add voicecall|speakers|["voicecall"]|null
--app-list-mode only|thrummer.tap|["voicecall"]|"only"
--app-list-add later-app|thrummer.tap|["voicecall", "later-app"]|"only"
--app-list-remove voicecall|speakers|["later-app"]|"only"
--app-list-remove not-listed|speakers|["later-app"]|"only"
--app-list-mode exclude|thrummer.tap|["later-app"]|"exclude"
TABLE
linked_to voicecall-stream speakers && fail "the player plays on the tap and its own sink at once"
"$thrummer" --off
await "the player is not back on its sink after --off" linked_to voicecall-stream speakers
kill "$player"
wait "$player" 2>/dev/null
player=

kill -TERM "$primary"
wait "$primary"
primary=
expect_refusal 1 "not running" --toggle
echo "remote-session: ok"
