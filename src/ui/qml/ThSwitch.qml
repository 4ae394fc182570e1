import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// A switch showing `on`. It never flips itself: a click asks for the other
// value through `flipped`, and the switch follows whatever the model then
// holds, also when the model refuses the change.
Switch {
    id: control

    property bool on: false
    signal flipped(bool wanted)

    checkable: false
    checked: on
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    padding: 0
    spacing: 0
    text: ""
    onClicked: control.flipped(!control.on)

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? TH.accent : Qt.rgba(1, 1, 1, 0.16)
        border.width: control.visualFocus ? 2 : 0
        border.color: Qt.lighter(TH.accent, 1.4)

        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 1
            x: control.checked ? parent.width - width - 1 : 1
            color: control.down ? "#e4e4e4" : "#ffffff"
        }
    }
    contentItem: Item {}
}
