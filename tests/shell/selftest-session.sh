#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# thrummer --selftest end to end, inside a private sound-server session
# (ctest runs this through `scripts/pw-session run --`).
#
#   selftest-session.sh THRUMMER tone        a tone plays: the engine runs,
#                                            hears it, and the exit status is 0
#   selftest-session.sh THRUMMER no-device   no output device: running=false
#                                            with the error, exit status 1
#   selftest-session.sh THRUMMER interrupted SIGTERM, SIGINT or SIGHUP before
#                                            the result: says so, exit status 1
#   selftest-session.sh THRUMMER german      the engine's and the self-test's
#                                            lines under a German locale are
#                                            those of the C locale, byte for byte
#   selftest-session.sh THRUMMER no-server   no PipeWire answers, or PulseAudio
#                                            has the applications' sound: the
#                                            error says which, exit status 1
set -uo pipefail
source "$(dirname "$0")/session-prologue.sh"
thrummer=$1
scenario=$2
session_prologue selftest-session
stop_at_exit player
fail_log=$work/log fail_log_title="thrummer's log"
session=$(dirname "$0")/../../scripts/pw-session
export QT_QPA_PLATFORM=offscreen THRUMMER_LOG=stderr

# A 440 Hz tone of SECONDS as another application's stream ($player), once
# the server lists it.
play_tone() { # seconds
  sox -n -r 48000 -c 2 "$work/tone.wav" synth "$1" sine 440 vol 0.25
  pw-play "$work/tone.wav" &
  player=$!
  for _ in $(seq 100); do
    pw-cli ls Node 2>/dev/null | grep -q 'pw-play' && break
    sleep 0.05
  done
}

case $scenario in
  tone)
    play_tone 30
    "$thrummer" --selftest 2>"$work/log"
    status=$?
    grep -qF 'SELFTEST: arming engine…' "$work/log" || fail "no arming line"
    grep -qF 'SELFTEST RESULT: running=true lastError=nil permissionDenied=false' \
      "$work/log" || fail "no result line with the engine running"
    line=$(grep -m1 'status @2s:' "$work/log") || fail "no status line"
    callbacks=$(sed -n 's/.*callbacks=\([0-9]*\).*/\1/p' <<<"$line")
    peak=$(sed -n 's/.*inputPeak=\([0-9.]*\).*/\1/p' <<<"$line")
    ((callbacks > 0)) || fail "no callbacks: $line"
    awk -v p="$peak" 'BEGIN { exit !(p > 0) }' || fail "the tone was not heard: $line"
    ((status == 0)) || fail "exit status $status, expected 0"
    ;;
  no-device)
    "$session" remove-sink speakers && "$session" remove-sink headphones || exit 2
    "$thrummer" --selftest 2>"$work/log"
    status=$?
    grep -qF 'SELFTEST RESULT: running=false lastError=No output device available. permissionDenied=false' \
      "$work/log" || fail "no result line for the missing device"
    ((status == 1)) || fail "exit status $status, expected 1"
    ;;
  no-server)
    # PulseAudio is simulated: a socket whose server process is named
    # pulseaudio (Debian's own cannot be installed beside pipewire-audio).
    # Debian's python3 itself, since a wrapper script would name it otherwise.
    ln -s /usr/bin/python3 "$work/pulseaudio"
    "$work/pulseaudio" -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
time.sleep(120)' "$work/pulse-native" &
    player=$!
    for _ in $(seq 100); do [[ -S $work/pulse-native ]] && break; sleep 0.05; done
    none="No PipeWire sound server is running: log out and back in, or run “systemctl --user start pipewire wireplumber”."
    pulse="PulseAudio is the sound server, but Thrummer needs PipeWire: install the pipewire-audio package (it replaces PulseAudio), then log out and back in."
    # what answers | the environment | the error
    while IFS='|' read -r what environment expected; do
      env $environment "$thrummer" --selftest 2>"$work/log"
      status=$?
      grep -qF "SELFTEST RESULT: running=false lastError=${!expected} permissionDenied=false" \
        "$work/log" || fail "$what: no result line saying so"
      grep -qF "start failed: ${!expected}" "$work/log" || fail "$what: not logged"
      ((status == 1)) || fail "$what: exit status $status, expected 1"
    done <<CASES
no server|PIPEWIRE_REMOTE=$work/no-pipewire PULSE_SERVER=unix:$work/no-pulse|none
PulseAudio alone|PIPEWIRE_REMOTE=$work/no-pipewire PULSE_SERVER=unix:$work/pulse-native|pulse
PulseAudio beside PipeWire|PULSE_SERVER=unix:$work/pulse-native|pulse
CASES
    ;;
  interrupted)
    for signal in TERM INT HUP; do
      "$thrummer" --selftest 2>"$work/log" &
      pid=$!
      for _ in $(seq 200); do
        grep -qF 'SELFTEST: arming engine…' "$work/log" && break
        sleep 0.02
      done
      kill -"$signal" "$pid"
      wait "$pid"
      status=$?
      grep -qF "SELFTEST: ended by SIG$signal before the result" "$work/log" ||
        fail "SIG$signal: no line saying the run was cut short"
      grep -qF 'SELFTEST RESULT:' "$work/log" && fail "SIG$signal: a result line after all"
      ((status == 1)) || fail "SIG$signal: exit status $status, expected 1"
    done
    ;;
  german)
    # A German locale writes 1,5 for 1.5; the log must not. Made privately
    # when the system has none installed.
    locale=de_DE.UTF-8
    if [[ $(LC_ALL=$locale locale decimal_point 2>/dev/null) != , ]]; then
      mkdir -p "$work/locale"
      localedef -i de_DE -f UTF-8 "$work/locale/$locale" >/dev/null 2>&1 ||
        [[ -d $work/locale/$locale ]] || fail "localedef could not make $locale"
      export LOCPATH=$work/locale
    fi
    [[ $(LC_ALL=$locale locale decimal_point 2>/dev/null) == , ]] ||
      fail "$locale does not write a decimal comma"
    play_tone 60
    # The lines that depend only on the set-up are compared with a run in the
    # C locale; the status line's counters differ between runs, so its shape
    # is checked instead.
    LC_ALL=C LANG=C "$thrummer" --selftest 2>"$work/log.c" || fail "the C-locale run failed"
    LC_ALL=$locale LANG=$locale "$thrummer" --selftest 2>"$work/log" || fail "the German run failed"
    for pattern in '^\[[^]]*:engine\] start: ' '^\[[^]]*:engine\] IO first callback: ' \
                   '^\[[^]]*:engine\] SELFTEST: arming' '^\[[^]]*:engine\] SELFTEST RESULT: '; do
      c=$(grep -m1 -E "$pattern" "$work/log.c") || fail "no line /$pattern/ in the C-locale run"
      de=$(grep -m1 -E "$pattern" "$work/log") || fail "no line /$pattern/ in the German run"
      [[ $de == "$c" ]] || fail "the German line differs: '$de' instead of '$c'"
    done
    grep -m1 -E 'start: outputUID=speakers tapFmt sr=48000\.000000 ' "$work/log" >/dev/null ||
      fail "the start line does not read sr=48000.000000"
    grep -m1 -E '\] status @2s: running=true callbacks=[0-9]+ lastInFrames=[0-9]+ lastOutFrames=[0-9]+ inputPeak=[0-9]+\.[0-9]{6} gain=1\.000000$' \
      "$work/log" >/dev/null || fail "the status line is not in the C locale's form"
    ;;
  *)
    echo "selftest-session: unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "selftest-session: $scenario ok"
