import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// The panel's slider: a thin track filled with the accent up to a white knob.
Slider {
    id: control

    property real handleSize: 18

    padding: 0
    implicitHeight: handleSize

    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 120
        implicitHeight: 4
        width: control.availableWidth
        height: 4

        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.16)
        }
        Rectangle {
            width: control.handleSize / 2 + control.visualPosition * (parent.width - control.handleSize)
            height: parent.height
            radius: 2
            color: TH.accent
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: control.handleSize
        implicitHeight: control.handleSize
        radius: width / 2
        color: control.pressed ? "#e4e4e4" : "#ffffff"
        border.width: control.visualFocus ? 2 : 0
        border.color: TH.accent
    }
}
