#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Measurements for the real-desktop tests (run with the system's python3,
# which has gi): where two screenshots differ, how an icon contrasts with
# the bar under it, and the tray menu as a host reads it over D-Bus.
#
#   desktop-tool.py diffbox A.png B.png X Y W H [--first]
#                                                  box "x y w h" of what differs
#                                                  in that region (its leftmost
#                                                  part), or nothing
#   desktop-tool.py contrast SHOT.png X Y W H      the icon in that box against
#                                                  the bar colour around it
#   desktop-tool.py menu SERVICE LABEL PROPERTY    a menu entry's property,
#                                                  from GetLayout
import subprocess
import sys


def pixels(path, x, y, w, h):
    """{(x, y): (r, g, b)} of a region, read through ImageMagick."""
    text = subprocess.run(
        ["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-alpha", "off",
         "-depth", "8", "txt:-"], check=True, capture_output=True, text=True).stdout
    result = {}
    for line in text.splitlines()[1:]:
        where, _, rest = line.partition(":")
        px, py = (int(v) for v in where.split(","))
        values = rest.split("(")[1].split(")")[0].split(",")
        result[(x + px, y + py)] = tuple(int(float(v)) for v in values[:3])
    return result


def luminance(rgb):
    def channel(c):
        c = c / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def diffbox(a, b, x, y, w, h, first=False):
    if not first:
        # Large regions through ImageMagick alone: the box that trimming
        # the thresholded difference leaves.
        box = subprocess.run(
            ["convert", a, b, "-compose", "difference", "-composite", "-crop",
             f"{w}x{h}+{x}+{y}", "+repage", "-alpha", "off", "-colorspace", "gray",
             "-threshold", "3%", "-bordercolor", "black", "-border", "1",
             "-format", "%@", "info:"], check=True, capture_output=True, text=True).stdout
        size, _, place = box.partition("+")
        bw, bh = (int(v) for v in size.split("x"))
        bx, by = (int(v) for v in place.split("+"))
        if bw > 0 and bh > 0 and not (bw == w + 2 and bh == h + 2):
            print(x + bx - 1, y + by - 1, bw, bh)
        return
    pa, pb = pixels(a, x, y, w, h), pixels(b, x, y, w, h)
    changed = [p for p in pa if max(abs(i - j) for i, j in zip(pa[p], pb[p])) > 8]
    if not changed:
        return
    if first:
        # Only the leftmost run of changed columns: a tray that makes room
        # for a new icon moves its neighbours too.
        columns = sorted({p[0] for p in changed})
        end = columns[0]
        for column in columns[1:]:
            if column > end + 2:
                break
            end = column
        changed = [p for p in changed if p[0] <= end]
    xs, ys = [p[0] for p in changed], [p[1] for p in changed]
    print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def icon_contrast(path, x, y, w, h):
    """The bar colour is the commonest colour of a frame 3 px around the box;
    the icon's contrast is that of its strongest strokes: the 90th
    percentile over the pixels that differ from the bar."""
    around = pixels(path, x - 3, y - 3, w + 6, h + 6)
    frame = [c for (px, py), c in around.items()
             if not (x <= px < x + w and y <= py < y + h)]
    bar = max(set(frame), key=frame.count)
    ink = sorted(contrast(c, bar) for (px, py), c in around.items()
                 if x <= px < x + w and y <= py < y + h and c != bar)
    if not ink:
        print(f"bar #{bar[0]:02x}{bar[1]:02x}{bar[2]:02x} icon none 1.00")
        return
    strongest = ink[int(len(ink) * 0.9)]
    print(f"bar #{bar[0]:02x}{bar[1]:02x}{bar[2]:02x} pixels {len(ink)} contrast {strongest:.2f}")


def menu(service, label, name):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), None, 0, 5000, None)
    _, root = reply.unpack()

    def find(node):
        _, properties, children = node
        if properties.get("label") == label:
            return properties
        for child in children:
            found = find(child)
            if found is not None:
                return found
        return None
    found = find(root)
    if found is None:
        sys.exit(f"no entry {label}")
    value = found.get(name)
    print(str(value).lower() if isinstance(value, bool) else value)


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    if command == "diffbox":
        diffbox(args[0], args[1], *(int(v) for v in args[2:6]), first="--first" in args[6:])
    elif command == "contrast":
        icon_contrast(args[0], *(int(v) for v in args[1:5]))
    elif command == "menu":
        menu(*args)
    else:
        sys.exit("unknown command")
