// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// The keyboard focus ring: a 2-point outline in the accent colour, 2 points
// outside the edge of the item it is put in, shown while `control` has focus
// from the keyboard. Outside the edge so that it stays visible on controls
// that are themselves drawn in the accent colour (a switch that is on).
Rectangle {
    property Item control
    // The corner radius of the item it surrounds.
    property real targetRadius: 0

    anchors.fill: parent
    anchors.margins: -4
    radius: targetRadius > 0 ? targetRadius + 4 : 0
    color: "transparent"
    border.width: 2
    border.color: TH.accent
    visible: control !== null && control.visualFocus
}
