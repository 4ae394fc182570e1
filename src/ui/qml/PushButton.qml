// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// A standard push button on the dark panel.
Button {
    id: control

    property int size: 11

    leftPadding: 10
    rightPadding: 10
    topPadding: 3
    bottomPadding: 3
    contentItem: ThemedText {
        // The button is named already.
        Accessible.ignored: true
        text: control.text
        size: control.size
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        radius: 5
        color: control.down ? Qt.rgba(1, 1, 1, 0.28) : Qt.rgba(1, 1, 1, 0.18)

        FocusRing {
            control: control
            targetRadius: parent.radius
        }
    }
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    // Qt 6.4's own Press action does not reach `clicked` (see LinkButton).
    Accessible.onPressAction: control.clicked()
}
