#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The panel as a screen reader reads it, over AT-SPI.

Starts the panel host, finds it on the accessibility bus, and prints one table
of its controls (role, name, states, value) before and after changes made the
way assistive technology makes them: the actions of the controls themselves.
Checks each row against what a screen-reader user needs. Exit status 0 when
everything holds.

    read_tree.py PANEL-HOST [THRUMMER]

With THRUMMER, also the program itself: a second launch opens the running
instance's panel in its popover window, and that window is in the tree too
(a Qt::Popup window would not be).
"""
import json
import os
import subprocess
import sys
import time

import pyatspi

HOST = sys.argv[1]
PROGRAM = sys.argv[2] if len(sys.argv) > 2 else None
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def wait_for(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    failures.append("timed out waiting for " + what)
    return None


def application(name="thrummer-panel-host"):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name and app.childCount > 0:
            return app
    return None


def check_program():
    """The tray program's own popover, opened by a second launch."""
    program = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        socket_ready = wait_for(lambda: subprocess.run([PROGRAM, "--status"], capture_output=True).returncode == 0,
                                "the program to answer")
        if not socket_ready:
            return
        subprocess.run([PROGRAM], check=False, timeout=10)
        app = wait_for(lambda: application("thrummer"), "the program's panel on the accessibility bus")
        if not app:
            return
        wanted = [("check box", "Processing"), ("slider", "Boost"), ("check box", "Equalizer"),
                  ("check box", "Launch at login")]
        found = wait_for(lambda: (lambda r: r if all(any(x["role"] == role and x["name"] == name for x in r)
                                                        for role, name in wanted) else None)(rows(app)),
                         "the program's controls")
        if not found:
            return
        table("The program's popover, opened by a second launch", [r for r in found if r["role"] != "label"])
        # The equaliser starts off: what it locks is out of the tree.
        check(not any(r["name"] in ("Preset", "Bands") for r in found),
              "the preset picker or Bands is in the tree with the equaliser off")
        do(named(found, "check box", "Equalizer"), "Toggle", "Press")
        wait_for(lambda: quietly(rows(app), "push button", "Bands"), "Bands with the equaliser on")
        # Press on Bands unfolds them.
        do(named(rows(app), "push button", "Bands"), "Press")
        wait_for(lambda: all(any(r["name"] == band and "showing" in r["states"] for r in rows(app))
                             for band in BANDS), "the program's band sliders to unfold")
        # A value set through the value interface reaches the model, the
        # settings file and the readout.
        named(rows(app), "slider", "Boost")["acc"].queryValue().currentValue = 150
        status = wait_for(lambda: (lambda out: out if "boostPercent: 150\n" in out else None)(
            subprocess.run([PROGRAM, "--status"], capture_output=True, text=True).stdout),
            "--status to say boostPercent: 150")
        settings = os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config"),
                                "thrummer", "settings.json")
        stored = wait_for(lambda: os.path.exists(settings) and json.load(open(settings)).get("boostPercent") == 150,
                          "the settings file to hold boostPercent 150")
        check(bool(status and stored), "the program's boost did not follow the value interface")
        wait_for(lambda: quietly(rows(app), "label", "150%  (+3.5 dB)"), "the program's readout to say 150%")
        table("The program after Equalizer, Bands and Boost = 150 through AT-SPI",
              [r for r in rows(app) if r["role"] != "label" or r["name"].startswith("150%")])
    finally:
        program.terminate()
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


STATES = [
    ("checked", pyatspi.STATE_CHECKED),
    ("checkable", pyatspi.STATE_CHECKABLE),
    ("focusable", pyatspi.STATE_FOCUSABLE),
    ("enabled", pyatspi.STATE_ENABLED),
    ("showing", pyatspi.STATE_SHOWING),
]
SKIPPED_ROLES = {"frame", "window", "filler", "panel", "application", "unknown"}


def value_of(acc):
    try:
        value = acc.queryValue()
    except NotImplementedError:
        return ""
    text = "%g [%g..%g]" % (value.currentValue, value.minimumValue, value.maximumValue)
    if value.minimumIncrement:
        text += " step %g" % value.minimumIncrement
    return text


def rows(app, fresh=True):
    """Every object below `app`. `fresh` reads past the client's cache, which
    only Qt's change events keep up to date."""
    found = []
    if fresh:
        app.clear_cache()

    def walk(acc, depth=0):
        if acc is None or depth > 40:
            return
        role = acc.getRoleName()
        if role not in SKIPPED_ROLES:
            states = acc.getState()
            found.append({
                "acc": acc,
                "role": role,
                "name": acc.name,
                "states": [word for word, state in STATES if states.contains(state)],
                "value": value_of(acc),
                "description": acc.description,
            })
        for child in acc:
            walk(child, depth + 1)

    walk(app)
    return found


