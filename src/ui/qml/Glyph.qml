// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// One of our symbol glyphs, as tall as a symbol at `size` points, in `tint`.
Item {
    id: glyph

    property string name
    property real size: 13
    property color tint: TH.secondary
    // Width over height of each glyph's artwork.
    readonly property var aspects: ({
        "speaker.wave.3.fill": 27 / 24,
        "speaker.fill": 15 / 24,
        "exclamationmark.triangle.fill": 24 / 22,
        "hifispeaker.fill": 18 / 24,
        "slider.horizontal.3": 24 / 20,
        "chevron.up.chevron.down": 12 / 20,
        "chevron.right": 12 / 20,
        "checkmark": 1
    })

    implicitHeight: Math.round(size)
    implicitWidth: Math.round(implicitHeight * (aspects[name] ?? 1))
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        sourceSize.width: glyph.implicitWidth
        sourceSize.height: glyph.implicitHeight
        fillMode: Image.PreserveAspectFit
        source: glyph.name.length > 0 ? "image://glyph/" + glyph.name + "/" + String(glyph.tint).slice(1) : ""
    }
}
