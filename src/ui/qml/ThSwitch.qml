// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// A switch showing `on`. A click (or Space) asks for the other value through
// `flipped`; the switch then shows whatever the model holds, also when the
// model refuses the change. It stays checkable, so a screen reader hears a
// check box with its checked state.
Switch {
    id: control

    property bool on: false
    signal flipped(bool wanted)

    checked: on
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    padding: 0
    spacing: 0
    text: ""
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
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? TH.accent : Qt.rgba(1, 1, 1, 0.16)

        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 1
            x: control.checked ? parent.width - width - 1 : 1
            color: control.down ? "#e4e4e4" : "#ffffff"
        }
        FocusRing {
            control: control
            targetRadius: parent.radius
        }
    }
    contentItem: Item {}
}
