#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Floods of the channel that carries remote control, against the real program.

Inside a private sound-server session (scripts/pw-session run --), on a
private bus daemon with the system's own session-bus configuration (its
limits are the ones users have), Thrummer runs at the usual soft limit of
1024 descriptors. Each row floods the bus: 1000 and 20 000 connections held
open, slow clients that never finish a message, a client that sends 10 MB of
requests to Thrummer and never reads a reply, and a burst of calls answered
as fast as they come. After each, `thrummer --status` answers within 5 s and
Thrummer's resident memory stays within 40 MB of what it was at the start.
While 20 000 connections are held the bus itself has no descriptor left and
lets no new client in (the command line's own connection waits for it), so
only the time after they close is held to the bound. The figures are
printed.
"""

import multiprocessing
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

thrummer = sys.argv[1]
failures = []
RSS_ALLOWANCE_KB = 40 * 1024


def fail(text):
    failures.append(text)
    print("flood-session: " + text, file=sys.stderr)


# --- a minimal D-Bus client on a raw socket, which reads only when told -----

def pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


def string(text):
    raw = text.encode()
    return struct.pack("<I", len(raw)) + raw + b"\0"


def method_call(serial, destination, path, interface, member, signature="", body=b""):
    fields = []
    for code, kind, value in ((1, "o", path), (2, "s", interface), (3, "s", member),
                              (6, "s", destination)) + (((8, "g", signature),) if signature else ()):
        encoded = (struct.pack("<B", len(value)) + value.encode() + b"\0") if kind == "g" \
            else string(value)
        fields.append(pad(struct.pack("<BB", code, 1) + kind.encode() + b"\0" + encoded, 1))
    array = b""
    for field in fields:
        array = pad(array, 8) + field
    header = struct.pack("<cBBBII", b"l", 1, 0, 1, len(body), serial) + struct.pack("<I", len(array))
    return pad(header + array, 8) + body


def connect(address, authenticate=True):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # A bus out of descriptors leaves a connection in its backlog unanswered.
    client.settimeout(5)
    client.connect(address)
    if authenticate:
        client.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        reply = b""
        while not reply.endswith(b"\r\n"):
            reply += client.recv(256)
        if not reply.startswith(b"OK"):
            raise RuntimeError("the bus refused us: %r" % reply)
        client.sendall(b"BEGIN\r\n" + method_call(1, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "Hello"))
    client.settimeout(None)
    return client


def get_boost(serial):
    body = string("org.thrummer.Thrummer1")
    body = pad(body, 4) + string("BoostPercent")
    return method_call(serial, "org.thrummer.Thrummer1", "/org/thrummer/Thrummer1",
                       "org.freedesktop.DBus.Properties", "Get", "ss", body)


def hold(address, count, authenticate, ready, release):
    """A child process: opens `count` connections and keeps them until told."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held, refused = [], 0
    for _ in range(count):
        try:
            held.append(connect(address, authenticate))
        except (OSError, RuntimeError):
            refused += 1
            if refused > 20:
                break  # the bus is full: more would only wait for time-outs
    ready.put((len(held), refused))
    release.get()
    for client in held:
        client.close()


def flood_connections(address, total, authenticate):
    per_child = 900
    ready, release = multiprocessing.Queue(), multiprocessing.Queue()
    children = []
    for start in range(0, total, per_child):
        child = multiprocessing.Process(target=hold, args=(address, min(per_child, total - start),
                                                           authenticate, ready, release),
                                        daemon=True)
        child.start()
        children.append(child)
    opened = refused = 0
    for _ in children:
        got, lost = ready.get(timeout=300)
        opened += got
        refused += lost
    return children, release, opened, refused


def end_flood(children, release):
    for _ in children:
        release.put(None)
    for child in children:
        child.join(60)


# --- the session --------------------------------------------------------------

work = tempfile.mkdtemp()
address = os.path.join(work, "bus")


def raise_fd_limit():
    # What a session bus started by the service manager has: as many
    # descriptors as the hard limit allows (it tries for 65536 itself).
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile",
                           "--config-file=/usr/share/dbus-1/session.conf",
                           "--address=unix:path=" + address],
                          preexec_fn=raise_fd_limit)
