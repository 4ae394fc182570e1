#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program as a user meets it, inside a private sound-server session
# (ctest runs this through `scripts/pw-session run --`): --help and --version,
# a second launch handing over to the first over the session bus, a
# self-test refused while an instance runs, SIGTERM and SIGHUP ending an
# instance cleanly and giving the bus name up, and a launch in the moment a
# processing instance stops starting once it has gone.
set -uo pipefail
source "$(dirname "$0")/session-prologue.sh"
thrummer=$1
session_prologue instance-session
stop_at_exit primary
export QT_QPA_PLATFORM=offscreen THRUMMER_LOG=none

"$thrummer" --help >"$work/help" || fail "--help failed"
# The self-test's argument counts after the end of the options too.
"$thrummer" -- --selftest --bogus 2>/dev/null
(($? == 2)) || fail "-- --selftest --bogus was not refused"
grep -q -- '--selftest' "$work/help" || fail "--help does not name --selftest"
[[ $("$thrummer" --version) == "thrummer "* ]] || fail "--version"

"$thrummer" 2>"$work/primary.log" &
primary=$!
wait_bus_name "$primary" "$work/primary.log"

"$thrummer" 2>"$work/second.log"
status=$?
((status == 0)) || fail "a second launch exited with $status: $(cat "$work/second.log")"
kill -0 "$primary" 2>/dev/null || fail "the first instance did not survive the hand-over"

"$thrummer" --selftest 2>"$work/selftest.log"
status=$?
((status == 2)) || fail "a self-test beside a running instance exited with $status"
grep -q 'already running' "$work/selftest.log" || fail "the refused self-test did not say why"

kill -TERM "$primary"
wait "$primary"
status=$?
primary=
((status == 0)) || fail "SIGTERM: the first instance exited with $status"
bus_name_owned && fail "the bus name outlived its instance"

# A closed terminal is an orderly quit, not a crash.
"$thrummer" 2>"$work/hup.log" &
primary=$!
wait_bus_name "$primary" "$work/hup.log"
kill -HUP "$primary"
wait "$primary"
status=$?
primary=
((status == 0)) || fail "SIGHUP: the instance exited with $status"
bus_name_owned && fail "SIGHUP: the bus name outlived its instance"

# Relaunched the moment a processing instance is told to stop: the new one
# waits for the old one to finish and then runs normally.
THRUMMER_LOG=stderr "$thrummer" --selftest 2>"$work/stopping.log" &
primary=$!
wait_bus_name "$primary" "$work/stopping.log"
for _ in $(seq 200); do
  grep -q 'SELFTEST: arming' "$work/stopping.log" && break
  sleep 0.05
done
sleep 0.5
kill -TERM "$primary"
THRUMMER_LOG=stderr "$thrummer" --selftest 2>"$work/relaunch.log"
status=$?
wait "$primary"
primary=
((status == 0)) || fail "a launch during stop exited with $status: $(cat "$work/relaunch.log")"
grep -qF 'SELFTEST RESULT: running=true' "$work/relaunch.log" ||
  fail "the relaunched self-test did not run: $(cat "$work/relaunch.log")"
echo "instance-session: ok"
