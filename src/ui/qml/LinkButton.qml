// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// A plain button: just its caption, in the accent colour.
Button {
    id: control

    property int size: 10

    padding: 0
    flat: true
    background: Item {
        FocusRing {
            control: control
            targetRadius: 3
        }
    }
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    // Qt 6.4's own Press action does not reach `clicked`: a screen reader's
    // press is handled here (Qt then lists Press twice).
    Accessible.onPressAction: control.clicked()
    contentItem: ThemedText {
        // The button is named already.
        Accessible.ignored: true
        text: control.text
        size: control.size
        color: TH.accent
        opacity: control.down ? 0.6 : 1.0
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