def table(title, found):
    print("\n" + title)
    print("| role | name | states | value | description |")
    print("|---|---|---|---|---|")
    for row in found:
        print("| %s | %s | %s | %s | %s |" % (row["role"], row["name"], ", ".join(row["states"]),
                                            row["value"], row["description"]))


def quietly(found, role, name):
    """The one row with `role` and `name`, or None, for waiting on."""
    matches = [row for row in found if row["role"] == role and row["name"] == name]
    return matches[0] if len(matches) == 1 else None


def named(found, role, name):
    matches = [row for row in found if row["role"] == role and row["name"] == name]
    check(len(matches) == 1, "expected one %s named %r, found %d" % (role, name, len(matches)))
    return matches[0] if matches else None


def do(row, *names):
    """Runs the first of `names` that the object offers as an action."""
    action = row["acc"].queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for wanted in names:
        if wanted in offered:
            action.doAction(offered.index(wanted))
            return
    failures.append("%s %r offers no %s action (it offers %s)" % (row["role"], row["name"],
                                                                  "/".join(names), offered))


BANDS = ["31 Hz", "62 Hz", "125 Hz", "250 Hz", "500 Hz",
         "1 kHz", "2 kHz", "4 kHz", "8 kHz", "16 kHz"]


def expect_before(found):
    for name, checked in (("Processing", False), ("Equalizer", True), ("Launch at login", False)):
        row = named(found, "check box", name)
        if row:
            check(("checked" in row["states"]) == checked, "%r checked should be %s" % (name, checked))
            check("focusable" in row["states"], "%r is not focusable" % name)
    boost = named(found, "slider", "Boost")
    if boost:
        check(boost["value"] == "100 [25..300] step 1", "Boost value: %r" % boost["value"])
        check(boost["description"] == "100 % (0 dB)", "Boost says %r" % boost["description"])
    for band in BANDS:
        row = named(found, "slider", band)
        if row:
            # Continuous (a drag does not snap); keys and actions step by 0.5.
            check(row["value"] == "0 [-12..12]", "%s value: %r" % (band, row["value"]))
            check(row["description"] == "0 dB", "%s says %r" % (band, row["description"]))
    sliders = [row for row in found if row["role"] == "slider"]
    check(len(sliders) == 11, "expected 11 sliders (boost and ten bands), found %d" % len(sliders))
    for label in ("31", "62", "1k", "16k", "25%", "300%", "Output", "Preset", "100%",
                  "Quit Thrummer", "Thrummer", "Launch at login"):
        check(not any(row["name"] == label and row["role"] not in ("push button", "check box", "heading")
                      for row in found),
              "the label %r is read on its own besides its control" % label)
    device = named(found, "push button", "Output device")
    if device:
        check(device["description"] == "Follow system default", "device picker says %r" % device["description"])
    preset = named(found, "push button", "Preset")
    if preset:
        check(preset["description"] == "Flat", "preset picker says %r" % preset["description"])
        check("enabled" in preset["states"], "the preset picker is not enabled")
    bands = named(found, "push button", "Bands")
    if bands:
        check(bands["description"] == "expanded", "Bands says %r" % bands["description"])
    for name in ("Reset boost to 100%", "Quit Thrummer", "Open the Thrummer web site"):
        named(found, "push button", name)
    # Hidden rows are not in the tree: the permission banner (with its
    # button), the tray hint, the error line, the meter while nothing runs.
    for name in ("Audio recording permission needed", "Open Privacy Settings", "Output level"):
        check(not any(row["name"] == name for row in found), "the hidden %r is in the tree" % name)
    check(not any(row["role"] == "alert" for row in found), "an alert is in the tree with nothing wrong")
    if boost:
        offered = actions(boost)
        check(len(offered) == len(set(offered)), "Boost lists its actions twice: %s" % offered)
    for name in ("Thrummer", "Boost", "Equalizer"):
        named(found, "heading", name)
    named(found, "label", "Status: Idle")
    # What the panel shows as text is read as text.
    for text in ("Built-in Speakers", "100%  (+0.0 dB)", "ver. 0.1.0"):
        named(found, "label", text)


def actions(row):
    action = row["acc"].queryAction()
    return [action.getName(i) for i in range(action.nActions)]


def ask(host, command):
    """Sends a line to the host; returns the line it printed before "done"."""
    host.stdin.write(command + "\n")
    host.stdin.flush()
    answer = ""
    while True:
        line = host.stdout.readline().strip()
        if line == "done " + command or not line:
            return answer
        answer = line