primary = None


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def status_answers(timeout=60):
    started = time.monotonic()
    try:
        result = subprocess.run([thrummer, "--status"], env=environment, capture_output=True,
                                text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return False, time.monotonic() - started
    return result.returncode == 0 and "boostPercent: " in result.stdout, time.monotonic() - started


try:
    for _ in range(100):
        if os.path.exists(address):
            break
        time.sleep(0.05)
    environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + address,
                       QT_QPA_PLATFORM="offscreen", THRUMMER_LOG="none")

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    primary = subprocess.Popen([thrummer], env=environment, preexec_fn=limit,
                               stderr=subprocess.DEVNULL)
    for _ in range(200):
        if status_answers()[0]:
            break
        time.sleep(0.05)
    subprocess.run([thrummer, "--on"], env=environment, check=True)
    time.sleep(1)
    baseline = rss_kb(primary.pid)
    print("flood-session: Thrummer at start: %d kB resident, %d descriptors"
          % (baseline, open_fds(primary.pid)))

    def after(row, detail=""):
        answered, seconds = status_answers()
        resident = rss_kb(primary.pid)
        print("flood-session: %-44s --status %s in %.2f s; %d kB resident (%+d), %d fds%s"
              % (row, "answered" if answered else "FAILED", seconds, resident,
                 resident - baseline, open_fds(primary.pid), detail))
        if not answered or seconds > 5:
            fail("%s: --status did not answer within 5 s" % row)
        if resident - baseline > RSS_ALLOWANCE_KB:
            fail("%s: Thrummer grew by %d kB" % (row, resident - baseline))
        if primary.poll() is not None:
            fail("%s: Thrummer ended" % row)

    for total in (1000, 20000):
        children, release, opened, refused = flood_connections(address, total, True)
        row = "%d connections held" % total
        answered, seconds = status_answers(10)
        print("flood-session: %s (%d open, %d refused by the bus): --status %s in %.2f s"
              % (row, opened, refused, "answered" if answered else "did not answer", seconds))
        if total <= 1000 and not answered:
            fail("%s: --status did not answer while they were held" % row)
        end_flood(children, release)
        # The bus takes a while to drop that many; Thrummer is asked once it
        # has (while the bus is full, no new client gets in at all).
        started = time.monotonic()
        while open_fds(daemon.pid) > 200 and time.monotonic() - started < 120:
            time.sleep(0.1)
        after(row + ", then closed", " [the bus let go in %.1f s]" % (time.monotonic() - started))

    children, release, opened, refused = flood_connections(address, 5000, False)
    end_flood(children, release)
    after("5000 slow clients (no authentication)", " [%d open, %d refused]" % (opened, refused))

    # A client that stops halfway through a message and stays.
    slow = connect(address)
    slow.sendall(get_boost(2)[:20])
    after("a client stuck halfway through a request")
    slow.close()

    # 10 MB of requests, never a reply read: the bus holds the replies.
    greedy = connect(address)
    greedy.setblocking(False)
    sent, serial, started = 0, 2, time.monotonic()
    while sent < 10 * 1024 * 1024 and time.monotonic() - started < 60:
        message = get_boost(serial)
        try:
            greedy.sendall(message)
        except BlockingIOError:
            time.sleep(0.001)
            continue
        sent += len(message)
        serial += 1
    time.sleep(2)
    after("a client that never reads (%.1f MB sent)" % (sent / 1e6), " [%d requests]" % serial)
    greedy.close()

    # A burst answered as it comes: 20 clients, 2000 requests each.
    burst = [connect(address) for _ in range(20)]
    for client in burst:
        client.sendall(b"".join(get_boost(serial) for serial in range(2, 2002)))
    time.sleep(2)
    for client in burst:
        client.close()
    after("a burst of 40 000 requests from 20 clients")

    primary.send_signal(signal.SIGTERM)
    if primary.wait(20) != 0:
        fail("SIGTERM: exit status %d" % primary.returncode)
finally:
    if primary is not None and primary.poll() is None:
        primary.kill()
        primary.wait()
    for child in multiprocessing.active_children():
        child.kill()
    daemon.terminate()
    daemon.wait(10)

sys.exit(1 if failures else 0)
