// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls.Basic
import ThrummerPanel

// The panel's slider: a thin track filled with the accent up to a white knob.
// It never moves itself: a drag, a key or a screen reader asks for a value
// through `valueRequested`, and the knob shows `modelValue`, the model's.
// Arrows step by `keyStep` (Up and Right up, Down and Left down, whichever way
// the slider is drawn), Page Up/Down by `pageStep`, Home and End go to the
// ends.
Slider {
    id: control

    // The model's value: set this, not `value`.
    property real modelValue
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
    value: modelValue
    Accessible.description: valueText
    // Locked, it leaves the tree (see PresetPicker).
    Accessible.ignored: !enabled
    onMoved: valueRequested(value)

    // A screen reader's value interface writes `value` itself, past the
    // model (a drag is reported by `moved`, so it is left out here). Hand the
    // value on as a request, on the slider's own grid, and show the model's
    // value again until it answers. A value the slider merely clamped into
    // its range (an edited settings file) is not a request.
    onValueChanged: {
        if (pressed || isNaN(modelValue))
            return;
        const shown = Math.min(Math.max(modelValue, Math.min(from, to)), Math.max(from, to));
        if (Math.abs(value - shown) < 1e-9)
            return;
        let wanted = value;
        value = Qt.binding(() => control.modelValue);
        if (!enabled)
            return;
        // Qt's own Increase and Decrease actions arrive here too, as a value
        // one `stepSize` away (a handler of our own would have Qt list each
        // action twice); a slider without a step handles them itself.
        if (stepSize > 0)
            wanted = from + Math.round((wanted - from) / stepSize) * stepSize;
        wanted = Math.min(Math.max(wanted, from), to);
        if (wanted !== modelValue)
            valueRequested(wanted);
    }

    // On the keyboard's grid, counted from the low end, inside the range.
    function request(wanted) {
        if (!enabled)
            return;
        wanted = from + Math.round((wanted - from) / keyStep) * keyStep;
        wanted = Math.min(Math.max(wanted, from), to);
        if (wanted !== modelValue)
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