def main():
    host = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = host.stdout.readline().strip()
        check(line == "ready", "the host said %r" % line)
        app = wait_for(application, "the panel on the accessibility bus")
        if not app:
            return finish()
        # The tree is complete once the last control is there.
        wait_for(lambda: any(r["name"] == "16 kHz" for r in rows(app)), "the band sliders")
        before = rows(app)
        table("Before: processing off, equaliser on, Flat, bands unfolded", before)
        expect_before(before)

        # Changes as assistive technology makes them.
        do(named(before, "check box", "Processing"), "Toggle", "Press")
        wait_for(lambda: "checked" in named(rows(app), "check box", "Processing")["states"],
                 "Processing to read checked")
        # A value set through the value interface goes to the model: the
        # readout, the description and the settings follow, not just the knob.
        named(before, "slider", "Boost")["acc"].queryValue().currentValue = 150
        wait_for(lambda: ask(host, "state").endswith("boost=150 eq=1 stored=150"),
                 "the model and the settings to hold boost 150")
        wait_for(lambda: any(r["name"] == "150%  (+3.5 dB)" for r in rows(app)), "the readout to say 150%")
        do(named(rows(app), "slider", "Boost"), "Increase")
        wait_for(lambda: named(rows(app), "slider", "Boost")["value"].startswith("151 "),
                 "Boost to read 151")
        band = named(rows(app), "slider", "1 kHz")
        band["acc"].queryValue().currentValue = 3.3
        wait_for(lambda: (quietly(rows(app), "slider", "1 kHz") or {}).get("description") == "+3.3 dB",
                 "1 kHz to say +3.3 dB")
        do(named(before, "slider", "250 Hz"), "Decrease")
        wait_for(lambda: named(rows(app), "slider", "250 Hz")["value"].startswith("-0.5 "),
                 "250 Hz to read -0.5")
        do(named(before, "check box", "Equalizer"), "Toggle", "Press")
        wait_for(lambda: "checked" not in named(rows(app), "check box", "Equalizer")["states"],
                 "Equalizer to read not checked")
        model = ask(host, "state")
        print("\nThe model behind the panel: " + model)
        check(model == "state enabled=1 running=1 boost=151 eq=0 stored=151", "the model is %r" % model)
        after = rows(app)
        table("After: Processing on, Boost set to 150 and increased, 1 kHz set, 250 Hz decreased, "
              "Equalizer off", after)
        boost = named(after, "slider", "Boost")
        check(boost and boost["description"] == "151 % (+3.6 dB)", "Boost now says %r" % (boost and boost["description"]))
        named(after, "label", "Status: Active")
        # The meter while processing runs: a progress bar whose description
        # carries the level (the host plays nothing).
        meter = named(after, "progress bar", "Output level")
        check(meter and meter["description"] == "Silent", "the meter says %r" % (meter and meter["description"]))
        ask(host, "play")
        wait_for(lambda: (quietly(rows(app), "progress bar", "Output level") or {}).get("description") == "-6 dB",
                 "the meter to say -6 dB while the output plays at -6 dBFS")
        # Qt 6.4 reports no disabled state for a Qt Quick item: what the
        # switch locks leaves the tree, and the switch says so.
        for name in ["Preset", "Bands"] + BANDS:
            check(not any(r["name"] == name for r in after), "%r is in the tree with the equaliser off" % name)
        switch = named(after, "check box", "Equalizer")
        check(switch and switch["description"] == "Preset and bands unavailable",
              "the equaliser switch says %r" % (switch and switch["description"]))
        do(switch, "Toggle", "Press")
        wait_for(lambda: quietly(rows(app), "push button", "Bands"), "Bands back with the equaliser on")
        # Press on Bands folds and unfolds them, as Return does.
        do(named(rows(app), "push button", "Bands"), "Press")
        wait_for(lambda: named(rows(app), "push button", "Bands")["description"] == "collapsed",
                 "Bands to fold")
        check(not any("showing" in r["states"] for r in rows(app) if r["name"] in BANDS),
              "band sliders still showing after folding")
        do(named(rows(app), "push button", "Bands"), "Press")
        wait_for(lambda: all("showing" in r["states"] for r in rows(app) if r["name"] in BANDS),
                 "the band sliders to show again")

        # An error: every device goes away while processing is on. The error
        # line appears as an alert, which screen readers announce.
        ask(host, "unplug")
        do(named(after, "check box", "Processing"), "Toggle", "Press")
        do(named(after, "check box", "Processing"), "Toggle", "Press")
        alert = wait_for(lambda: [r for r in rows(app) if r["role"] == "alert" and "showing" in r["states"]],
                         "the error line as an alert")
        if alert:
            table("After unplugging every device and switching on", alert)
            check(alert[0]["name"] == "No output device available.", "the alert says %r" % alert[0]["name"])
    finally:
        host.stdin.close()
        try:
            host.wait(timeout=10)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
    if PROGRAM:
        check_program()
    return finish()


def finish():
    for failure in failures:
        print("a11y: " + failure, file=sys.stderr)
    print("\na11y: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
