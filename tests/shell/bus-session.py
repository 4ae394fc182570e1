#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The session-bus interface org.thrummer.Thrummer1 against the real program.

Runs inside a private sound-server session (scripts/pw-session run --) under
Xvfb (xvfb-run): a second client writes each property, reads it back, sees
the PropertiesChanged signal and finds the value in the settings file; every
bad value is refused with the interface's error and changes nothing; the
methods list, save and open the panel; a second launch opens the panel.
"""

import json
import math
import os
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

SERVICE = "org.thrummer.Thrummer1"
PATH = "/org/thrummer/Thrummer1"
INTERFACE = "org.thrummer.Thrummer1"
INVALID = "org.thrummer.Thrummer1.Error.InvalidArgument"

thrummer = sys.argv[1]
settings_path = os.path.join(os.environ["XDG_CONFIG_HOME"], "thrummer", "settings.json")
failures = []


def fail(text):
    failures.append(text)
    print("bus-session: " + text, file=sys.stderr)


def pump(seconds, until=lambda: False):
    """Runs the GLib loop (the signal handlers) until `until` or the time is up."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.01)
    return until()


def stored():
    try:
        with open(settings_path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def panel_visible():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Thrummer$"],
                           capture_output=True, text=True)
    return found.returncode == 0 and found.stdout.strip() != ""


def close_panel():
    """Escape on the panel, as the keyboard gives it."""
    for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Thrummer$"],
                                 capture_output=True, text=True).stdout.split():
        # No window manager under Xvfb: focus it directly, then the key
        # through XTEST as a keyboard gives it.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)
        subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
    return pump(5, lambda: not panel_visible())


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
environment = dict(os.environ, THRUMMER_LOG="none")
log = open(os.path.join(os.environ.get("TMPDIR", "/tmp"), "bus-session-%d.log" % os.getpid()), "w+")
primary = subprocess.Popen([thrummer], env=environment, stderr=log)


def owned():
    return bool(bus.name_has_owner(SERVICE))


