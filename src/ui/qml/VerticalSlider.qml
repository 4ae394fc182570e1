// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import ThrummerPanel

// An ordinary horizontal slider turned upright: laid out as long as this item
// is high, rotated a quarter turn counter-clockwise about its centre, so the
// low end of the range is at the bottom. Only the inner slider is seen by
// screen readers, under `name`, saying `valueText`.
Item {
    id: root

    property real value
    property real from: 0
    property real to: 1
    property real keyStep: 0.5
    property real pageStep: 3
    property string name
    property string valueText
    readonly property alias pressed: slider.pressed
    readonly property alias slider: slider
    signal moved(real value)

    implicitWidth: 18
    implicitHeight: 90

    ThSlider {
        id: slider

        objectName: root.objectName.length > 0 ? root.objectName + "Slider" : ""
        width: root.height
        height: root.width
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        rotation: -90
        handleSize: 14
        from: root.from
        to: root.to
        modelValue: root.value
        // Continuous under the pointer, like any slider (Qt rounds a drag
        // to the step); only the keys and a screen reader's steps go by
        // `keyStep`.
        stepSize: 0
        keyStep: root.keyStep
        pageStep: root.pageStep
        valueText: root.valueText
        Accessible.name: root.name
        // Without a step, Qt's own Increase and Decrease add nothing: these
        // step by `keyStep` (and Qt 6.4 then lists both actions twice).
        Accessible.onIncreaseAction: slider.request(slider.modelValue + root.keyStep)
        Accessible.onDecreaseAction: slider.request(slider.modelValue - root.keyStep)
        onValueRequested: wanted => root.moved(wanted)
    }
}
