// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// The panel's slider: a thin track filled with the accent up to a white knob.
// It never moves itself: a drag or a key asks for a value through
// `valueRequested`, and `value` follows the model. Arrows step by `keyStep`
// (Up and Right up, Down and Left down, whichever way the slider is drawn),
// Page Up/Down by `pageStep`, Home and End go to the ends.
Slider {
    id: control

    property real handleSize: 18
    property real keyStep: stepSize > 0 ? stepSize : (to - from) / 100
    property real pageStep: keyStep * 10
    // The value as a screen reader should say it, in the unit shown.
    property string valueText
    // The accessible value interface reads the range under these names.
    readonly property real minimumValue: from
    readonly property real maximumValue: to
    signal valueRequested(real value)

    padding: 0
    implicitHeight: handleSize
    // Qt 6.4 does not report a disabled item as such: say it.
    Accessible.description: enabled ? valueText : qsTr("%1, unavailable").arg(valueText)
    onMoved: valueRequested(value)

    // Screen readers step the slider through its increase and decrease
    // actions (setting the value directly would bypass the model).
    Accessible.onIncreaseAction: request(value + keyStep)
    Accessible.onDecreaseAction: request(value - keyStep)

    // On the keyboard's grid, counted from the low end, inside the range.
    function request(wanted) {
        if (!enabled)
            return;
        wanted = from + Math.round((wanted - from) / keyStep) * keyStep;
        wanted = Math.min(Math.max(wanted, from), to);
        if (wanted !== value)
            valueRequested(wanted);
    }

    Keys.onPressed: event => {
        let wanted;
        switch (event.key) {
        case Qt.Key_Left:
        case Qt.Key_Down:
            wanted = value - keyStep;
            break;
        case Qt.Key_Right:
        case Qt.Key_Up:
            wanted = value + keyStep;
            break;
        case Qt.Key_PageUp:
            wanted = value + pageStep;
            break;
        case Qt.Key_PageDown:
            wanted = value - pageStep;
            break;
        case Qt.Key_Home:
            wanted = from;
            break;
        case Qt.Key_End:
            wanted = to;
            break;
        default:
            return;
        }
        event.accepted = true;
        request(wanted);
    }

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

        FocusRing {
            control: control
            targetRadius: parent.radius
        }
    }
}
