// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// A checkbox showing `on`; like ThSwitch it only asks for changes, and stays
// checkable for screen readers.
CheckBox {
    id: control

    property bool on: false
    property int size: 11
    signal flipped(bool wanted)

    checked: on
    padding: 0
    spacing: 6
    // Whatever changed it (a click, Space, a screen reader's toggle action),
    // a `checked` that differs from the model is a wish: pass it on, then
    // follow the model again once it has answered (on the next turn).
    onCheckedChanged: {
        if (checked === on)
            return;
        control.flipped(checked);
        Qt.callLater(() => control.checked = Qt.binding(() => control.on));
    }

    indicator: Rectangle {
        implicitWidth: 14
        implicitHeight: 14
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 3
        color: control.checked ? TH.accent : Qt.rgba(1, 1, 1, 0.10)
        border.width: control.checked ? 0 : 1
        border.color: Qt.rgba(1, 1, 1, 0.30)

        Glyph {
            anchors.centerIn: parent
            visible: control.checked
            name: "checkmark"
            size: 10
            tint: "#ffffff"
        }
        FocusRing {
            control: control
            targetRadius: parent.radius
        }
    }
    contentItem: ThemedText {
        leftPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        text: control.text
        size: control.size
        Accessible.ignored: true
    }
}