try:
    if not pump(10, owned):
        fail("the instance never took the bus name")
        sys.exit(1)
    proxy = bus.get_object(SERVICE, PATH, introspect=False)
    properties = dbus.Interface(proxy, "org.freedesktop.DBus.Properties")
    methods = dbus.Interface(proxy, INTERFACE)

    seen = []
    bus.add_signal_receiver(lambda interface, changed, invalidated: seen.append(dict(changed)),
                            signal_name="PropertiesChanged",
                            dbus_interface="org.freedesktop.DBus.Properties", path=PATH)

    def saw(name, value):
        return any(name in changed and changed[name] == value for changed in seen)

    # The introspection data is the installed file's interface.
    xml = dbus.Interface(proxy, "org.freedesktop.DBus.Introspectable").Introspect()
    for member in ("Enabled", "BoostPercent", "EqualizerEnabled", "BandGains", "Preset",
                   "OutputDevice", "AppList", "AppListMode", "Status", "LastError", "LastErrorCode",
                   "PanelOpen", "OpenPanel", "ClosePanel", "ListPresets", "ListDevices",
                   "ListApplications", "SavePreset"):
        if 'name="%s"' % member not in xml:
            fail("Introspect lacks " + member)

    rock = [5.0, 4.0, 3.0, 1.0, -1.0, -1.0, 1.0, 3.0, 4.0, 4.0]
    ramp = [float(i) for i in range(-5, 5)]
    # property | value written | value read back | settings key | stored value
    table = [
        ("Enabled", dbus.Boolean(True), True, "enabled", True),
        ("BoostPercent", dbus.Double(150), 150.0, "boostPercent", 150.0),
        ("BoostPercent", dbus.Int32(87), 87.0, "boostPercent", 87.0),
        ("EqualizerEnabled", dbus.Boolean(True), True, "eqEnabled", True),
        ("BandGains", dbus.Array(ramp, signature="d"), ramp, "bandGains", ramp),
        ("Preset", dbus.String("rock"), "Rock", "presetName", "Rock"),
        ("Preset", dbus.String("Rock"), "Rock", "bandGains", rock),
        ("OutputDevice", dbus.String("headphones"), "headphones", "deviceMode", "pinned"),
        ("OutputDevice", dbus.String(""), "", "deviceMode", "followDefault"),
        ("OutputDevice", dbus.String(""), "", "pinnedDeviceUID", "headphones"),
        ("AppList", dbus.Array(["voicecall", "daw"], signature="s"), ["voicecall", "daw"],
         "appList", ["voicecall", "daw"]),
        ("AppList", dbus.Array(["daw", "reader"], signature="s"), ["daw", "reader"],
         "appList", ["daw", "reader"]),
        ("AppListMode", dbus.String("only"), "only", "appListMode", "only"),
        ("AppList", dbus.Array([], signature="s"), [], "appList", []),
        ("AppListMode", dbus.String("exclude"), "exclude", "appListMode", "exclude"),
        ("Enabled", dbus.Boolean(False), False, "enabled", False),
    ]
    for name, written, read, key, want in table:
        properties.Set(INTERFACE, name, written, signature="ssv")
        got = properties.Get(INTERFACE, name)
        if got != read:
            fail("%s: wrote %r, read %r" % (name, written, got))
        # (A repeated write announces nothing; the first one was seen.)
        if not pump(5, lambda: saw(name, read)):
            fail("%s = %r: no PropertiesChanged seen" % (name, read))
        if not pump(5, lambda: stored().get(key) == want):
            fail("%s: settings %s is %r, expected %r" % (name, key, stored().get(key), want))
    # Changes of the running state and the device show in Status.
    properties.Set(INTERFACE, "Enabled", dbus.Boolean(True), signature="ssv")
    if not pump(5, lambda: any("Status" in c and c["Status"][0] == "Active" for c in seen)):
        fail("Status never announced Active: %r" % seen[-3:])
    properties.Set(INTERFACE, "OutputDevice", dbus.String("headphones"), signature="ssv")
    if not pump(5, lambda: any("Status" in c and c["Status"][1] == "headphones" for c in seen)):
        fail("Status never announced the headphones")
    # The start succeeded: no error, in words or as a code.
    for name in ("LastError", "LastErrorCode"):
        if properties.Get(INTERFACE, name) != "":
            fail("%s is %r after a start" % (name, properties.Get(INTERFACE, name)))
    properties.Set(INTERFACE, "OutputDevice", dbus.String(""), signature="ssv")
    properties.Set(INTERFACE, "Enabled", dbus.Boolean(False), signature="ssv")
    pump(1)

    # Bad values: the error, a message naming what is valid, nothing changed.
    before = properties.GetAll(INTERFACE)
    before_file = stored()
    seen.clear()
    bad = [
        ("BoostPercent", dbus.Double(301), INVALID, "from 25 to 300"),
        ("BoostPercent", dbus.Double(24.9), INVALID, "from 25 to 300"),
        ("BoostPercent", dbus.Double(math.nan), INVALID, "from 25 to 300"),
        ("BoostPercent", dbus.Double(math.inf), INVALID, "from 25 to 300"),
        ("BoostPercent", dbus.String("150"), INVALID, "type d"),
        ("Enabled", dbus.String("yes"), INVALID, "type b"),
        ("Enabled", dbus.Int32(1), INVALID, "type b"),
        ("EqualizerEnabled", dbus.Double(1), INVALID, "type b"),
        ("BandGains", dbus.Array([0.0] * 9, signature="d"), INVALID, "ten gains from -12 to 12"),
        ("BandGains", dbus.Array([0.0] * 9 + [12.5], signature="d"), INVALID, "from -12 to 12"),
        ("BandGains", dbus.Array([0] * 10, signature="i"), INVALID, "type ad"),
        ("Preset", dbus.String("No Such Preset"), INVALID, "presets: Flat, Bass Boost"),
        ("Preset", dbus.String(""), INVALID, "presets: Flat"),
        ("OutputDevice", dbus.String("hdmi"), INVALID, "headphones (Headphones)"),
        ("Status", dbus.String("Active"), "org.freedesktop.DBus.Error.PropertyReadOnly", "read-only"),
        ("LastError", dbus.String(""), "org.freedesktop.DBus.Error.PropertyReadOnly", "read-only"),
        ("LastErrorCode", dbus.String(""), "org.freedesktop.DBus.Error.PropertyReadOnly",
         "read-only"),
        ("Volume", dbus.Double(1), "org.freedesktop.DBus.Error.UnknownProperty", "BoostPercent"),
        ("AppList", dbus.Array(["ok", ""], signature="s"), INVALID, "application's name"),
        ("AppList", dbus.Array(["bell\x07"], signature="s"), INVALID, "control characters"),
        ("AppList", dbus.Array(["x" * 257], signature="s"), INVALID, "at most 256 bytes"),
        ("AppList", dbus.Array(["a%d" % i for i in range(129)], signature="s"), INVALID,
         "at most 128 names"),
        ("AppList", dbus.String("voicecall"), INVALID, "type as"),
        ("AppListMode", dbus.String("all"), INVALID, "exclude or only"),
        ("AppListMode", dbus.String("Only"), INVALID, "exclude or only"),
    ]
    for name, value, error, text in bad:
        try:
            properties.Set(INTERFACE, name, value, signature="ssv")
            fail("%s = %r was accepted" % (name, value))
        except dbus.DBusException as e:
            if e.get_dbus_name() != error or text not in e.get_dbus_message():
                fail("%s = %r: %s: %s" % (name, value, e.get_dbus_name(), e.get_dbus_message()))
    for call, error, text in [
            (lambda: methods.SavePreset(""), INVALID, "Enter a name"),
            (lambda: methods.SavePreset("Rock"), INVALID, "\u201cRock\u201d is a built-in preset"),
            (lambda: methods.SavePreset("x" * 65), INVALID, "at most 64 characters"),
            (lambda: methods.Louder(), "org.freedesktop.DBus.Error.UnknownMethod", "OpenPanel()")]:
        try:
            call()
            fail("a bad call was accepted")
        except dbus.DBusException as e:
            if e.get_dbus_name() != error or text not in e.get_dbus_message():
                fail("bad call: %s: %s" % (e.get_dbus_name(), e.get_dbus_message()))
    pump(1)
    if properties.GetAll(INTERFACE) != before:
        fail("a refused write changed the state: %r" % properties.GetAll(INTERFACE))
    if stored() != before_file:
        fail("a refused write changed the settings file")
    if seen:
        fail("a refused write was announced: %r" % seen)

    # The methods. Nothing plays in this session.
    if list(methods.ListApplications()) != []:
        fail("ListApplications: %r" % list(methods.ListApplications()))
    devices = sorted((str(u), str(n)) for u, n in methods.ListDevices())
    if devices != [("headphones", "Headphones"), ("speakers", "Speakers")]:
        fail("ListDevices: %r" % devices)
    properties.Set(INTERFACE, "BandGains", dbus.Array(ramp, signature="d"), signature="ssv")
    methods.SavePreset("Late Night")
    presets = [str(p) for p in methods.ListPresets()]
    if presets[:3] != ["Flat", "Bass Boost", "Treble Boost"] or presets[-1] != "Late Night":
        fail("ListPresets: %r" % presets)
    if properties.Get(INTERFACE, "Preset") != "Late Night":
        fail("SavePreset did not make the preset current")
    if not pump(5, lambda: any(p.get("name") == "Late Night"
                               for p in stored().get("userPresets", []))):
        fail("SavePreset did not reach the settings file: %r" % stored().get("userPresets"))
    properties.Set(INTERFACE, "Preset", dbus.String("flat"), signature="ssv")
    properties.Set(INTERFACE, "Preset", dbus.String("late night"), signature="ssv")
    if list(properties.Get(INTERFACE, "BandGains")) != ramp:
        fail("applying the user preset by name")

    # OpenPanel: without a tray the panel opened as a window by itself after a
    # moment; closed, it comes back on the call, and on a second launch.
    if not pump(10, panel_visible):
        fail("the panel never opened as a window")
    # PanelOpen follows the panel, however it opens or closes, with its
    # signal; ClosePanel closes it.
    def panel_open():
        return bool(properties.Get(INTERFACE, "PanelOpen"))

    def announced(value, since):
        return any(changed.get("PanelOpen") == value for changed in seen[since:])
    if not panel_open():
        fail("PanelOpen is false with the panel open")
    since = len(seen)
    methods.ClosePanel()
    if not pump(5, lambda: not panel_visible()):
        fail("ClosePanel did not close the panel")
    if not pump(5, lambda: not panel_open() and announced(False, since)):
        fail("PanelOpen after ClosePanel: %r, signal seen: %r"
             % (panel_open(), announced(False, since)))
    methods.ClosePanel()  # closed already: nothing happens, no error
    try:
        properties.Set(INTERFACE, "PanelOpen", dbus.Boolean(True), signature="ssv")
        fail("PanelOpen took a write")
    except dbus.DBusException as error:
        if error.get_dbus_name() != "org.freedesktop.DBus.Error.PropertyReadOnly":
            fail("PanelOpen write: %s" % error.get_dbus_name())
    since = len(seen)
    methods.OpenPanel()
    if not pump(5, panel_visible):
        fail("OpenPanel after ClosePanel did not open the panel")
    if not pump(5, lambda: panel_open() and announced(True, since)):
        fail("PanelOpen after OpenPanel: %r, signal seen: %r"
             % (panel_open(), announced(True, since)))
    for way in ("OpenPanel", "a second launch"):
        if not close_panel():
            fail("Escape did not close the panel")
            break
        if way == "OpenPanel":
            methods.OpenPanel()
        else:
            second = subprocess.run([thrummer], env=environment, capture_output=True, timeout=20)
            if second.returncode != 0:
                fail("a second launch exited with %d: %s" % (second.returncode, second.stderr))
        if not pump(5, panel_visible):
            fail("%s did not open the panel" % way)
    if primary.poll() is not None:
        fail("the instance ended")

    primary.send_signal(signal.SIGTERM)
    if primary.wait(20) != 0:
        fail("SIGTERM: exit status %d" % primary.returncode)
    if owned():
        fail("the bus name outlived the instance")
finally:
    if primary.poll() is None:
        primary.kill()
        primary.wait()
    if failures:
        log.seek(0)
        print("--- the instance's log:\n" + log.read(), file=sys.stderr)

sys.exit(1 if failures else 0)
