import QtQuick
import ThrummerPanel

// An ordinary horizontal slider turned upright: laid out as long as this item
// is high, rotated a quarter turn counter-clockwise about its centre, so the
// low end of the range is at the bottom.
Item {
    id: root

    property real value
    property real from: 0
    property real to: 1
    readonly property alias pressed: slider.pressed
    signal moved(real value)

    implicitWidth: 18
    implicitHeight: 90

    ThSlider {
        id: slider

        width: root.height
        height: root.width
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        rotation: -90
        handleSize: 14
        from: root.from
        to: root.to
        value: root.value
        Accessible.name: root.Accessible.name
        onMoved: root.moved(value)
    }
}
